// What the packs hold, kept in memory: every blob key with its place, and
// the keys of the arrival and attachment records, so that a repeated add
// stores nothing twice. Built by scanning the packs at start; guarded by
// its own lock, as the packer adds while readers look.
#pragma once

#include "archivestore/pack_record.h"
#include "archivestore/store_key.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

struct BlobPlace {
    uint32_t pack = 0;
    uint64_t offset = 0;
};

class CPackCatalog {
public:
    // Forgets every record, as the packs are scanned afresh.
    void Clear();
    // Records a valid record of pack number.
    void Add(uint32_t pack, const PackRecordInfo& info);
    bool Has(char type, const StoreKey& key) const;
    // False when no blob has key.
    bool FindBlob(const StoreKey& key, BlobPlace& place) const;
    int64_t Blobs() const;
    int64_t Arrivals() const;
    int64_t Attachments() const;

private:
    mutable std::mutex lock;
    std::unordered_map<StoreKey, BlobPlace, StoreKeyHash> blobs;      // guarded by lock
    std::unordered_set<StoreKey, StoreKeyHash> arrivals;              // guarded by lock
    std::unordered_set<StoreKey, StoreKeyHash> attachments;           // guarded by lock
};
