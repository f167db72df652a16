/*
 * Tests a table that spreads named items over buckets: lookup without regard to ASCII case, the
 * order in which ForEach visits items, and ownership. Names are folded to lower case on adding, so
 * ForEach shows the folded form. DeleteAll and the destructor delete the items still held, while
 * Remove and RemoveAll leave them to the caller; tracked items show this through a live counter.
 */
#include "foundation/containers/hash_table.h"
#include "tests/foundation/tracked_items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> ItemNames(const CHashTable& table)
{
    std::vector<std::string> names;
    table.ForEach([&](CNamedItem* item) { names.push_back(item->name); });
    return names;
}

TEST(HashTable, FindsWithoutRegardToCase)
{
    CHashTable table(64);
    int type = 0;
    CHashValueItem* item = table.AddPair("Readme.TXT", &type);
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->name, "readme.txt");
    EXPECT_EQ(item->GetValue(), &type);
    for (const char* query : {"readme.txt", "README.TXT", "Readme.TXT"})
        EXPECT_EQ(table.Find(query), item) << query;
    EXPECT_EQ(table.Find("readme"), nullptr);
}

TEST(HashTable, NullAndEmptyNames)
{
    CHashTable table(16);
    EXPECT_EQ(table.AddPair(nullptr, nullptr), nullptr);
    // An empty name is stored and ForEach visits it, yet Find does not return it.
    table.AddPair("", nullptr);
    EXPECT_EQ(table.Find(""), nullptr);
    EXPECT_EQ(table.Find(nullptr), nullptr);
    EXPECT_EQ(table.Remove(nullptr), nullptr);
    EXPECT_EQ(ItemNames(table), std::vector<std::string>{""});

    int live = 0;
    TrackedItem<CNamedItem> unnamed(nullptr, &live);
    table.Add(&unnamed);  // ignored and left to its owner
    EXPECT_EQ(ItemNames(table).size(), 1u);
}

TEST(HashTable, DuplicatesAndCollisions)
{
    // One bucket: every name collides; duplicates stand side by side.
    CHashTable table(1);
    CHashValueItem* firstA = table.AddPair("a", nullptr);
    table.AddPair("b", nullptr);
    CHashValueItem* secondA = table.AddPair("A", nullptr);
    table.AddPair("c", nullptr);
    // Find returns the later a and Remove takes the earlier one, so the two differ until a single
    // a is left.
    EXPECT_EQ(table.Find("a"), secondA);
    CNamedItem* removed = table.Remove("a");
    EXPECT_EQ(removed, firstA);
    EXPECT_EQ(ItemNames(table), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(table.Find("a"), secondA);
    delete removed;
}

TEST(HashTable, BucketOrderFollowsTheSignedByteHash)
{
    // In 1000 buckets: "\xE9" -> 274, "a\xC0" -> 644, "ab" -> 806. With the
    // bytes taken unsigned the first two would land in 234 and 900.
    CHashTable table(1000);
    for (const char* name : {"ab", "a\xC0", "\xE9"})
        table.AddPair(name, nullptr);
    // The names were added the other way round; ForEach goes by bucket number, 274, 644, 806.
    EXPECT_EQ(ItemNames(table), (std::vector<std::string>{"\xE9", "a\xC0", "ab"}));
    EXPECT_NE(table.Find("\xE9"), nullptr);
    EXPECT_EQ(table.Find("\xC9"), nullptr);  // only ASCII letters fold
}

TEST(HashTable, OwnershipOfItems)
{
    int live = 0;
    std::vector<CNamedItem*> handedBack;
    {
        CHashTable table(1024);
        for (const char* n : {"text/html", "image/png"})
            table.Add(new TrackedItem<CNamedItem>(n, &live));
        handedBack.push_back(table.Remove("IMAGE/PNG"));
        // Saved before RemoveAll, which drops the items without deleting them, so these pointers
        // are the only way left to free them.
        table.ForEach([&](CNamedItem* item) { handedBack.push_back(item); });
        table.RemoveAll();
        EXPECT_EQ(live, 2);

        for (const char* n : {"a", "b"})
            table.Add(new TrackedItem<CNamedItem>(n, &live));
        // Deletes a and b, so the count falls from 4 to the 2 items handed back earlier.
        table.DeleteAll();
        EXPECT_EQ(live, 2);
        EXPECT_EQ(table.Find("a"), nullptr);

        // Left in the table so that its destructor has an item to delete, which brings the count
        // from 3 back to 2.
        table.Add(new TrackedItem<CNamedItem>("left", &live));
        EXPECT_EQ(live, 3);
    }
    EXPECT_EQ(live, 2);
    for (CNamedItem* item : handedBack)
        delete item;
    EXPECT_EQ(live, 0);
}

TEST(HashTable, MemoryUsed)
{
    CHashTable table(64);
    table.AddPair("html", nullptr);
    table.AddPair("js", nullptr);
    // A base of 16, 28 for each of the 64 buckets, and 13 plus the name's length for each item: 16
    // + 1792 + 17 + 15 = 1840.
    EXPECT_EQ(table.MemoryUsed(), 16 + 28 * 64 + 13 + 4 + 13 + 2);
}

}  // namespace
