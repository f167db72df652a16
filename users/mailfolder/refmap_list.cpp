/*
 * Keeps folder records in key order lazily: appending only notes disorder, and a search sorts
 * first and then bisects.
 */
#include "users/mailfolder/refmap_list.h"
#include "users/mailfolder/mailfolder_result.h"

#include <algorithm>

void CRefMapList::Append(const SRefMapRecord& record)
{
    // An equal key keeps the flag; only a smaller one, such as 5 after 7, breaks the order.
    if (!records.empty() && KeyOf(record) < KeyOf(records.back()))
        sorted = false;
    records.push_back(record);
}

SRefMapRecord CRefMapList::RemoveAt(size_t index)
{
    SRefMapRecord record = records[index];
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(index));
    return record;
}

void CRefMapList::Sort()
{
    if (sorted)
        return;
    std::stable_sort(records.begin(), records.end(),
                     [this](const SRefMapRecord& a, const SRefMapRecord& b) { return KeyOf(a) < KeyOf(b); });
    sorted = true;
}

int64_t CRefMapList::Find(uint32_t key)
{
    // This may move records, so indexes taken earlier from an unsorted list no longer hold.
    Sort();
    auto found = std::lower_bound(records.begin(), records.end(), key,
                                  [this](const SRefMapRecord& record, uint32_t wanted) { return KeyOf(record) < wanted; });
    if (found == records.end() || KeyOf(*found) != key)
        return kFolderNoEntry;
    return found - records.begin();
}
