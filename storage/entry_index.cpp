/*
 * Finds stored entries by name or by number, joining a B-tree that maps keys to entry ids with a
 * store that holds the entries. Names are hashed to a key, and entries whose names share a key
 * form a chain through next, with the tree pointing at its head. An id of 0 means none. Open must
 * come first, since it opens both halves and keeps the settings that hashing and name comparison
 * use.
 */
#include "storage/entry_index.h"

#include "foundation/text/ascii_case.h"
#include "storage/storage_result.h"
#include "storage/write_journal.h"


namespace {

// Chains longer than the live entries are damage; walks stop there.
constexpr uint64_t kChainSlack = 16;

}  // namespace

CEntryIndex::~CEntryIndex()
{
    store.Flush();
}

int32_t CEntryIndex::Open(const char* folder, const char* prefix, const Settings& given)
{
    settings = given;
    std::string base = std::string(folder ? folder : ".") + "/" + (prefix ? prefix : "");
    // The store's journal may hold B-tree writes: apply it before the tree reads.
    CWriteJournal::Recover((base + "data.bij").c_str());
    int32_t treeResult = tree.Open(folder, prefix, settings.keyWidth, kOrder);
    CEntryStore::Settings storeSettings;
    storeSettings.requestedSlotSize = settings.slotSize;
    storeSettings.capacity = settings.capacity;
    storeSettings.tag = 0;
    storeSettings.cacheItems = settings.cacheItems;
    storeSettings.cacheBytes = settings.cacheBytes;
    storeSettings.presizeBudget = kPresizeBudget;
    storeSettings.closeAfterWrite = false;
    storeSettings.kind = EntryKind::kNamed;
    int32_t storeResult = store.Open(folder, prefix, storeSettings);
    // The free list is attempted whatever the open gave, but its failure only replaces a result
    // that was still good.
    if (settings.freeList && !store.CreateFreeList() && storeResult == kStorageOk)
        storeResult = kEntryDataFileFailed;
    store.SetCommitPartner(&tree);
    return treeResult != kStorageOk ? treeResult : storeResult;
}

uint64_t CEntryIndex::NameKey(std::string_view name, int32_t keyWidth)
{
    uint32_t h = 0;
    for (char c : name)
        h = (h * 0x01000193u) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    // Continues from the first loop's h rather than starting over. The casts through signed char
    // give bytes above 127 the same key on every platform. The tree holds these keys, so a change
    // to the arithmetic would lose the names already stored.
    for (char c : name)
        h = h * 65599u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    if (keyWidth < 1 || keyWidth > 63)
        keyWidth = 28;
    // A width of 28 gives a modulus of 268435455 and keys from 0 to 268435454.
    uint64_t modulus = (uint64_t{1} << keyWidth) - 1;
    return modulus == 0 ? 0 : h % modulus;
}

std::string CEntryIndex::NormaliseName(std::string_view name) const
{
    return settings.caseSensitive ? std::string(name) : AsciiLowerCopy(name);
}

CStoreEntry* CEntryIndex::FindByName(std::string_view nameArg)
{
    std::string name = NormaliseName(nameArg);
    if (name.empty())
        return nullptr;
    uint64_t id = tree.Find(NameKey(name, settings.keyWidth));
    for (uint64_t steps = 0; id != 0 && steps <= store.LiveCount() + kChainSlack; ++steps) {
        CStoreEntry* entry = store.Get(id);
        if (!entry)
            return nullptr;
        if (entry->data == name.substr(0, 255))
            return entry;
        id = entry->next;
    }
    return nullptr;
}

// Returns the id already held when the name exists, leaving that entry's value unchanged, and 0
// for an empty name or when the store cannot add.
uint64_t CEntryIndex::InsertName(std::string_view nameArg, uint64_t value)
{
    std::string name = NormaliseName(nameArg);
    if (name.empty())
        return 0;
    if (name.size() > 255)
        name.resize(255);
    uint64_t key = NameKey(name, settings.keyWidth);
    auto fresh = store.NewEntry();
    fresh->data = name;
    fresh->value = value;
    uint64_t id = tree.Find(key);
    if (id == 0) {
        // The tree learns of the entry only once the store has given it an id, so a failed add
        // leaves no key behind.
        uint64_t added = store.Add(std::move(fresh), false, true);
        if (added != 0)
            tree.Insert(key, added);
        return added;
    }
    uint64_t last = 0;
    for (uint64_t steps = 0; id != 0 && steps <= store.LiveCount() + kChainSlack; ++steps) {
        CStoreEntry* entry = store.Get(id);
        if (!entry)
            break;
        if (entry->data == name)
            return id;
        last = id;
        id = entry->next;
    }
    // The new entry is placed first, then linked: its id is the one the store gives.
    uint64_t added = store.Add(std::move(fresh), false, true);
    if (added == 0)
        return 0;
    // Fetched anew by id, so nothing here relies on the entry staying in memory through Add.
    CStoreEntry* tail = last ? store.Get(last) : nullptr;
    if (tail) {
        tail->next = added;
        tail->modified = true;
    } else {
        tree.Update(key, added);   // the tree pointed at an entry that cannot be read
    }
    return added;
}

// out is written only when the key exists: an absent key leaves it alone, while an entry that
// cannot be read sets it to null.
int32_t CEntryIndex::GetByKey(uint64_t key, CStoreEntry** out)
{
    uint64_t id = tree.FindRead(key);
    if (id == 0)
        return kEntryKeyAbsent;
    *out = store.GetRead(id);
    return *out ? kStorageOk : kEntryUnreadable;
}

int32_t CEntryIndex::FindByKey(uint64_t key, CStoreEntry** out)
{
    uint64_t id = tree.Find(key);
    if (id == 0)
        return kEntryKeyAbsent;
    *out = store.Get(id);
    return *out ? kStorageOk : kEntryUnreadable;
}

int32_t CEntryIndex::GetById(uint64_t id, CStoreEntry** out)
{
    *out = store.GetRead(id);
    return *out ? kStorageOk : kEntryUnreadable;
}

int32_t CEntryIndex::LoadById(uint64_t id, CStoreEntry** out)
{
    *out = store.Get(id);
    return *out ? kStorageOk : kEntryUnreadable;
}

uint64_t CEntryIndex::AddWithKey(uint64_t key, std::unique_ptr<CStoreEntry> entry)
{
    uint64_t id = store.Add(std::move(entry), false, true);
    if (id != 0)
        tree.Insert(key, id);
    return id;
}

void CEntryIndex::RemoveKey(uint64_t key)
{
    // Swaps in 0 and yields the former id. The lookups above read 0 as absent, so the key is out
    // of use before its entry is deleted.
    uint64_t id = tree.Update(key, 0);
    if (id == 0)
        return;
    if (CStoreEntry* entry = store.Get(id))
        store.Delete(entry);
}

bool CEntryIndex::NeedsFlush() const
{
    return store.CacheNeedsWork() || tree.CacheFull();
}

int32_t CEntryIndex::Maintain(int32_t minUse, int32_t count)
{
    // The tree is flushed even if the store reports an error; the store's error is then the one
    // returned.
    int32_t result = store.Maintain(minUse, count, false);
    int32_t treeResult = tree.Flush();
    return result != kStorageOk ? result : treeResult;
}

int64_t CEntryIndex::SizeKB() const
{
    // Measures capacity rather than live entries: 1000 slots of 512 bytes give 500.
    return static_cast<int64_t>(store.Capacity() * static_cast<uint64_t>(store.SlotSize()) / 1024);
}
