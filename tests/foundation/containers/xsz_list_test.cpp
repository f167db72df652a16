/*
 * Exercises CXSZList, a list of C strings, next to its byte-string relative CSZList. Most tests
 * load a list through Fill, run one operation and compare Items(list), where a null slot reads as
 * "<null>". CRecordingXList overrides SetAt to log what is stored, so a test can also show that an
 * operation reaches the store through the virtual call. Several tests pass a pointer to a pointer;
 * the list then takes the object over and leaves the caller's pointer null.
 */
#include "foundation/containers/xsz_list.h"

#include "foundation/text/mb_text.h"
#include "foundation/text/sz_buf.h"
#include "foundation/containers/sz_list.h"
#include "tests/foundation/list_items.h"
#include "tests/support/foundation/binstr_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

// The items, with "<null>" for a null slot.
void Fill(CSZListBase& list, const std::vector<const char*>& texts)
{
    for (const char* text : texts)
        list.AddCopy(text);
}

// Records every string stored into it, to show which operations reach the
// store through the virtual SetAt.
class CRecordingXList : public CXSZList {
public:
    // Texts in the order they were stored, including those stored by Fill.
    Texts stored;

    int32_t SetAt(int32_t index, char** text) override
    {
        // Recorded before the base call, so the log does not depend on what the base does with the
        // caller's pointer.
        stored.push_back(*text ? *text : "<null>");
        return CXSZList::SetAt(index, text);
    }
};

TEST(XSZList, FindNeverFindsAnEmptyText)
{
    CXSZList list;
    // The empty text sits at index 0, so the -1 below comes from the search refusing empty texts
    // and not from a missing item.
    Fill(list, {"", "a"});
    EXPECT_EQ(list.Find("", MbsCompare), -1);
    EXPECT_EQ(list.Find(nullptr, MbsCompare), -1);
    EXPECT_EQ(list.Find("A", MbsCompareNoCase), 1);

    // So AddUnique appends an empty text every time, while CSZList adds it once.
    EXPECT_EQ(list.AddUnique("", MbsCompare), 2);
    EXPECT_EQ(list.AddUnique("", MbsCompare), 3);
    EXPECT_EQ(list.count, 4);
    CSZList bytes;
    // CSZList's AddUnique answers whether it added the text, whereas CXSZList's gives an index.
    EXPECT_TRUE(bytes.AddUnique("", MbsCompare));
    EXPECT_FALSE(bytes.AddUnique("", MbsCompare));
    EXPECT_EQ(bytes.count, 1);
}

TEST(XSZList, AddUniqueReturnsTheIndexOfTheEqualItem)
{
    CXSZList list;
    Fill(list, {"one", "Two"});
    // The comparison passed in decides what counts as equal: ignoring case, "two" is found at
    // index 1, while the exact comparison misses "Two" and appends at index 2.
    EXPECT_EQ(list.AddUnique("two", MbsCompareNoCase), 1);
    EXPECT_EQ(list.AddUnique("two", MbsCompare), 2);
    EXPECT_EQ(list.AddUnique("ONE", MbsCompareNoCase), 0);
    EXPECT_EQ(Items(list), (Texts{"one", "Two", "two"}));

    // A heap copy, because AddUniqueTake takes ownership even when the text is already present.
    char* taken = strdup("ONE");
    list.AddUniqueTake(&taken, MbsCompareNoCase);  // present: freed
    EXPECT_EQ(taken, nullptr);
    EXPECT_EQ(list.count, 3);
}

TEST(XSZList, BufferCopies)
{
    CRecordingXList list;
    // The explicit length 5 keeps the bytes after the NUL in the buffer; the copy still ends at
    // "ab".
    CSZBuf withNul(5u, "ab\0cd");
    EXPECT_EQ(list.AddBufCopy(withNul), 0);  // up to the first NUL
    EXPECT_EQ(list.AddBufCopy(CSZBuf()), 1);  // no data: a null item
    EXPECT_EQ(Items(list), (Texts{"ab", "<null>"}));

    EXPECT_EQ(list.AddUniqueBuf("AB", MbsCompareNoCase), 0);
    EXPECT_EQ(list.AddUniqueBuf("cd", MbsCompareNoCase), 2);
    // An empty text is appended at index 3 as a real empty string, distinct from the null item at
    // index 1.
    EXPECT_EQ(list.AddUniqueBuf("", MbsCompare), 3);
    EXPECT_EQ(Items(list), (Texts{"ab", "<null>", "cd", ""}));
    // Four stores for five calls: "AB" matched "ab" at index 0, so nothing was stored for it.
    EXPECT_EQ(list.stored, (Texts{"ab", "<null>", "cd", ""}));
}

TEST(XSZList, JoinIntoABuffer)
{
    struct Case {
        std::vector<const char*> items;
        int leading, trailing;
        const char* expected;
    };
    // An empty list writes no separator even with leading and trailing both set. A null item adds
    // no text but keeps its place, which gives the doubled comma in "a,,c,".
    const Case cases[] = {
        {{}, 1, 1, ""},
        {{"a"}, 1, 1, ",a,"},
        {{"a", "b", "c"}, 0, 0, "a,b,c"},
        {{"a", nullptr, "c"}, 0, 1, "a,,c,"},
    };
    for (const auto& c : cases) {
        CXSZList list;
        Fill(list, c.items);
        // Starts with text in it, to show that Join appends to the buffer and does not replace its
        // content.
        CSZBuf out("pre:");
        list.Join(out, ",", c.leading, c.trailing);
        EXPECT_EQ(Text(out), std::string("pre:") + c.expected);
    }
}

TEST(XSZList, SortUniqueAndCompareUseTheFamilyOrder)
{
    CXSZList list;
    Fill(list, {"b", "a", "b", "B", "_x"});
    // With 1 the order is by byte value, B (0x42), _ (0x5F), a (0x61), b (0x62), and one of the
    // two "b" items is dropped.
    list.Unique(1);
    EXPECT_EQ(Items(list), (Texts{"B", "_x", "a", "b"}));
    // With 0 case is folded to lower case: "_" (0x5F) comes before "a" (0x61). Folding to upper
    // case would put it after "A" (0x41).
    list.Sort(0);
    EXPECT_EQ(Items(list), (Texts{"_x", "a", "B", "b"}));
    list.Unique(0);  // differs only in case: both stay
    EXPECT_EQ(list.count, 4);

    // Only ASCII letters fold.
    CXSZList accented;
    // The two bytes are the lower and upper case of one letter in Latin-1. If they folded, the
    // lists would compare equal and give 0.
    Fill(accented, {"\xe9", "\xc9"});
    CXSZList other;
    Fill(other, {"\xc9", "\xc9"});
    EXPECT_EQ(accented.Compare(&other), 1);

    CXSZList left;
    Fill(left, {"A", "b"});
    CXSZList right;
    Fill(right, {"B", "a"});
    // Compare sorts both lists in place, ignoring case, before it matches them: right changes from
    // B, a to a, B. A caller that needs its own order must copy the list first.
    EXPECT_EQ(left.Compare(&right), 0);
    EXPECT_EQ(Items(left), (Texts{"A", "b"}));
    EXPECT_EQ(Items(right), (Texts{"a", "B"}));
    EXPECT_EQ(left.Compare(nullptr), 1);

    char* value = nullptr;
    CXSZList keys;
    Fill(keys, {"names:x", "name", "Name:v"});
    // The whole key must match, ignoring case: "names:x" has a longer key, "name" has no
    // separator, and "Name:v" at index 2 fits. The value starts just after the separator.
    EXPECT_EQ(keys.FindKeyValue(4, "name", &value, ':'), 2);
    EXPECT_STREQ(value, "v");
}

TEST(XSZList, TypedListOperations)
{
    CRecordingXList list;
    Fill(list, {"1"});
    auto* other = new CXSZList;
    Fill(*other, {"2", "3"});
    list.TakeAll(&other);  // other is deleted (ASan checks)
    EXPECT_EQ(other, nullptr);
    CXSZList* self = &list;
    // Taking from itself must neither delete the list nor double its items.
    list.TakeAll(&self);
    list.TakeAll(nullptr);
    EXPECT_EQ(Items(list), (Texts{"1", "2", "3"}));

    // Appending a list to itself has to stop at the count it started with, here 3, or it would
    // chase its own growing end.
    list.AppendCopies(&list);
    EXPECT_EQ(Items(list), (Texts{"1", "2", "3", "1", "2", "3"}));
    list.AppendCopies(nullptr);
    // Six stores: one from Fill, two from TakeAll and three from AppendCopies, so the last two
    // both go through SetAt.
    EXPECT_EQ(list.stored, (Texts{"1", "2", "3", "1", "2", "3"}));

    CXSZList remove;
    Fill(remove, {"3", "1", "1", "1", "1"});
    // An entry in remove takes out at most one equal item: the single "3" leaves one of the two,
    // and the surplus "1" entries find nothing.
    list.RemoveStrings(&remove);
    EXPECT_EQ(Items(list), (Texts{"2", "2", "3"}));
    list.RemoveStrings(nullptr);
    EXPECT_EQ(list.count, 3);
}

TEST(XSZList, EmptyKeepsTheCapacity)
{
    CXSZList list(4);
    // The fifth item outgrows the four slots and the capacity doubles to 8.
    Fill(list, {"a", "b", "c", "d", "e"});
    EXPECT_EQ(list.capacity, 8);
    list.Empty();
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.capacity, 8);
    // Checks the slots past the old count as well, so no stale pointer is left in the kept array.
    for (int32_t i = 0; i < list.capacity; ++i)
        EXPECT_EQ(list.items[i], nullptr);

    // CSZList's Empty keeps as many slots as it had items.
    CSZList bytes(4);
    Fill(bytes, {"a", "b", "c", "d", "e"});
    bytes.Empty();
    EXPECT_EQ(bytes.capacity, 5);
}

TEST(XSZList, Constructors)
{
    const char* argv[] = {"prog", "-x", nullptr};
    // The count given is used as it stands, so the closing null of argv becomes a null item.
    CXSZList args(3, argv);
    EXPECT_EQ(Items(args), (Texts{"prog", "-x", "<null>"}));

    // The array and its texts are on the heap because the constructor takes them over, as the
    // nulled pointer shows.
    char** array = static_cast<char**>(malloc(2 * sizeof(char*)));
    array[0] = strdup("p");
    array[1] = strdup("q");
    CXSZList adopted(2, &array);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(Items(adopted), (Texts{"p", "q"}));

    auto* source = new CXSZList;
    Fill(*source, {"x", "y"});
    CXSZList copied(&source);  // source is deleted (ASan checks)
    EXPECT_EQ(source, nullptr);
    EXPECT_EQ(Items(copied), (Texts{"x", "y"}));
    // A pointer to a null list is accepted and gives an empty list.
    CXSZList* none = nullptr;
    CXSZList fromNull(&none);
    EXPECT_EQ(fromNull.count, 0);

    CSZListBase* base = new CXSZList(2);
    Fill(*base, {"freed through the base"});
    // Deleting through the base type relies on a virtual destructor in CSZListBase.
    delete base;
}

TEST(XSZList, CSZListCopiesFromTheTwin)
{
    CXSZList twin;
    Fill(twin, {"a", nullptr, "c"});
    CSZList list;
    Fill(list, {"first"});
    list.AppendCopies(&twin);
    EXPECT_EQ(Items(list), (Texts{"first", "a", "<null>", "c"}));
    // Different addresses show that the text was copied, so each list can free its own.
    EXPECT_NE(list.items[1], twin.items[0]);
    // The cast gives the null a type, so the CXSZList form of AppendCopies is the one called.
    list.AppendCopies(static_cast<const CXSZList*>(nullptr));
    EXPECT_EQ(list.count, 4);
}

}  // namespace
