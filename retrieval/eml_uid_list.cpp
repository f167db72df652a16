/*
 * Holds a server's message listing as owned entries with a cursor, refusing additions past its
 * bounds. Both ways of adding end in Append, and entries leave singly or in one backward pass that
 * the UID cache uses to filter the listing.
 */
#include "retrieval/eml_uid_list.h"

#include <algorithm>
#include <cstring>

CEmlUIDList::CEmlUIDList(int32_t bound) : maxEntries(std::min(bound, kMaxEntries)) {}

CEmlUIDList::~CEmlUIDList() { entries.DeleteAll(); }

bool CEmlUIDList::Add(const std::string& folder, const std::string& number, const std::string& uid)
{
    if (entries.count >= maxEntries || folder.size() + uid.size() > kMaxKeyLength)
        return false;
    return Append(std::make_unique<CEmlUIDMsg>(folder, number, uid));
}

bool CEmlUIDList::Append(std::unique_ptr<CEmlUIDMsg> entry)
{
    if (!entry || entries.count >= maxEntries || entry->Key().size() > kMaxKeyLength)
        return false;
    if (entries.SetAt(-1, entry.get()) < 0)
        return false;
    // Ownership is given up only once the list holds the pointer; on the failed path above, entry
    // still deletes it.
    entry.release();
    return true;
}

void CEmlUIDList::Clear()
{
    entries.DeleteAll();
    entries.ShrinkEmpty();
    cursor = 0;
}

CEmlUIDMsg* CEmlUIDList::Next()
{
    // The cursor starts on the first entry, so the first call returns the second. It stops at the
    // count, where further calls keep returning null.
    if (cursor < entries.count)
        ++cursor;
    return entries.GetAt(cursor);
}

const char* CEmlUIDList::CurrentUID() const
{
    const CEmlUIDMsg* entry = entries.GetAt(cursor);
    return entry ? entry->UID().c_str() : nullptr;
}

const char* CEmlUIDList::CurrentNumber() const
{
    const CEmlUIDMsg* entry = entries.GetAt(cursor);
    return entry ? entry->Number().c_str() : nullptr;
}

std::unique_ptr<CEmlUIDMsg> CEmlUIDList::RemoveAt(int32_t index)
{
    return std::unique_ptr<CEmlUIDMsg>(entries.RemoveAt(index));
}

void CEmlUIDList::TakeOutBackwards(const std::function<bool(std::unique_ptr<CEmlUIDMsg>&)>& take)
{
    // Kept entries are packed towards the end, then the block moves down.
    int32_t kept = entries.count;
    // With A B C D and B and D taken, C moves to slot 3 and A to slot 2; kept is then 2, and the
    // two move down to the front in order.
    for (int32_t i = entries.count - 1; i >= 0; --i) {
        std::unique_ptr<CEmlUIDMsg> entry(entries.items[i]);
        entries.items[i] = nullptr;
        if (take(entry))
            continue;
        entries.items[--kept] = entry.release();
    }
    const int32_t remaining = entries.count - kept;
    std::memmove(entries.items, entries.items + kept, remaining * sizeof(CEmlUIDMsg*));
    entries.count = remaining;
    entries.sorted = 0;
    // A cursor beyond the shortened list is set to its end, where Next and the current texts give
    // null.
    if (cursor > remaining)
        cursor = remaining;
}
