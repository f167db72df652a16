// The child parts of one MIME entity, owned and in order, with the text
// before the first boundary line of a multipart.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <memory>
#include <vector>

class CMimePart;

class CMimePartList {
public:
    // Multipart text before the first boundary line (kept below 64 KB).
    CStr preamble;
    // At the top level: the parts parsed below it (MimeStructureLimits).
    int32_t partCount = 0;

    CMimePartList();
    ~CMimePartList();
    CMimePartList(const CMimePartList&) = delete;
    CMimePartList& operator=(const CMimePartList&) = delete;

    int32_t Count() const { return static_cast<int32_t>(parts_.size()); }
    // The child at index (0 <= index < Count()).
    CMimePart* At(int32_t index) const { return parts_[static_cast<size_t>(index)].get(); }
    // The child's index, kMimeNotFound when it is none of these.
    int32_t IndexOf(const CMimePart* child) const;
    // Takes part over and puts it at index (-1 or past the end: appends);
    // the part, still owned here.
    CMimePart* Add(std::unique_ptr<CMimePart> part, int32_t index = -1);
    // Deletes every child.
    void Clear();

private:
    std::vector<std::unique_ptr<CMimePart>> parts_;
};
