// The named-entry index: the name hash, chains of names that share a hash,
// keys, and the free list under the index.
#include "storage/entry_index.h"
#include "storage/storage_result.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Settings for a small index. The key width is left to the test because it decides how often names
// share a key: a width of w bits gives at most 2^w - 1 different keys.
CEntryIndex::Settings IndexSettings(int32_t keyWidth, bool freeList = false)
{
    CEntryIndex::Settings settings;
    settings.slotSize = 64;
    settings.capacity = 100000;
    settings.keyWidth = keyWidth;
    settings.freeList = freeList;
    return settings;
}

// Names n0, n1 ... until two share a key of the given width.
std::pair<std::string, std::string> CollidingNames(int32_t keyWidth)
{
    std::map<uint64_t, std::string> seen;
    // Needs no upper bound for the small widths used here: width 10 allows 1023 keys, so a repeat
    // comes at the latest with the 1024th name.
    for (int i = 0;; ++i) {
        std::string name = "n" + std::to_string(i);
        // On a repeated key emplace keeps the earlier name, so the pair is returned in the order
        // in which the names were generated.
        auto [at, fresh] = seen.emplace(CEntryIndex::NameKey(name, keyWidth), name);
        if (!fresh)
            return {at->second, name};
    }
}

}  // namespace

TEST(EntryIndex, NameHashTakesBytesAsSigned)
{
    // Expected hashes are written as unsigned arithmetic, which wraps at 32 bits as the hash does.
    // For "a" that is 97 * 65599 + 97 = 6363200. The byte 0xE9 counts as 233 - 256 = -23, so a
    // build where char is unsigned must still give this result.
    struct Case {
        std::string name;
        uint32_t hash;   // before the modulo
    } cases[] = {
        {"a", 0x61 * 65599u + 0x61},
        {"ab", ((0x61u * 0x01000193u) ^ 0x62u) * 65599u * 65599u + 0x61u * 65599u + 0x62u},
        {"\xE9", static_cast<uint32_t>(-23) * 65599u + static_cast<uint32_t>(-23)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CEntryIndex::NameKey(c.name, 28), c.hash % ((1u << 28) - 1)) << c.name;
        // The divisor is spelled out because shifting a 32-bit 1 by 32 places is undefined in C++.
        EXPECT_EQ(CEntryIndex::NameKey(c.name, 32), c.hash % 0xFFFFFFFFull) << c.name;
    }
}

TEST(EntryIndex, NamesThatShareAHashAreChainedAndFoundAfterReopen)
{
    TempFolder folder;
    auto [first, second] = CollidingNames(10);
    ASSERT_EQ(CEntryIndex::NameKey(first, 10), CEntryIndex::NameKey(second, 10));
    uint64_t firstId, secondId;
    {
        CEntryIndex index;
        ASSERT_EQ(index.Open(folder.Path().c_str(), "u", IndexSettings(10)), kStorageOk);
        firstId = index.InsertName(first, 11);
        secondId = index.InsertName(second, 22);
        EXPECT_NE(firstId, secondId);
        EXPECT_EQ(index.InsertName(first, 99), firstId) << "an existing name is answered unchanged";
        // Three inserts, but only two entries: the repeated name added none and did not replace
        // the value 11 by 99.
        EXPECT_EQ(index.Store().LiveCount(), 2u);
        // An empty name is refused with id 0, the same value that marks the end of a chain, so 0
        // can never be an entry's id.
        EXPECT_EQ(index.InsertName("", 1), 0u);
        EXPECT_EQ(index.FindByName(""), nullptr);
        ASSERT_EQ(index.Maintain(0, 0), kStorageOk);
    }
    CEntryIndex index;
    ASSERT_EQ(index.Open(folder.Path().c_str(), "u", IndexSettings(10)), kStorageOk);
    CStoreEntry* head = index.FindByName(first);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->value, 11u);
    EXPECT_EQ(head->next, secondId) << "the second is reached through the first's chain";
    CStoreEntry* chained = index.FindByName(second);
    ASSERT_NE(chained, nullptr);
    EXPECT_EQ(chained->value, 22u);
    EXPECT_EQ(chained->next, 0u);
    // Names are compared without case unless the index is case-sensitive.
    std::string upper = first;
    upper[0] = 'N';
    ASSERT_NE(index.FindByName(upper), nullptr);
    EXPECT_EQ(index.FindByName(upper)->value, 11u);
    EXPECT_EQ(index.FindByName("absent-name"), nullptr);
}

TEST(EntryIndex, ManyNamesWithShortKeysKeepTheirValues)
{
    TempFolder folder;
    // Width 8 leaves 255 keys for 600 names, so at least 345 names have to be chained behind
    // others.
    CEntryIndex::Settings settings = IndexSettings(8, true);
    // Far fewer than the 600 entries, so chains must also hold when their entries have left the
    // cache and are read again.
    settings.cacheItems = 128;
    std::map<std::string, uint64_t> ids;
    {
        CEntryIndex index;
        ASSERT_EQ(index.Open(folder.Path().c_str(), "m", settings), kStorageOk);
        for (int i = 0; i < 600; ++i) {
            std::string name = "user" + std::to_string(i) + "@example.org";
            ids[name] = index.InsertName(name, static_cast<uint64_t>(i) + 1);
            ASSERT_NE(ids[name], 0u);
            // Runs at 0, 250 and 500. Names 501 to 599 get no further Maintain call and must
            // survive the closing of the index alone.
            if (i % 250 == 0) {
                ASSERT_EQ(index.Maintain(1, 0), kStorageOk);
            }
        }
    }
    CEntryIndex index;
    ASSERT_EQ(index.Open(folder.Path().c_str(), "m", settings), kStorageOk);
    for (int n = 0; n < 600; ++n) {
        std::string name = "user" + std::to_string(n) + "@example.org";
        CStoreEntry* entry = index.FindByName(name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(entry->value, static_cast<uint64_t>(n) + 1);
        // Ids have to be the same after reopening, since chains and keys refer to entries by id.
        EXPECT_EQ(entry->id, ids[name]);
    }
    EXPECT_EQ(index.Store().LiveCount(), 600u);
}

TEST(EntryIndex, KeysPointAtEntriesAndRemovalFreesTheirSlots)
{
    TempFolder folder;
    CEntryIndex index;
    ASSERT_EQ(index.Open(folder.Path().c_str(), "k", IndexSettings(28, true)), kStorageOk);
    auto entry = index.Store().NewEntry();
    entry->data = "alpha";
    entry->value = 7;
    // The entry is handed over to the index, so the test must not use the pointer afterwards and
    // looks the entry up again.
    uint64_t id = index.AddWithKey(1234, std::move(entry));
    ASSERT_NE(id, 0u);
    CStoreEntry* found = nullptr;
    // FindByKey sees the new entry before any commit, whereas GetByKey below finds it only after
    // Maintain.
    ASSERT_EQ(index.FindByKey(1234, &found), kStorageOk);
    EXPECT_EQ(found->value, 7u);
    EXPECT_EQ(index.GetByKey(1234, &found), kEntryKeyAbsent) << "the read side sees flushed data only";
    ASSERT_EQ(index.Maintain(0, 0), kStorageOk);
    ASSERT_EQ(index.GetByKey(1234, &found), kStorageOk);
    EXPECT_EQ(found->data, "alpha");
    EXPECT_EQ(index.FindByKey(99, &found), kEntryKeyAbsent);

    ASSERT_EQ(index.GetById(id, &found), kStorageOk);
    EXPECT_EQ(found->data, "alpha");
    ASSERT_EQ(index.LoadById(id, &found), kStorageOk);
    EXPECT_EQ(found->value, 7u);
    // An id without an entry is reported as unreadable, which differs from the code for an absent
    // key.
    EXPECT_EQ(index.GetById(id + 1, &found), kEntryUnreadable);

    index.RemoveKey(1234);
    EXPECT_EQ(index.FindByKey(1234, &found), kEntryKeyAbsent);
    EXPECT_EQ(index.Store().LiveCount(), 0u);
    // The single removed entry leaves exactly one run of free slots.
    ASSERT_EQ(index.Store().FreeList()->Runs().size(), 1u);
    // With a free list, a name's entry takes the freed id and the tree
    // points at that id, not at the next fresh slot.
    uint64_t reused = index.InsertName("beta", 5);
    EXPECT_EQ(reused, id);
    ASSERT_NE(index.FindByName("beta"), nullptr);
    EXPECT_EQ(index.FindByName("beta")->value, 5u);
    // The size follows from the capacity of 100000 and not from the one entry stored: 3200000 /
    // 1024 = 3125.
    EXPECT_EQ(index.SizeKB(), 100000 * 32 / 1024);
}
