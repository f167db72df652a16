// The retention of one mirrored e-mail store, worked through the header
// database: the most active messages kept, the reap age after which active
// messages become deleted, and the purge age after which deleted messages
// are removed with their files.
//
// The settings are guarded by the store's lock; the header database is
// called only after that lock is released, so the store lock is never
// taken while the header database's lock is held.
#pragma once

#include "foundation/time/clock_source.h"

#include <cstdint>
#include <ctime>
#include <functional>

class CConfig;
class CEmailHeaderStore;
class CSyncObject;
class CXMLElement;

class CEmailStoreRetention {
public:
    // Deletes a message file by its name; the header row is gone already.
    using FileRemover = std::function<void(const char* name)>;

    // headers and storeLock stay owned by the caller and outlive this object.
    CEmailStoreRetention(CEmailHeaderStore& headers, CSyncObject* storeLock);
    CEmailStoreRetention(const CEmailStoreRetention&) = delete;
    CEmailStoreRetention& operator=(const CEmailStoreRetention&) = delete;

    // The store's id in the header database (-1 until registered).
    void SetStoreId(int64_t id);
    int64_t GetStoreId();
    // The settings as configured: the maximum number of active messages;
    // with reap on, the reap age in days (-1 off); the purge age in days
    // (-1 off).
    void Configure(int32_t maxActive, bool reap, int32_t reapDays, int32_t purgeDays);
    // Reads "<section>:<prefix>storemax", "storereap", "storereapage" (days)
    // and "storepurgeage" (days) through the descriptor at root, or as
    // stored when the descriptor does not define them; a key not set keeps
    // the value held now (the reap age is read only with storereap on).
    void Configure(const CConfig& config, CXMLElement* root, const char* section, const char* prefix);
    int32_t GetMaxActive();
    // In seconds; -1 when off.
    int64_t GetReapAge();
    int64_t GetPurgeAge();

    // When the folder holds at least the maximum number of messages and as
    // many rows are active, the oldest-changed active rows become deleted so
    // that one more fits. 0.
    int EnforceMaximum(int32_t fileCount);
    // Active rows changed before now - reap age become deleted, deleted rows
    // changed before now - purge age are to purge, and up to max rows to
    // purge (all for max <= 0) are deleted with their files. 1 when rows
    // were removed, else 0.
    int ApplyRetention(time_t now, int32_t max, const FileRemover& removeFile);

private:
    CEmailHeaderStore& headers;
    CSyncObject* lock;  // the store's; not owned
    int64_t storeId = -1;
    int32_t maxActive = 100000;
    int64_t reapAge = -1;
    int64_t purgeAge = -1;
};
