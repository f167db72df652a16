// The entry store: geometry from the requested slot size and capacity, the
// slot record, reopening, capacity limits, the free list and the cache.
#include "storage/entry_store.h"
#include "storage/storage_result.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Opens entry stores in temporary folders and checks both what they return and the bytes they
// leave on disk. Blob derives an entry's second and third fields from its value, twice and three
// times it, so a test can work out what must come back. Ids are slot numbers from 1, so an entry
// of several slots moves the next id on by that many. Where persistence matters, a store is
// flushed and closed by its scope before another opens the same folder and prefix.
CEntryStore::Settings StoreSettings(int32_t slotSize, uint64_t capacity, uint32_t tag = 0)
{
    CEntryStore::Settings settings;
    settings.requestedSlotSize = slotSize;
    settings.capacity = capacity;
    settings.tag = tag;
    settings.presizeBudget = 0;
    return settings;
}

std::unique_ptr<CStoreEntry> Blob(const CEntryStore& store, const std::string& data, uint64_t value)
{
    auto entry = store.NewEntry();
    entry->data = data;
    entry->value = value;
    entry->second = value * 2;
    entry->third = static_cast<uint32_t>(value * 3);
    return entry;
}

}  // namespace

TEST(EntryStore, GeometryFollowsRequestedSlotSizeAndCapacity)
{
    // The rows fit half the request, rounded down to a multiple of 4 and at least 4: 10 gives 5,
    // then 4; 4 gives 2, raised to 4. At 16-byte slots, 50000000 / 23 is 2173913 slots, about 34.8
    // million bytes a file. The object count is twice the divisor, 46 for 23, and 2 for a single
    // file.
    struct Case {
        int32_t requested;
        uint64_t capacity;
        int32_t slotSize;
        uint64_t perFile;
        size_t objects;
    } cases[] = {
        {32, 50000000, 16, 50000000 / 23, 46},
        {128, 50000000, 64, 50000000 / 95, 190},
        {10, 1000, 4, 1000, 2},
        {4, 1000, 4, 1000, 2},
        {64, 100000, 32, 100000, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CEntryStore::SlotSizeFor(c.requested), c.slotSize) << c.requested;
        EXPECT_EQ(CEntryStore::SlotsPerFileFor(c.slotSize, c.capacity), c.perFile) << c.requested;
    }
    TempFolder folder;
    for (const Case& c : cases) {
        // Each case needs its own prefix: an existing header overrides the requested geometry, so
        // a shared one would repeat the first case's slots.
        std::string prefix = "g" + std::to_string(c.requested) + "_" + std::to_string(c.capacity);
        CEntryStore store;
        ASSERT_EQ(store.Open(folder.Path().c_str(), prefix.c_str(), StoreSettings(c.requested, c.capacity)), kStorageOk);
        EXPECT_EQ(store.SlotSize(), c.slotSize);
        EXPECT_EQ(store.SlotsPerFile(), c.perFile);
        EXPECT_EQ(store.DataFileObjects(), c.objects) << prefix;
    }
}

TEST(EntryStore, TaggedBlobRecordSpansTwoSlotsAndReopensWithItsGeometry)
{
    TempFolder folder;
    uint64_t id;
    {
        CEntryStore store;
        ASSERT_EQ(store.Open(folder.Path().c_str(), "b", StoreSettings(128, 1000, 0xFEFEFAFA)), kStorageOk);
        // 24 bytes of fields and 100 of data make 124; the 4-byte tag brings the record to 128,
        // exactly two 64-byte slots. Hence the next entry gets id 3.
        EXPECT_EQ(store.SlotsFor(124), 2);
        id = store.Add(Blob(store, std::string(100, 'x'), 5), false, true);
        EXPECT_EQ(id, 1u);
        EXPECT_EQ(store.Add(Blob(store, "y", 6), false, true), 3u);
        EXPECT_EQ(store.NextFreeId(), 4u);
        ASSERT_EQ(store.Flush(), kStorageOk);
    }
    std::string data = folder.Read("bentrydata0000.bid");
    // Three 64-byte slots are in use. Id n starts at (n - 1) * 64, which puts id 3 at offset 128.
    ASSERT_GE(data.size(), 192u);
    EXPECT_EQ(data.substr(0, 4), "\xFA\xFA\xFE\xFE");
    // Numbers are stored low byte first. The explicit length keeps the zero bytes, as a bare
    // literal would end at the first one.
    EXPECT_EQ(data.substr(4, 8), std::string("\x05\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(data.substr(24, 4), std::string("\x64\0\0\0", 4));
    EXPECT_EQ(data.substr(28, 100), std::string(100, 'x'));
    EXPECT_EQ(data.substr(128, 4), "\xFA\xFA\xFE\xFE");
    std::string header = folder.Read("bdata.bih");
    ASSERT_EQ(header.size(), 36u);
    EXPECT_EQ(header[0], 4);
    EXPECT_EQ(header[8], 2);

    // Reopened with another request: the header's geometry holds.
    CEntryStore store;
    ASSERT_EQ(store.Open(folder.Path().c_str(), "b", StoreSettings(32, 99999, 0)), kStorageOk);
    // A new store asked for 32 would get 16-byte slots, so 64 can only come from the header.
    EXPECT_EQ(store.SlotSize(), 64);
    EXPECT_EQ(store.Capacity(), 1000u);
    EXPECT_EQ(store.Tag(), 0xFEFEFAFAu);
    EXPECT_EQ(store.LiveCount(), 2u);
    CStoreEntry* entry = store.Get(id);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->data, std::string(100, 'x'));
    EXPECT_EQ(entry->second, 10u);
    EXPECT_EQ(entry->third, 15u);
    EXPECT_EQ(entry->slots, 2u);
    CStoreEntry* next = store.NextEntry(id);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->data, "y");
    EXPECT_EQ(store.NextEntry(3), nullptr);
    EXPECT_EQ(store.Get(2), nullptr) << "the middle of an entry carries no tag";
    EXPECT_EQ(store.Get(4), nullptr) << "beyond the next free id";
}

TEST(EntryStore, DamagedHeaderIsReplacedAndFullStoreRefuses)
{
    TempFolder folder;
    folder.Write("zdata.bih", std::string(36, '\0'));
    CEntryStore zeroed;
    EXPECT_EQ(zeroed.Open(folder.Path().c_str(), "z", StoreSettings(32, 100)), kEntryHeaderReplaced);
    folder.Write("sdata.bih", "short");
    CEntryStore cut;
    EXPECT_EQ(cut.Open(folder.Path().c_str(), "s", StoreSettings(32, 100)), kEntryHeaderReplaced);
    // The store is still open and was not flushed, so Open itself has already written a full
    // header.
    EXPECT_EQ(folder.Read("sdata.bih").size(), 36u);

    CEntryStore small;
    ASSERT_EQ(small.Open(folder.Path().c_str(), "f", StoreSettings(64, 4)), kStorageOk);
    // Without a tag, 24 + 40 = 64 bytes fill two 32-byte slots exactly. Two such entries use up
    // ids 1 to 4, so even a one-slot entry is then refused with id 0.
    EXPECT_EQ(small.Add(Blob(small, std::string(40, 'a'), 1), true, false), 1u);   // two slots
    EXPECT_EQ(small.Add(Blob(small, std::string(40, 'b'), 2), true, false), 3u);
    EXPECT_EQ(small.Add(Blob(small, "c", 3), true, false), 0u) << "capacity reached";
    auto entry = small.NewEntry();
    entry->modified = true;
    EXPECT_EQ(small.WriteEntry(5, *entry), kEntryBadId);
    EXPECT_EQ(small.SetId(5, entry.get()), kEntryBadId);
}

TEST(EntryStore, FreeListReusesDeletedSlotsAcrossReopen)
{
    TempFolder folder;
    uint64_t first, second;
    {
        CEntryStore store;
        ASSERT_EQ(store.Open(folder.Path().c_str(), "l", StoreSettings(32, 1000)), kStorageOk);
        ASSERT_TRUE(store.CreateFreeList());
        first = store.Add(Blob(store, std::string(30, 'a'), 1), false, true);    // 24+30+4 = 58: 4 slots
        second = store.Add(Blob(store, "b", 2), false, true);
        EXPECT_EQ(second, first + 4);
        store.Delete(store.Get(first));
        EXPECT_EQ(store.LiveCount(), 1u);
        ASSERT_EQ(store.Flush(), kStorageOk);
    }
    CEntryStore store;
    ASSERT_EQ(store.Open(folder.Path().c_str(), "l", StoreSettings(32, 1000)), kStorageOk);
    ASSERT_TRUE(store.CreateFreeList());
    ASSERT_EQ(store.FreeList()->Runs().size(), 1u);
    // A two-slot entry takes the first slots of the freed run.
    uint64_t reused = store.Add(Blob(store, "cc", 3), false, true);
    // The freed run has four slots and the new entry needs two, so the run is split. The second
    // entry starts right behind the run and must come through unchanged.
    EXPECT_EQ(reused, first);
    ASSERT_EQ(store.Flush(), kStorageOk);
    CStoreEntry* entry = store.Get(reused);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->slots, 2u);
    EXPECT_EQ(entry->data, "cc");
    ASSERT_NE(store.Get(second), nullptr);
    EXPECT_EQ(store.Get(second)->data, "b");
}

TEST(EntryStore, CacheStaysWithinItsLimitsAndLosesNoChange)
{
    TempFolder folder;
    CEntryStore::Settings settings = StoreSettings(64, 100000);
    settings.cacheItems = 50;
    CEntryStore store;
    ASSERT_EQ(store.Open(folder.Path().c_str(), "c", settings), kStorageOk);
    std::vector<uint64_t> ids;
    for (uint64_t i = 0; i < 400; ++i) {
        ids.push_back(store.Add(Blob(store, "e" + std::to_string(i), i), false, true));
        ASSERT_LT(store.Cache().Items(), 50);
    }
    // This changes 58 entries, more than the cache may hold, so some changes have to reach the
    // file during the loop or be lost. Each pointer is used only until the next Get, which may
    // push entries out.
    for (uint64_t i = 0; i < 400; i += 7) {
        CStoreEntry* entry = store.Get(ids[i]);
        entry->value = i + 1000;
        entry->modified = true;
    }
    for (uint64_t i = 0; i < 400; ++i) {
        CStoreEntry* entry = store.Get(ids[i]);
        ASSERT_NE(entry, nullptr) << i;
        EXPECT_EQ(entry->value, i % 7 == 0 ? i + 1000 : i) << i;
        EXPECT_EQ(entry->data, "e" + std::to_string(i));
    }
    ASSERT_EQ(store.Maintain(0, 10, true), kStorageOk);
    // The cache has to shrink below its limit of 50 without being emptied, and what stays must no
    // longer be marked modified.
    EXPECT_LE(store.Cache().Items(), 45);
    EXPECT_GE(store.Cache().Items(), 1);
    EXPECT_FALSE(store.Cache().AnyModified());
    EXPECT_EQ(store.GetRead(ids[7])->value, 1007u);
}
