// The ordered content edits of a MIME part.
#include "message/content_edit_list.h"

#include <algorithm>

bool CContentEditList::Add(std::unique_ptr<CContentEdit>& edit)
{
    if (!edit)
        return false;
    // Finds the first edit with a greater offset. With edits at 10, 20 and 30, a new one at 20
    // goes in before 30, so edits at one offset keep the order in which they were added.
    auto place = std::upper_bound(edits_.begin(), edits_.end(), edit->offset,
                                  [](int32_t offset, const std::unique_ptr<CContentEdit>& other) {
                                      return offset < other->offset;
                                  });
    edits_.insert(place, std::move(edit));
    return true;
}

void CContentEditList::Merge(const char* bytes, int32_t start, int32_t length, CStr& out) const
{
    const int32_t end = start + length;
    // The content offset of the first byte neither copied nor replaced yet; less start, it is the
    // index into bytes.
    int32_t cursor = start;
    for (const std::unique_ptr<CContentEdit>& edit : edits_) {
        if (edit->offset > end)
            break;
        if (edit->offset < start)
            continue;
        if (edit->offset > cursor)
            out.AppendRaw(edit->offset - cursor, bytes + (cursor - start));
        out.AppendRaw(edit->text.length, edit->text.data);
        // An edit at 2 replacing 3 bytes moves the cursor to 5. The maximum keeps it from stepping
        // back when a later edit lies within bytes already replaced.
        cursor = std::max(cursor, edit->offset + std::max(edit->count, 0));
    }
    if (cursor < end)
        out.AppendRaw(end - cursor, bytes + (cursor - start));
}
