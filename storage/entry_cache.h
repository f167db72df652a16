// The entry store's cache of entries in memory, kept in ascending id order
// so that write-back runs through the slot files sequentially. Each cached
// entry counts its payload plus 72 bytes against the byte limit.
#pragma once

#include "storage/store_entry.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CEntryCache {
public:
    static constexpr int32_t kDefaultItems = 3096;
    static constexpr int64_t kDefaultBytes = 2 * 1024 * 1024;
    static constexpr int32_t kEntryOverhead = 72;

    void SetLimits(int32_t items, int64_t bytes);
    // The cached entry of an id, its use count raised; null when not cached.
    CStoreEntry* Find(uint64_t id);
    // Takes the entry over under its id (replacing one of the same id).
    CStoreEntry* Insert(std::unique_ptr<CStoreEntry> entry);
    // Hands the entry of an id back to the caller, or null.
    std::unique_ptr<CStoreEntry> Remove(uint64_t id);
    // Moves an entry to another id.
    void Rekey(uint64_t from, uint64_t to);
    void Clear();
    // Drops entries that are not modified, least used first, until at most
    // items remain and the bytes are below bytes (keeps at least keep).
    void DropLeastUsed(int32_t items, int64_t bytes, int32_t keep);
    // Drops unmodified entries used fewer than minUse times.
    void DropUsedBelow(int32_t minUse);
    bool AnyModified() const;

    std::map<uint64_t, std::unique_ptr<CStoreEntry>>& Entries() { return entries; }
    int32_t Items() const { return static_cast<int32_t>(entries.size()); }
    int64_t Bytes() const { return bytes; }
    int32_t MaxItems() const { return maxItems; }
    int64_t MaxBytes() const { return maxBytes; }

private:
    std::map<uint64_t, std::unique_ptr<CStoreEntry>> entries;
    int64_t bytes = 0;
    int32_t maxItems = kDefaultItems;
    int64_t maxBytes = kDefaultBytes;

    static int64_t CostOf(const CStoreEntry& entry) { return entry.PayloadSize() + kEntryOverhead; }
};
