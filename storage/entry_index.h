// The persistent map of names and keys to entries: a B-tree of name hashes
// (or of the owner's keys) over an entry store of named entries, where
// entries whose names share a hash are chained through their next field.
// The B-tree's writes commit together with the entry store's, so a crash
// never leaves the tree pointing at slots the store counts free or unwritten.
#pragma once

#include "storage/bih_index.h"
#include "storage/entry_store.h"

#include <cstdint>
#include <string>
#include <string_view>

class CEntryIndex {
public:
    static constexpr int32_t kOrder = 683;
    static constexpr int64_t kPresizeBudget = 2 * 1024 * 1024;

    struct Settings {
        int32_t slotSize = 64;
        uint64_t capacity = 1000000;
        int32_t cacheItems = CEntryCache::kDefaultItems;
        int64_t cacheBytes = CEntryCache::kDefaultBytes;
        int32_t keyWidth = 28;
        bool freeList = false;
        bool caseSensitive = false;
    };

    CEntryIndex() = default;
    CEntryIndex(const CEntryIndex&) = delete;
    CEntryIndex& operator=(const CEntryIndex&) = delete;
    virtual ~CEntryIndex();

    // Opens the B-tree (order 683) and the named-entry store (tag 0) over
    // folder and prefix: kStorageOk or the first failure of either.
    int32_t Open(const char* folder, const char* prefix, const Settings& settings);

    // The hash of a name as stored: both passes over the bytes taken as
    // signed values, 32-bit wrapping, modulo 2^keyWidth - 1.
    static uint64_t NameKey(std::string_view name, int32_t keyWidth);
    // The name as the index compares it: lower-cased unless case-sensitive.
    std::string NormaliseName(std::string_view name) const;

    // The entry of a name, or null (an empty name is never found). The
    // pointer follows CEntryStore::Get's rule.
    CStoreEntry* FindByName(std::string_view name);
    // The id of the name's entry, adding a named entry with the value when
    // the name is new; 0 for an empty name or a full store.
    uint64_t InsertName(std::string_view name, uint64_t value);

    // Key lookups: kStorageOk with *out set, kEntryKeyAbsent, or
    // kEntryUnreadable. GetByKey reads flushed data through the read side;
    // FindByKey sees every change.
    int32_t GetByKey(uint64_t key, CStoreEntry** out);
    int32_t FindByKey(uint64_t key, CStoreEntry** out);
    // The entry of an id as its slots hold it (through the read cache), or
    // with every change (through the main cache): kStorageOk with *out set,
    // or kEntryUnreadable.
    int32_t GetById(uint64_t id, CStoreEntry** out);
    int32_t LoadById(uint64_t id, CStoreEntry** out);
    // Adds the entry and points key at it: its id, or 0.
    uint64_t AddWithKey(uint64_t key, std::unique_ptr<CStoreEntry> entry);
    // Clears the key and deletes its entry.
    void RemoveKey(uint64_t key);

    bool NeedsFlush() const;
    // Orders the B-tree's cached nodes by id, so the next flush writes them
    // in file order.
    void SortAndFlushCache() { tree.SortCache(); }
    // Commits the store, the B-tree and the free list together, then trims
    // the store's cache (CEntryStore::Maintain with halving off).
    int32_t Maintain(int32_t minUse, int32_t count);
    int64_t SizeKB() const;

    CEntryStore& Store() { return store; }
    CBihIndex& Tree() { return tree; }

private:
    Settings settings;
    CBihIndex tree;
    CEntryStore store;
};
