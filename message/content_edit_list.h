// The content edits of one MIME part, kept in ascending order of offset,
// and their merging into bytes of the content as it is read or written.
#pragma once

#include "foundation/text/binstr.h"
#include "message/content_edit.h"

#include <cstdint>
#include <memory>
#include <vector>

class CContentEditList {
public:
    // Takes the edit over (edit becomes null) after every edit at the same
    // offset or before it; false for a null edit.
    bool Add(std::unique_ptr<CContentEdit>& edit);
    void Clear() { edits_.clear(); }
    bool Empty() const { return edits_.empty(); }
    int32_t Count() const { return static_cast<int32_t>(edits_.size()); }
    const CContentEdit& At(int32_t index) const { return *edits_[static_cast<size_t>(index)]; }

    // Appends bytes (the content from start, length bytes) to out with the
    // edits whose offsets lie in that range (its end included): each edit's
    // text in place of the count bytes it replaces.
    void Merge(const char* bytes, int32_t start, int32_t length, CStr& out) const;

private:
    std::vector<std::unique_ptr<CContentEdit>> edits_;
};
