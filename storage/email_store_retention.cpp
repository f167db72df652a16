/*
 * Holds a store's limits and applies them by changing row states: live rows become deleted,
 * deleted rows become purge, and purge rows are removed with their files. EnforceMaximum and
 * ApplyRetention copy the settings and the store id under the lock, release it and then work on
 * the header database from the copies. Until SetStoreId has given a positive id, both do nothing
 * and return 0.
 */
#include "storage/email_store_retention.h"

#include "core/config/config.h"
#include "platform/single_lock.h"
#include "storage/email_header_query.h"
#include "storage/email_header_result.h"
#include "storage/email_header_store.h"
#include "storage/sql_statement.h"

#include <string>
#include <vector>

namespace {

// Being 64-bit, it keeps the day products from overflowing: 30000 days are 2592000000 seconds,
// more than a signed 32-bit value holds.
constexpr int64_t kRetentionDay = 86400;

}  // namespace

CEmailStoreRetention::CEmailStoreRetention(CEmailHeaderStore& headerStore, CSyncObject* storeLock)
    : headers(headerStore), lock(storeLock)
{
}

void CEmailStoreRetention::SetStoreId(int64_t id)
{
    CSingleLock guard(lock, 1);
    storeId = id;
}

int64_t CEmailStoreRetention::GetStoreId()
{
    CSingleLock guard(lock, 1);
    return storeId;
}

void CEmailStoreRetention::Configure(int32_t maximum, bool reap, int32_t reapDays, int32_t purgeDays)
{
    CSingleLock guard(lock, 1);
    maxActive = maximum;
    // With reap off the held age stays as it is; it takes reap on and negative days to set it to
    // -1.
    if (reap)
        reapAge = reapDays < 0 ? -1 : reapDays * kRetentionDay;
    purgeAge = purgeDays < 0 ? -1 : purgeDays * kRetentionDay;
}

namespace {

// The value of section:prefix+name through the descriptor, else as stored;
// out keeps its value when neither has one.
void ReadRetentionValue(const CConfig& config, CXMLElement* root, const std::string& section,
                        const std::string& key, int32_t* out, bool flag)
{
    const std::string full = section + ":" + key;
    const int32_t found = flag ? config.GetBool(root, full.c_str(), out) : config.GetLong(root, full.c_str(), out);
    if (found == -2) {
        if (flag)
            config.ReadBool(section.c_str(), key.c_str(), out, *out);
        else
            config.ReadLong(section.c_str(), key.c_str(), out, *out);
    }
}

}  // namespace

void CEmailStoreRetention::Configure(const CConfig& config, CXMLElement* root, const char* section,
                                     const char* prefix)
{
    const std::string sectionName = section ? section : "";
    const std::string keyPrefix = prefix ? prefix : "";
    CSingleLock guard(lock, 1);
    int32_t maximum = maxActive;
    int32_t reap = 0;
    // Off has to be tested apart, since -1 / 86400 is 0 and would come back as an age of zero
    // days.
    int32_t reapDays = reapAge < 0 ? -1 : static_cast<int32_t>(reapAge / kRetentionDay);
    int32_t purgeDays = purgeAge < 0 ? -1 : static_cast<int32_t>(purgeAge / kRetentionDay);
    ReadRetentionValue(config, root, sectionName, keyPrefix + "storemax", &maximum, false);
    ReadRetentionValue(config, root, sectionName, keyPrefix + "storereap", &reap, true);
    if (reap)
        ReadRetentionValue(config, root, sectionName, keyPrefix + "storereapage", &reapDays, false);
    ReadRetentionValue(config, root, sectionName, keyPrefix + "storepurgeage", &purgeDays, false);
    // Takes the same lock again while guard still holds it, so the store's lock must let one
    // thread enter it twice.
    Configure(maximum, reap != 0, reapDays, purgeDays);
}

int32_t CEmailStoreRetention::GetMaxActive()
{
    CSingleLock guard(lock, 1);
    return maxActive;
}

int64_t CEmailStoreRetention::GetReapAge()
{
    CSingleLock guard(lock, 1);
    return reapAge;
}

int64_t CEmailStoreRetention::GetPurgeAge()
{
    CSingleLock guard(lock, 1);
    return purgeAge;
}

int CEmailStoreRetention::EnforceMaximum(int32_t fileCount)
{
    CSingleLock guard(lock, 1);
    const int32_t maximum = maxActive;
    const int64_t id = storeId;
    guard.Unlock();
    if (id <= 0 || fileCount < maximum)
        return 0;
    int64_t active = 0;
    headers.CountRows(id, kHeaderLive, nullptr, 0, &active);
    // With a maximum of 100 and 103 active rows, 4 are marked and 99 remain, leaving room for one
    // more.
    if (active >= maximum) {
        headers.UpdateStatus(id, false, static_cast<int32_t>(active - maximum + 1), 0, kHeaderLive,
                             kHeaderDeleted);
    }
    return 0;
}

int CEmailStoreRetention::ApplyRetention(time_t now, int32_t max, const FileRemover& removeFile)
{
    CSingleLock guard(lock, 1);
    const int64_t reapLimit = reapAge < 0 ? -1 : now - reapAge;
    const int64_t purgeLimit = purgeAge < 0 ? -1 : now - purgeAge;
    const int64_t id = storeId;
    guard.Unlock();
    if (id <= 0)
        return 0;
    // A limit of -1 means off, and an age reaching back past time 0 is skipped the same way.
    if (reapLimit > 0)
        headers.UpdateStatus(id, false, 0, reapLimit, kHeaderLive, kHeaderDeleted);
    if (purgeLimit > 0)
        headers.UpdateStatus(id, false, 0, purgeLimit, kHeaderDeleted, kHeaderPurge);
    std::vector<int64_t> ids;
    std::vector<std::string> names;
    {
        std::unique_ptr<CEmailHeaderQuery> cursor;
        if (headers.QueryByStatus(id, kHeaderPurge, &cursor) != kHeaderOk || !cursor)
            return 0;
        // The cursor already stands on a row, and the size is tested before Next, so no row beyond
        // max is fetched.
        do {
            names.emplace_back(cursor->Text(kHeaderColName));
            ids.push_back(cursor->Statement().GetFirstInt64());
        } while ((max <= 0 || static_cast<int32_t>(ids.size()) < max) && cursor->Next() == kHeaderOk);
    }
    // The query has ended with its scope before its rows are deleted; the names were copied out
    // for the file removal that follows.
    headers.DeleteByIds(ids);
    if (removeFile) {
        for (const std::string& name : names)
            removeFile(name.c_str());
    }
    return 1;
}
