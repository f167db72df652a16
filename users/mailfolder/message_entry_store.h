// A folder's message entry store: the entry store of the storage layer
// opened with the folder's fixed geometry ("email" prefix, 512-byte blocks,
// marker 0xABFABFAB), holding the pieces of the folder's messages.
#pragma once

#include "storage/entry_store.h"
#include "users/mailfolder/message_cache_entry.h"

#include <cstdint>
#include <memory>

class CMessageEntryStore {
public:
    static constexpr uint32_t kEntryMarker = 0xABFABFAB;

    // Opens or creates the store in folder. The storage layer's result.
    int32_t Open(const char* folder);
    bool IsOpen() const { return open; }
    // Stores the entry (its id is set): the new id, or 0 when the store is full.
    uint64_t Add(CMessageCacheEntry& entry);
    // A copy of the entry at id, or null when it cannot be read (no entry
    // starts there, its marker or fields are damaged).
    std::unique_ptr<CMessageCacheEntry> Get(uint64_t id);
    // The first readable entry at a block after `after` and before the next
    // free id, searched block by block; null when none.
    std::unique_ptr<CMessageCacheEntry> FindAfter(uint64_t after);
    // Writes every added entry and the header durably.
    int32_t Flush();
    // Writes added entries and trims the cache to its limits.
    void Tidy();
    uint64_t NextFreeId() const { return store.NextFreeId(); }
    int64_t CacheBytes() const { return store.Cache().Bytes(); }

private:
    CEntryStore store;
    bool open = false;
};
