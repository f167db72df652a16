/*
 * Pins down a growable array of object pointers: when it grows, how stores, inserts and removals
 * move its slots, and who deletes the objects. Items count their destruction in a shared counter
 * that the fixture resets before each test, so ownership can be checked as a number. Removing a
 * pointer or destroying the list leaves the object alive; DeleteAll is what frees objects, so a
 * list that owns items has to call it before it goes out of scope.
 */
#include "foundation/containers/extendible_list.h"

#include <gtest/gtest.h>

#include <climits>
#include <utility>
#include <vector>

namespace {

int destroyed = 0;

struct Item {
    explicit Item(int value) : value(value) {}
    // Virtual so that a delete through Item* also runs DerivedItem's destructor.
    virtual ~Item() { ++destroyed; }
    int value;
};

struct DerivedItem : Item {
    explicit DerivedItem(int value, int* derivedDestroyed) : Item(value), derivedDestroyed(derivedDestroyed) {}
    ~DerivedItem() override { ++*derivedDestroyed; }
    int* derivedDestroyed;
};

using ItemList = CExtendibleList<Item>;

// Null slots show up as -1, which is unambiguous because the tests store no negative values.
std::vector<int> Values(const ItemList& list)
{
    std::vector<int> values;
    for (int32_t i = 0; i < list.count; ++i)
        values.push_back(list.items[i] ? list.items[i]->value : -1);
    return values;
}

class ExtendibleListTest : public ::testing::Test {
protected:
    void SetUp() override { destroyed = 0; }
    // Frees what a test left in the list. A test that deletes an item itself must first take it
    // out or overwrite its slot, or it would be deleted twice.
    void TearDown() override { list.DeleteAll(); }
    void Fill(int n)
    {
        for (int i = 0; i < n; ++i)
            list.SetAt(-1, new Item(i));
    }
    ItemList list;
};

// An append grows the array once its index comes within four of the capacity: index 8 at capacity
// 12 gives 12 + 12 + 8 = 32. The doubling part is capped at 2048, so 2552 becomes 2552 + 2048 + 8
// = 4608.
TEST_F(ExtendibleListTest, CapacityGrowsByItselfPlusEightUpTo2048)
{
    EXPECT_EQ(list.capacity, 2);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.sorted, 0);

    // (append number, capacity after it) at every growth
    std::vector<std::pair<int, int>> growths;
    int32_t last = list.capacity;
    for (int n = 1; n <= 7000; ++n) {
        // Null pointers are enough here, as only the array's size matters, and they leave nothing
        // to delete.
        ASSERT_EQ(list.SetAt(-1, nullptr), n - 1);
        if (list.capacity != last) {
            growths.emplace_back(n, list.capacity);
            last = list.capacity;
        }
    }
    std::vector<std::pair<int, int>> expected = {
        {1, 12},     {9, 32},     {29, 72},     {69, 152},    {149, 312},
        {309, 632},  {629, 1272}, {1269, 2552}, {2549, 4608}, {4605, 6664}, {6661, 8720}};
    EXPECT_EQ(growths, expected);
}

// Starting from capacity 2, index 10 fits the ordinary growth to 12, while index 100 does not, so
// the capacity becomes exactly 101. Of the negative indexes, -1 means append and -2 is refused.
TEST_F(ExtendibleListTest, SetAtStoresAppendsAndFillsGaps)
{
    struct Case {
        const char* name;
        int initial;  // items 0..initial-1 before the store
        int32_t index;
        int32_t result;
        int32_t count;
        int32_t capacity;
        std::vector<int> values;  // -1 for a null slot
    } cases[] = {
        {"append with -1", 3, -1, 3, 4, 12, {0, 1, 2, 9}},
        {"append at count", 3, 3, 3, 4, 12, {0, 1, 2, 9}},
        {"overwrite first", 3, 0, 0, 3, 12, {9, 1, 2}},
        {"beyond the end", 0, 10, 10, 11, 12, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 9}},
        {"far beyond the end", 0, 100, 100, 101, 101, {}},
        {"negative index", 3, -2, -1, 3, 12, {0, 1, 2}},
        {"index past int range", 3, INT32_MAX, -1, 3, 12, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        ItemList list;
        // Keeps the pointers so that the one overwritten at index 0 can still be deleted after the
        // list has lost it.
        std::vector<Item*> originals;
        for (int i = 0; i < c.initial; ++i) {
            originals.push_back(new Item(i));
            list.SetAt(-1, originals.back());
        }
        Item* item = new Item(9);
        // Set by hand to show that a successful store clears the mark and a refused one leaves it
        // alone.
        list.sorted = 1;
        EXPECT_EQ(list.SetAt(c.index, item), c.result) << c.name;
        EXPECT_EQ(list.count, c.count) << c.name;
        EXPECT_EQ(list.capacity, c.capacity) << c.name;
        EXPECT_EQ(list.sorted, c.result < 0 ? 1 : 0) << c.name;
        // An empty expectation means that the contents are not compared; the far case would need
        // 101 entries.
        if (!c.values.empty()) {
            EXPECT_EQ(Values(list), c.values) << c.name;
        }
        // A refused store does not take the item over, so DeleteAll would not reach it.
        if (c.result < 0)
            delete item;
        if (c.index == 0 && c.result == 0)
            delete originals[0];  // overwritten: still the caller's
        list.DeleteAll();
    }
}

TEST_F(ExtendibleListTest, OverwriteLeavesTheOldObjectToTheCaller)
{
    Fill(3);
    // Fetched before the overwrite, since afterwards the list holds no pointer to it.
    Item* old = list.GetAt(0);
    EXPECT_EQ(list.SetAt(0, new Item(7)), 0);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(old->value, 0);
    delete old;
    EXPECT_EQ(Values(list), (std::vector<int>{7, 1, 2}));
}

TEST_F(ExtendibleListTest, InsertAtMovesLaterPointersUp)
{
    Fill(3);
    EXPECT_EQ(list.InsertAt(0, new Item(10)), 0);
    EXPECT_EQ(Values(list), (std::vector<int>{10, 0, 1, 2}));
    EXPECT_EQ(list.InsertAt(2, new Item(11)), 2);
    EXPECT_EQ(Values(list), (std::vector<int>{10, 0, 11, 1, 2}));
    EXPECT_EQ(list.InsertAt(-1, new Item(12)), 5);
    // The count is 6 at this point, so inserting at 8 fills slots 6 and 7 with null.
    EXPECT_EQ(list.InsertAt(8, new Item(13)), 8);
    EXPECT_EQ(Values(list), (std::vector<int>{10, 0, 11, 1, 2, 12, -1, -1, 13}));

    // Inserting at the front across several growths keeps every pointer.
    ItemList front;
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(front.InsertAt(0, new Item(i)), 0);
    // Each insert pushed the earlier items up by one, so the last value, 299, stands at index 0
    // and the first, 0, at index 299.
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(front.GetAt(i)->value, 299 - i);
    front.DeleteAll();
}

TEST_F(ExtendibleListTest, ReadsAndRemovalsOutsideTheRangeGiveNothing)
{
    Fill(3);
    // Index 3 equals the count and is already outside. Here -1 is just another bad index, unlike
    // in SetAt and InsertAt, where it appends.
    for (int32_t index : {-1, 3, 4, INT32_MAX, INT32_MIN}) {
        EXPECT_EQ(list.GetAt(index), nullptr) << index;
        EXPECT_EQ(list.RemoveAt(index), nullptr) << index;
        list.RemoveSlot(index);
        EXPECT_EQ(list.count, 3) << index;
    }

    Item* middle = list.RemoveAt(1);
    ASSERT_NE(middle, nullptr);
    EXPECT_EQ(middle->value, 1);
    EXPECT_EQ(Values(list), (std::vector<int>{0, 2}));
    delete middle;

    // RemoveSlot returns nothing and does not delete, so the pointer has to be saved first.
    Item* first = list.GetAt(0);
    list.RemoveSlot(0);
    EXPECT_EQ(Values(list), (std::vector<int>{2}));
    delete first;
    EXPECT_EQ(destroyed, 2);
}

TEST_F(ExtendibleListTest, DeleteAllUsesVirtualDestructorsAndKeepsTheArray)
{
    int derivedDestroyed = 0;
    list.SetAt(-1, new Item(0));
    list.SetAt(-1, new DerivedItem(1, &derivedDestroyed));
    list.SetAt(4, new DerivedItem(4, &derivedDestroyed));  // slots 2 and 3 null
    int32_t capacity = list.capacity;
    Item** array = list.items;

    list.DeleteAll();
    // Five slots held three objects, two of them derived; the null slots add nothing to the
    // counter.
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(derivedDestroyed, 2);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.capacity, capacity);
    EXPECT_EQ(list.items, array);
    // The old slots may be read although the count is 0, because the array was kept. They must be
    // null so that no pointer to a deleted item remains.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(array[i], nullptr);

    EXPECT_EQ(list.SetAt(-1, new Item(5)), 0);
}

TEST_F(ExtendibleListTest, RemoveAllAndTheDestructorLeaveObjectsAlone)
{
    // These live on the stack, so the list must not delete them; the counter stays 0 until the
    // test ends.
    Item a(1), b(2);
    {
        ItemList borrowed;
        borrowed.SetAt(-1, &a);
        borrowed.SetAt(-1, &b);
        EXPECT_EQ(borrowed.RemoveAll(), 0);
        EXPECT_EQ(borrowed.count, 0);
        EXPECT_EQ(borrowed.items[0], nullptr);
        EXPECT_EQ(borrowed.items[1], nullptr);
        borrowed.SetAt(-1, &a);
    }  // frees only the array
    {
        auto* derived = new CExtendibleList<Item>;
        derived->SetAt(-1, &b);
        delete derived;
    }
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(a.value + b.value, 3);
}

int compareCalls = 0;

// Receives pointers to the array's slots, as with qsort, hence the Item* const* casts. Both items
// are dereferenced, so a list sorted with this must hold no null slots.
int CompareValues(const void* a, const void* b)
{
    ++compareCalls;
    const Item* x = *static_cast<Item* const*>(a);
    const Item* y = *static_cast<Item* const*>(b);
    return x->value - y->value;
}

// The context is whatever was passed to Sort: 1 sorts upwards, and -1 turns the sign of the
// difference and so the order.
int CompareValuesDescendingIf(void* context, const void* a, const void* b)
{
    ++compareCalls;
    int direction = *static_cast<int*>(context);
    const Item* x = *static_cast<Item* const*>(a);
    const Item* y = *static_cast<Item* const*>(b);
    return direction * (x->value - y->value);
}

TEST_F(ExtendibleListTest, SortRunsOnceUntilTheListChanges)
{
    for (int v : {5, 3, 9, 1, 7})
        list.SetAt(-1, new Item(v));
    list.compare = CompareValues;
    compareCalls = 0;
    EXPECT_EQ(list.Sort(), 0);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 3, 5, 7, 9}));
    EXPECT_EQ(list.sorted, 1);
    int calls = compareCalls;
    EXPECT_GT(calls, 0);

    // The list is still marked as sorted, so this call must not make a single comparison.
    list.Sort();
    EXPECT_EQ(compareCalls, calls);

    // Replacing the smallest item, 1, by 8 clears the mark, and the next Sort has to work again.
    Item* replaced = list.GetAt(0);
    list.SetAt(0, new Item(8));
    delete replaced;
    EXPECT_EQ(list.sorted, 0);
    list.Sort();
    EXPECT_GT(compareCalls, calls);
    EXPECT_EQ(Values(list), (std::vector<int>{3, 5, 7, 8, 9}));
}

TEST_F(ExtendibleListTest, SortChoosesBetweenPlainAndContextComparison)
{
    for (int v : {2, 4, 1, 3})
        list.SetAt(-1, new Item(v));

    int descending = -1;
    list.contextCompare = CompareValuesDescendingIf;
    list.Sort(&descending);
    EXPECT_EQ(Values(list), (std::vector<int>{4, 3, 2, 1}));

    // The plain comparison wins when both are set.
    list.compare = CompareValues;
    // The insert also clears the mark left by the Sort above; otherwise the next Sort would do
    // nothing and the choice of comparison would not be tested.
    list.InsertAt(0, new Item(0));
    list.Sort(&descending);
    EXPECT_EQ(Values(list), (std::vector<int>{0, 1, 2, 3, 4}));

    // Without any comparison the order stays and the list is still marked.
    ItemList plain;
    plain.SetAt(-1, new Item(2));
    plain.SetAt(-1, new Item(1));
    EXPECT_EQ(plain.Sort(), 0);
    EXPECT_EQ(plain.sorted, 1);
    EXPECT_EQ(Values(plain), (std::vector<int>{2, 1}));
    plain.DeleteAll();
}

}  // namespace
