// The hashed entry store: variable-length entries in runs of fixed-size
// slots of block files "<folder>/<prefix>entrydata%04x.bid", addressed by
// the id of their first slot, with the header "<folder>/<prefix>data.bih"
// (next free slot id, live count, reserved word, slot size, slots per data
// file, capacity, entry tag) and an optional free-slot list. A cache holds
// recently used entries and writes changed ones back in id order.
//
// Slot record: the tag (4 bytes) when the store has one, the slot count
// (4 bytes) when it has a free list, the entry's fields, zeros up to the
// slot boundary.
//
// Durability: changed entries, the header's counters, the free list and the
// partner's writes (the B-tree of a named-entry index) are written together
// through a write journal ("<prefix>data.bij") by Flush, Maintain and when
// the cache must make room, so after a crash the files hold the state of
// the last such commit. Entries written at once (Add's writeNow) land in
// slots that the committed state does not use until it counts them. A store
// opened without the journal writes in place at the same moments and makes
// its files durable when Flush returns.
#pragma once

#include "storage/block_file.h"
#include "storage/entry_cache.h"
#include "storage/free_list.h"
#include "storage/store_entry.h"
#include "storage/write_journal.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CJournalStager;

class CEntryStore {
public:
    static constexpr int32_t kHeaderSize = 36;
    static constexpr int32_t kMaxDataFiles = 10000;
    static constexpr int64_t kFileStep = 0x8000000;      // 128 MB
    static constexpr int64_t kLargestFile = 0x28A00000;
    static constexpr int32_t kMaxFilesWanted = 1024;
    static constexpr int32_t kReadCacheItems = 1024;

    struct Settings {
        int32_t requestedSlotSize = 64;
        uint64_t capacity = 1000000;
        uint32_t tag = 0;
        int32_t cacheItems = CEntryCache::kDefaultItems;
        int64_t cacheBytes = CEntryCache::kDefaultBytes;
        int64_t presizeBudget = 2 * 1024 * 1024;   // bytes of data files made at open
        bool closeAfterWrite = false;
        EntryKind kind = EntryKind::kBlob;
        // false: for owners that only append and keep their own commit
        // point (an index naming entries written before it): commits write
        // the entries and counters in place, without the journal's second
        // copy, and Flush makes every file written since durable.
        bool journaled = true;
    };

    CEntryStore() = default;
    CEntryStore(const CEntryStore&) = delete;
    CEntryStore& operator=(const CEntryStore&) = delete;
    virtual ~CEntryStore();

    // Slot size for a requested size: (size / 4) x 2 from 8 up, else 4.
    static int32_t SlotSizeFor(int32_t requested);
    // Slots per data file for a slot size and capacity (the whole capacity
    // in one file when it is small).
    static uint64_t SlotsPerFileFor(int32_t slotSize, uint64_t capacity);

    // Opens or creates the store. An existing header's geometry replaces
    // the requested one. kStorageOk; kEntryHeaderReplaced when an existing
    // header could not be read whole or held only zeros (it is rewritten);
    // kEntryDataFileFailed when a data file could not be created.
    int32_t Open(const char* folder, const char* prefix, const Settings& settings);
    // Attaches the free list "<folder>/<prefix>free.dat"; false when it
    // cannot be opened.
    bool CreateFreeList();
    // Another store whose writes join this store's commits.
    void SetCommitPartner(CJournalStager* partner) { this->partner = partner; }

    // A new entry of the store's kind.
    std::unique_ptr<CStoreEntry> NewEntry() const { return std::make_unique<CStoreEntry>(settings.kind); }
    // Stores the entry: its new id, or 0 when the store is full. writeNow
    // writes it to its slots at once; cache keeps it in the cache (else it
    // is dropped once placed).
    uint64_t Add(std::unique_ptr<CStoreEntry> entry, bool writeNow, bool cache);
    // The entry of an id from the cache or its slots (use count + 1), or null
    // (cacheOnly: only from the cache). The pointer stays valid until the
    // next call of Add, Get, NextEntry, Delete, Flush, Maintain or MakeRoom.
    CStoreEntry* Get(uint64_t id, bool cacheOnly = false);
    // The entry as its slots hold it, through the read cache; the pointer
    // stays valid until the next GetRead or commit.
    CStoreEntry* GetRead(uint64_t id);
    // Frees a cached entry's slots (into the free list when there is one)
    // and forgets it; the slots are not overwritten.
    void Delete(CStoreEntry* entry);
    // A modified entry moves to newId (written there at its next
    // write-back); an unmodified one stays. kStorageOk, or kEntryBadId for
    // an id beyond the capacity.
    int32_t SetId(uint64_t newId, CStoreEntry* entry);
    // The entry that follows the one at id in slot order, or null.
    CStoreEntry* NextEntry(uint64_t id);
    // Writes a modified entry to its slots now: kStorageOk, kEntryNoFile, or
    // kEntryBadId for an id beyond the capacity or a failed seek.
    int32_t WriteEntry(uint64_t id, CStoreEntry& entry);

    // Commits every changed entry and the counters, then drops the cache.
    int32_t Flush();
    // Commits, then trims the cache: entries used fewer than minUse times go;
    // the rest have their use counts halved (halve) or lowered by up to 4;
    // while the cache is above 90% of a limit, or count is given, the least
    // used go (at least count), the last one kept. The read cache is emptied.
    int32_t Maintain(int32_t minUse, int32_t count, bool halve);
    // Makes room for count more entries when the cache is near a limit:
    // commits changed entries, then drops the least used down to 85% of the
    // items and seven eighths of the bytes.
    void MakeRoom(int32_t count);
    bool CacheNeedsWork() const;
    void ClearReadCache() { readCache.Clear(); }

    int32_t SlotsFor(int32_t payload) const;
    int32_t SlotSize() const { return slotSize; }
    uint64_t SlotsPerFile() const { return slotsPerFile; }
    uint64_t Capacity() const { return capacity; }
    uint32_t Tag() const { return tag; }
    size_t DataFileObjects() const { return dataFiles.size(); }
    uint64_t NextFreeId() const { return nextFreeId; }
    uint32_t LiveCount() const { return liveCount; }
    const CEntryCache& Cache() const { return cache; }
    CFreeList* FreeList() { return freeList.get(); }
    const char* JournalPath() const { return journal ? journal->Path() : ""; }

private:
    Settings settings;
    std::string folder;
    std::string prefix;
    std::string headerPath;
    uint64_t nextFreeId = 1;
    uint32_t liveCount = 0;
    int32_t slotSize = 4;
    uint64_t slotsPerFile = 1;
    uint64_t capacity = 0;
    uint32_t tag = 0;
    uint64_t highestWritten = 0;
    std::vector<std::unique_ptr<CBlockFile>> dataFiles;  // null until first used
    CBlockFile* current = nullptr;           // the data file in use
    std::unique_ptr<CBlockFile> reader;      // read-only, pointed at the file a read needs
    std::unique_ptr<CFreeList> freeList;
    std::unique_ptr<CWriteJournal> journal;
    CJournalStager* partner = nullptr;
    CEntryCache cache;
    CEntryCache readCache;

    std::string DataFilePath(size_t fileNumber) const;
    // The object of a data file (number below the object count), made on first use.
    CBlockFile* DataFile(size_t number);
    // The data file of an id made current (created when missing), or null.
    CBlockFile* FileFor(uint64_t id);
    bool ValidId(uint64_t id) const { return id >= 1 && id < nextFreeId && id <= capacity; }
    int32_t RecordPrefix() const { return (tag ? 4 : 0) + (freeList ? 4 : 0); }
    void EncodeRecord(const CStoreEntry& entry, std::vector<uint8_t>& out) const;
    // Reads the entry at id from file into a new object; null when it
    // cannot be read or its tag does not match.
    std::unique_ptr<CStoreEntry> ReadEntry(CBlockFile& file, uint64_t id) const;
    int32_t Commit();
    // Commit of a store without the journal; durable: sync what was written.
    int32_t CommitInPlace(bool durable);
    std::set<size_t> unsyncedFiles;  // data files written in place since the last durable commit
};
