// The child parts of a MIME entity.
#include "message/mime_part_list.h"

#include "message/mime_part.h"
#include "message/mime_result.h"

// Holds the child parts in order and owns them, so a pointer returned by Add is usable only while
// the list keeps that part.
CMimePartList::CMimePartList() = default;

CMimePartList::~CMimePartList() = default;

int32_t CMimePartList::IndexOf(const CMimePart* child) const
{
    for (size_t i = 0; i < parts_.size(); ++i)
        if (parts_[i].get() == child)
            return static_cast<int32_t>(i);
    return kMimeNotFound;
}

CMimePart* CMimePartList::Add(std::unique_ptr<CMimePart> part, int32_t index)
{
    CMimePart* added = part.get();
    // With three children, index 1 inserts before the second; -1 or 3 appends.
    if (index < 0 || index >= Count())
        parts_.push_back(std::move(part));
    else
        parts_.insert(parts_.begin() + index, std::move(part));
    return added;
}

void CMimePartList::Clear()
{
    parts_.clear();
}
