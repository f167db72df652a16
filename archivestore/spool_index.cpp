// The spool's batches in memory.
#include "archivestore/spool_index.h"

// Each method holds the lock for its whole body and copies entries in or out, so callers keep no
// reference into the map.
void CSpoolIndex::Clear()
{
    std::lock_guard<std::mutex> guard(lock);
    batches.clear();
}

void CSpoolIndex::Add(const SpoolBatchEntry& batch)
{
    std::lock_guard<std::mutex> guard(lock);
    batches[batch.number] = batch;
}

bool CSpoolIndex::Next(uint64_t after, SpoolBatchEntry& next) const
{
    std::lock_guard<std::mutex> guard(lock);
    // Strictly above after: with batches 3 and 7, 3 finds 7.
    auto found = batches.upper_bound(after);
    if (found == batches.end())
        return false;
    next = found->second;
    return true;
}

void CSpoolIndex::Remove(uint64_t number)
{
    std::lock_guard<std::mutex> guard(lock);
    batches.erase(number);
}
