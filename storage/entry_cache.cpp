/*
 * Owns entries by id and keeps a running byte total that must equal the sum of their recorded
 * costs. Find and Insert lend out raw pointers, which go stale once the entry is replaced, dropped
 * or cleared. Insert does not evict, so the limits take effect only when a caller drops entries,
 * and modified entries survive both drop methods.
 */
#include "storage/entry_cache.h"

#include <algorithm>

void CEntryCache::SetLimits(int32_t items, int64_t byteLimit)
{
    maxItems = items > 0 ? items : kDefaultItems;
    maxBytes = byteLimit > 0 ? byteLimit : kDefaultBytes;
}

CStoreEntry* CEntryCache::Find(uint64_t id)
{
    auto found = entries.find(id);
    if (found == entries.end())
        return nullptr;
    found->second->useCount++;
    return found->second.get();
}

CStoreEntry* CEntryCache::Insert(std::unique_ptr<CStoreEntry> entry)
{
    uint64_t id = entry->id;
    Remove(id);
    entry->cacheCost = CostOf(*entry);
    bytes += entry->cacheCost;
    CStoreEntry* kept = entry.get();
    entries[id] = std::move(entry);
    return kept;
}

std::unique_ptr<CStoreEntry> CEntryCache::Remove(uint64_t id)
{
    auto found = entries.find(id);
    if (found == entries.end())
        return nullptr;
    std::unique_ptr<CStoreEntry> entry = std::move(found->second);
    entries.erase(found);
    // Subtracts the cost noted at insertion, so the total stays right even if the payload has
    // changed size since.
    bytes -= entry->cacheCost;
    return entry;
}

void CEntryCache::Rekey(uint64_t from, uint64_t to)
{
    std::unique_ptr<CStoreEntry> entry = Remove(from);
    if (!entry)
        return;
    entry->id = to;
    Insert(std::move(entry));
}

void CEntryCache::Clear()
{
    entries.clear();
    bytes = 0;
}

void CEntryCache::DropLeastUsed(int32_t items, int64_t byteLimit, int32_t keep)
{
    std::vector<CStoreEntry*> candidates;
    for (auto& [id, entry] : entries) {
        if (!entry->modified)
            candidates.push_back(entry.get());
    }
    // Equal use counts keep their id order, so the lower id goes first.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const CStoreEntry* a, const CStoreEntry* b) { return a->useCount < b->useCount; });
    for (CStoreEntry* entry : candidates) {
        // With items 10 and byteLimit 1000, a cache of 10 entries and exactly 1000 bytes still
        // loses one, unless keep is 10 or more.
        if (Items() <= keep || (Items() <= items && bytes < byteLimit))
            break;
        Remove(entry->id);
    }
}

void CEntryCache::DropUsedBelow(int32_t minUse)
{
    for (auto at = entries.begin(); at != entries.end();) {
        if (!at->second->modified && at->second->useCount < minUse) {
            bytes -= at->second->cacheCost;
            at = entries.erase(at);
        } else {
            ++at;
        }
    }
}

bool CEntryCache::AnyModified() const
{
    for (const auto& [id, entry] : entries) {
        if (entry->modified)
            return true;
    }
    return false;
}
