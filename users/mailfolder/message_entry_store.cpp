/*
 * Wraps the storage layer's entry store so that folder code deals in message pieces and not in raw
 * records. Open must come first, as it gives the store its settings; Add then converts a piece to
 * a record, and Get and FindAfter convert records back into copies the caller owns.
 */
#include "users/mailfolder/message_entry_store.h"

#include "storage/storage_result.h"

namespace {

// Geometry of every folder's store.
constexpr int32_t kRequestedBlockSize = 1024;  // gives 512-byte blocks
constexpr uint64_t kStoreBlocks = 0x40000000;
constexpr int32_t kCacheEntries = 512;
constexpr int64_t kCacheBytes = 0x100000;
constexpr int64_t kPresizeBytes = 0x8000;

}  // namespace

int32_t CMessageEntryStore::Open(const char* folder)
{
    CEntryStore::Settings settings;
    settings.requestedSlotSize = kRequestedBlockSize;
    settings.capacity = kStoreBlocks;
    settings.tag = kEntryMarker;
    settings.cacheItems = kCacheEntries;
    settings.cacheBytes = kCacheBytes;
    settings.presizeBudget = kPresizeBytes;
    settings.closeAfterWrite = true;
    settings.kind = EntryKind::kMessage;
    // Entries are only appended, and the folder index names them only after
    // they are durable: the index is the commit point, so no journal.
    settings.journaled = false;
    int32_t result = store.Open(folder, "email", settings);
    open = true;
    return result;
}

uint64_t CMessageEntryStore::Add(CMessageCacheEntry& entry)
{
    // The record is built during this call, so the link must be set beforehand. When the store is
    // full, the entry's id becomes 0, the value for not stored.
    uint64_t id = store.Add(entry.ToStoreEntry(), false, true);
    entry.id = id;
    return id;
}

std::unique_ptr<CMessageCacheEntry> CMessageEntryStore::Get(uint64_t id)
{
    CStoreEntry* stored = store.Get(id);
    if (!stored)
        return nullptr;
    auto entry = std::make_unique<CMessageCacheEntry>();
    entry->FromStoreEntry(*stored);
    return entry;
}

std::unique_ptr<CMessageCacheEntry> CMessageEntryStore::FindAfter(uint64_t after)
{
    // Ids are block numbers, so blocks inside a longer entry start none. After an entry at 5 that
    // takes three blocks, 6 and 7 yield nothing and 8 is the next candidate.
    for (uint64_t id = after + 1; id < store.NextFreeId(); ++id) {
        CStoreEntry* stored = store.Get(id, true);
        if (!stored)
            stored = store.GetRead(id);
        if (!stored)
            continue;
        auto entry = std::make_unique<CMessageCacheEntry>();
        entry->FromStoreEntry(*stored);
        return entry;
    }
    return nullptr;
}

// Without a journal, this result is what tells a caller whether the index may name the new
// entries.
int32_t CMessageEntryStore::Flush()
{
    return store.Flush();
}

void CMessageEntryStore::Tidy()
{
    store.Maintain(0, 0, true);
}
