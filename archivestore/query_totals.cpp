// The shared totals of recent searches.
#include "archivestore/query_totals.h"

#include "archivestore/store_result.h"

#include <sqlite3.h>

CQueryTotals::~CQueryTotals()
{
    sqlite3_finalize(version);
    sqlite3_close_v2(probe);
}

int CQueryTotals::Open(const std::string& path)
{
    std::lock_guard<std::mutex> guard(lock);
    if (probe)
        return kStoreOk;
    if (sqlite3_open_v2(path.c_str(), &probe, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(probe, "PRAGMA data_version", -1, &version, nullptr) != SQLITE_OK) {
        sqlite3_finalize(version);
        sqlite3_close_v2(probe);
        version = nullptr;
        probe = nullptr;
        return kStoreIOError;
    }
    return kStoreOk;
}

int64_t CQueryTotals::Generation()
{
    std::lock_guard<std::mutex> guard(lock);
    if (!version)
        return -1;
    int rc = sqlite3_step(version);
    int64_t now = rc == SQLITE_ROW ? sqlite3_column_int64(version, 0) : -1;
    sqlite3_reset(version);
    if (now < 0)
        return -1;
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
    if (totals.size() >= capacity && !totals.count(key))
        totals.erase(totals.begin());
    totals[key] = total;
}
