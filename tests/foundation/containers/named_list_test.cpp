/*
 * Tests a name index that hashes items into buckets, and a doubly linked list that keeps items in
 * order and finds them by name. By default an item added to the list is both linked and indexed,
 * and two flags can leave out either step. The list owns what it links, and a stand-alone index
 * owns what it indexes, until Remove or RemoveAll gives the items back. Tracked items show every
 * deletion through a live counter.
 */
#include "foundation/containers/named_list.h"
#include "tests/foundation/tracked_items.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using NamedItem = TrackedItem<CHashItem>;

// Follows next from the head. Items that only stand in the index do not appear, and unnamed ones
// are shown as (null).
std::vector<std::string> Walk(const CNamedList& list)
{
    std::vector<std::string> names;
    for (CHashItem* item = list.GetHead(); item; item = item->next)
        names.push_back(item->name ? item->name : "(null)");
    return names;
}

// Follows prev from the tail, so it must give the exact reverse of Walk; a change that mended only
// the next pointers would show up here.
std::vector<std::string> WalkBack(const CNamedList& list)
{
    std::vector<std::string> names;
    for (CHashItem* item = list.GetTail(); item; item = item->prev)
        names.push_back(item->name ? item->name : "(null)");
    return names;
}

TEST(NamesEqualNoCase, FoldsAsciiOnly)
{
    EXPECT_TRUE(NamesEqualNoCase("Content-Type", "content-TYPE"));
    EXPECT_FALSE(NamesEqualNoCase("\xC9t\xC9", "\xE9t\xE9"));
    EXPECT_FALSE(NamesEqualNoCase("abc", "abcd"));
    EXPECT_FALSE(NamesEqualNoCase("[", "{"));  // 0x5B and 0x7B differ by 32 but are not letters
}

TEST(NamedItem, CopiesNameAndLeavesDataAlone)
{
    char name[] = "meta";
    int value = 7;
    CHashDataItem item(name, &value);
    // Changing the array afterwards shows that the item holds its own copy of the name; the data
    // pointer is kept as given.
    name[0] = 'X';
    EXPECT_STREQ(item.name, "meta");
    EXPECT_EQ(item.GetData(), &value);
    EXPECT_EQ(item.next, nullptr);
    EXPECT_EQ(item.prev, nullptr);
    CHashDataItem unnamed;
    EXPECT_EQ(unnamed.name, nullptr);
    EXPECT_EQ(unnamed.GetData(), nullptr);
}

TEST(NameHash, FoldsNamesAndFindsInAnyCase)
{
    CNameHash hash(1024);
    auto* item = new CNamedItem("Subject", nullptr);
    hash.Add(item);
    // Add folds the name inside the caller's item, so the original spelling is gone afterwards.
    EXPECT_STREQ(item->name, "subject");
    for (const char* query : {"SUBJECT", "subject", "Subject", "sUbJeCt"})
        EXPECT_EQ(hash.Find(query), item) << query;
    EXPECT_EQ(hash.Find("Subjec"), nullptr);
    EXPECT_EQ(hash.Find(nullptr), nullptr);
}

TEST(NameHash, EmptyAndNullNames)
{
    int live = 0;
    CNameHash hash(8);
    // An empty name is indexed, as ForEach and Remove show below, but Find returns null for it. A
    // null result from Find therefore does not prove that no empty name is present.
    auto* empty = new TrackedItem<CNamedItem>("", &live);
    EXPECT_EQ(hash.Add(empty), 0);
    EXPECT_EQ(hash.Find(""), nullptr);

    // Not indexed, so not taken over either.
    TrackedItem<CNamedItem> unnamed(nullptr, &live);
    // The 0 returned here does not tell refusal from success: the empty name above was taken and
    // gave 0 as well.
    EXPECT_EQ(hash.Add(&unnamed), 0);
    int indexed = 0;
    hash.ForEach([&](CNamedItem*) { ++indexed; });
    EXPECT_EQ(indexed, 1);
    EXPECT_EQ(hash.Remove(nullptr), nullptr);
    EXPECT_EQ(hash.Remove(""), empty);
    delete empty;
    // What still counts is the unnamed item on the stack, which the index never took over.
    EXPECT_EQ(live, 1);
}

TEST(NameHash, DuplicatesFindLatestRemoveEarliest)
{
    CNameHash hash(4);
    auto* first = new CNamedItem("a", nullptr);
    auto* second = new CNamedItem("A", nullptr);
    EXPECT_EQ(hash.Add(first), 0);
    // Folded, A is the same name as the a already indexed, and Add returns 1 instead of 0.
    EXPECT_EQ(hash.Add(second), 1);
    EXPECT_EQ(hash.Find("a"), second);
    CNamedItem* removed = hash.Remove("a");
    EXPECT_EQ(removed, first);
    EXPECT_EQ(hash.Find("a"), second);
    // The removed item belongs to the test again, while the second one is deleted together with
    // the index.
    delete removed;
}

TEST(NameHash, CollidingNamesShareOneBucket)
{
    // With a single bucket all five names share one chain, so lookups depend on comparing names,
    // and taking gamma out of the middle must keep both sides joined.
    CNameHash hash(1);
    const char* names[] = {"alpha", "beta", "gamma", "delta", "epsilon"};
    for (const char* n : names)
        hash.Add(new CNamedItem(n, nullptr));
    for (const char* n : names)
        ASSERT_NE(hash.Find(n), nullptr) << n;
    delete hash.Remove("gamma");
    EXPECT_EQ(hash.Find("gamma"), nullptr);
    std::vector<std::string> order;
    hash.ForEach([&](CNamedItem* item) { order.push_back(item->name); });
    EXPECT_EQ(order, (std::vector<std::string>{"alpha", "beta", "delta", "epsilon"}));
}

TEST(NameHash, KeptCaseChoosesBucketByExactCase)
{
    // "Subject" and "SUBJECT" fall into different buckets of 1024 when case
    // is kept, and into the same bucket when there is only one.
    struct Case {
        uint32_t buckets;
        bool foundUpper;
    };
    for (const Case& c : {Case{1024, false}, Case{1, true}}) {
        CNameHash hash(c.buckets);
        // Set before the first Add, because that is when the name is folded or kept.
        hash.keepCase = 1;
        auto* item = new CNamedItem("Subject", nullptr);
        hash.Add(item);
        EXPECT_STREQ(item->name, "Subject");
        EXPECT_EQ(hash.Find("Subject"), item);
        // With one bucket SUBJECT still finds Subject: the comparison inside a bucket ignores case
        // even when the choice of bucket does not.
        EXPECT_EQ(hash.Find("SUBJECT") == item, c.foundUpper) << c.buckets;
    }
}

TEST(NameHash, OwnsWhatItIndexes)
{
    int live = 0;
    std::vector<CNamedItem*> kept;
    {
        CNameHash hash(16);
        for (const char* n : {"one", "two", "three"})
            hash.Add(new TrackedItem<CNamedItem>(n, &live));
        // The pointers are saved first because RemoveAll empties the index without deleting
        // anything.
        hash.ForEach([&](CNamedItem* item) { kept.push_back(item); });
        hash.RemoveAll();
        EXPECT_EQ(hash.Find("one"), nullptr);
        EXPECT_EQ(live, 3);
        for (const char* n : {"four", "five"})
            hash.Add(new TrackedItem<CNamedItem>(n, &live));
        hash.DeleteAll();
        // Items four and five are gone; the 3 still alive are those saved in kept.
        EXPECT_EQ(live, 3);
        // Stays in the index so that the destructor has to delete it, bringing the count back to
        // 3.
        hash.Add(new TrackedItem<CNamedItem>("six", &live));
    }
    EXPECT_EQ(live, 3);
    for (CNamedItem* item : kept)
        delete item;
    EXPECT_EQ(live, 0);
}

TEST(NamedList, KeepsOrderAndFindsByName)
{
    CNamedList list(8);
    int value = 1;
    CHashItem* subject = list.Add("Subject", &value);
    list.Add("From", nullptr);
    list.Add("To", nullptr);
    auto* front = new CHashDataItem("Received", nullptr);
    // Added last but placed at the head. The list now owns the item, so the test does not delete
    // it.
    list.AddFirst(front);
    EXPECT_EQ(Walk(list), (std::vector<std::string>{"received", "subject", "from", "to"}));
    EXPECT_EQ(WalkBack(list), (std::vector<std::string>{"to", "from", "subject", "received"}));
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list.Find("SUBJECT"), subject);
    EXPECT_EQ(list.Find("subject")->GetData(), &value);
    EXPECT_EQ(list.GetHead(), front);
    EXPECT_STREQ(list.GetTail()->name, "to");
}

TEST(NamedList, RemoveUnlinksFromAnyPosition)
{
    struct Case {
        const char* removed;
        std::vector<std::string> left;
    };
    // Covers the head, a middle item, the tail and a name that is not in the list.
    const Case cases[] = {
        {"a", {"b", "c", "d"}},
        {"b", {"a", "c", "d"}},
        {"d", {"a", "b", "c"}},
        {"x", {"a", "b", "c", "d"}},
    };
    for (const Case& c : cases) {
        CNamedList list(2);
        for (const char* n : {"a", "b", "c", "d"})
            list.Add(n, nullptr);
        CHashItem* item = list.Remove(c.removed);
        bool exists = std::strcmp(c.removed, "x") != 0;
        EXPECT_EQ(item != nullptr, exists) << c.removed;
        if (item) {
            // Both links are cleared, so an item that has been handed back no longer points into
            // the list.
            EXPECT_EQ(item->next, nullptr);
            EXPECT_EQ(item->prev, nullptr);
            delete item;
        }
        EXPECT_EQ(Walk(list), c.left) << c.removed;
        std::vector<std::string> back(c.left.rbegin(), c.left.rend());
        EXPECT_EQ(WalkBack(list), back) << c.removed;
        EXPECT_EQ(list.GetCount(), static_cast<int32_t>(c.left.size()));
        EXPECT_EQ(list.Find(c.removed), nullptr);
    }
}

TEST(NamedList, DuplicatesFindLatestRemoveEarliest)
{
    CNamedList list(4);
    CHashItem* first = list.Add("a", nullptr);
    CHashItem* second = list.Add("a", nullptr);
    EXPECT_EQ(list.Find("a"), second);
    CHashItem* removed = list.Remove("a");
    EXPECT_EQ(removed, first);
    EXPECT_EQ(list.Find("a"), second);
    EXPECT_EQ(Walk(list), (std::vector<std::string>{"a"}));
    delete removed;
    // Ignores case like the other lookups and frees the item, leaving the test nothing to delete.
    list.RemoveAndDelete("A");
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.GetTail(), nullptr);
}

TEST(NamedList, IndexAndLinkFlags)
{
    int live = 0;
    auto* linkedOnly = new NamedItem("hidden", &live);
    auto* indexedOnly = new NamedItem("loose", &live);
    auto* unnamed = new NamedItem(nullptr, &live);
    {
        CNamedList list(16);
        // The two flags stand for indexing and linking, in that order: 0, 1 links without
        // indexing, and 1, 0 indexes without linking.
        list.AddLast(linkedOnly, 0, 1);
        list.AddLast(indexedOnly, 1, 0);
        list.AddLast(unnamed);
        // The count covers all three added items, although the chain holds only two.
        EXPECT_EQ(list.GetCount(), 3);
        EXPECT_EQ(list.Find("hidden"), nullptr);
        EXPECT_EQ(list.Find("loose"), indexedOnly);
        EXPECT_EQ(Walk(list), (std::vector<std::string>{"hidden", "(null)"}));

        // Only the linked items belong to the list.
        list.DeleteAll();
        // The two linked items were deleted. The loose one survives but has left the index, so the
        // list holds no pointer to it any more.
        EXPECT_EQ(live, 1);
        EXPECT_EQ(list.Find("loose"), nullptr);
        EXPECT_EQ(list.GetCount(), 0);
    }
    EXPECT_EQ(live, 1);
    // Neither DeleteAll nor the destructor frees an item that was only indexed, so the test must.
    delete indexedOnly;
}

TEST(NamedList, AddingTheSameItemAgainChangesNothing)
{
    int live = 0;
    CNamedList list(4);
    std::vector<NamedItem*> items;
    for (const char* n : {"a", "b", "c"}) {
        items.push_back(new NamedItem(n, &live));
        list.AddLast(items.back());
    }
    // Each item is already linked, so neither call may move it to an end or raise the count.
    for (NamedItem* again : items) {
        list.AddLast(again);
        list.AddFirst(again);
    }
    EXPECT_EQ(Walk(list), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(list.GetCount(), 3);

    // Removing b must leave nothing in the index that still points at it.
    delete list.Remove("b");
    EXPECT_EQ(list.Find("b"), nullptr);
    list.DeleteAll();
    EXPECT_EQ(live, 0);
}

TEST(NamedList, RemoveAllHandsItemsBackAndStartsAfresh)
{
    int live = 0;
    CNamedList list(4);
    // Clearing a list that was never filled is allowed and leaves both ends null.
    list.RemoveAll();
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.GetTail(), nullptr);

    auto* a = new NamedItem("a", &live);
    auto* b = new NamedItem("b", &live);
    list.AddLast(a);
    list.AddLast(b);
    list.RemoveAll();
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.Find("a"), nullptr);
    // These two pointers joined a and b. They must be null again before the items can be added in
    // the opposite order.
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(b->prev, nullptr);

    list.AddLast(b);
    list.AddLast(a);
    EXPECT_EQ(Walk(list), (std::vector<std::string>{"b", "a"}));
    // Takes the items out before the deletes below; otherwise the list's destructor would delete
    // them a second time.
    list.RemoveAll();
    delete a;
    delete b;
    EXPECT_EQ(live, 0);
}

TEST(NamedList, DestructorDeletesTheChain)
{
    int live = 0;
    {
        CNamedList list(1);
        for (const char* n : {"x", "y", "z"})
            list.AddLast(new NamedItem(n, &live));
        // Without a name this item is in no bucket, so the destructor can reach it only by walking
        // the chain.
        list.AddFirst(new NamedItem(nullptr, &live));
        EXPECT_EQ(live, 4);
    }
    EXPECT_EQ(live, 0);
}

TEST(NamedList, MemoryUsed)
{
    CNamedList list(1024);
    int nameBytes = 0;
    for (int i = 0; i < 10; ++i) {
        // Runs from item0 to item63, so lengths of 5 and 6 are mixed and the sum must use each
        // name's real length.
        std::string name = "item" + std::to_string(i * 7);
        nameBytes += static_cast<int>(name.size());
        list.Add(name.c_str(), nullptr);
    }
    list.Add(nullptr, nullptr);  // linked but not in the buckets
    // A base of 32, 28 for each bucket, and 25 plus the name's length for each of the ten named
    // items: 32 + 28672 + 250 + 58 = 29012. The unnamed item adds nothing.
    EXPECT_EQ(list.MemoryUsed(), 32 + 28 * 1024 + 10 * 25 + nameBytes);
}

TEST(NamedList, SelfTestPasses)
{
    EXPECT_EQ(NamedListSelfTest(), 0);
}

}  // namespace
