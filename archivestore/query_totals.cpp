// The shared totals of recent searches.
#include "archivestore/query_totals.h"

#include "archivestore/index_text_database.h"
#include "archivestore/store_result.h"

#include <sqlite3.h>

// Keeps match totals under one mutex and gives them out only for the generation they were counted
// in. Open sets up the probe connection, and Generation compares the version it reads with the
// last one seen, emptying the map when they differ. Find and Keep then ignore a caller whose
// generation is negative or no longer current.
CQueryTotals::~CQueryTotals()
{
    sqlite3_close_v2(probe);
}

int CQueryTotals::Open(const std::string& path)
{
    std::lock_guard<std::mutex> guard(lock);
    if (probe)
        return kStoreOk;
    return OpenIndexReading(path, &probe);
}

int64_t CQueryTotals::Generation()
{
    std::lock_guard<std::mutex> guard(lock);
    if (!probe)
        return kStoreUnread;
    int64_t now = IndexDataVersion(probe);
    if (now < 0)
        return kStoreUnread;
    // lastVersion starts at -1, so the first successful probe counts as a change and makes the
    // generation 0.
    if (now != lastVersion) {
        lastVersion = now;
        ++generation;
        totals.clear();
    }
    return generation;
}

bool CQueryTotals::Find(const std::string& key, int64_t when, int64_t& total)
{
    std::lock_guard<std::mutex> guard(lock);
    if (when < 0 || when != generation)
        return false;
    auto found = totals.find(key);
    if (found == totals.end())
        return false;
    total = found->second;
    return true;
}

void CQueryTotals::Keep(const std::string& key, int64_t when, int64_t total)
{
    std::lock_guard<std::mutex> guard(lock);
    if (when < 0 || when != generation)
        return;
    // A full map drops whichever entry iterates first, not the oldest; replacing a key already
    // held needs no room.
    if (totals.size() >= capacity && !totals.count(key))
        totals.erase(totals.begin());
    totals[key] = total;
}
