#include "foundation/containers/sz_list.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/binstr.h"
#include "tests/foundation/list_items.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kNull = nullptr;

int Bytes(const char* a, const char* b)
{
    return std::strcmp(a, b);
}

int BytesN(const char* a, const char* b, size_t n)
{
    return std::strncmp(a, b, n);
}

// The items, with "<null>" for a null slot.
void Fill(CSZList& list, const std::vector<const char*>& texts)
{
    for (const char* text : texts)
        list.AddCopy(text);
}

// Every slot from count up to capacity must be null.
void ExpectTailNull(const CSZListBase& list)
{
    for (int32_t i = list.count; i < list.capacity; ++i)
        EXPECT_EQ(list.items[i], nullptr) << "slot " << i;
}

// Records every string that is stored into or removed from it.
class CRecordingList : public CSZList {
public:
    std::vector<std::string> stored;
    int removed = 0;
    int removeStringCalls = 0;

    int32_t SetAt(int32_t index, char** text) override
    {
        stored.push_back(*text ? *text : "<null>");
        return CSZList::SetAt(index, text);
    }
    char* RemoveAt(int32_t index) override
    {
        ++removed;
        return CSZList::RemoveAt(index);
    }
    int RemoveString(const char* text) override
    {
        ++removeStringCalls;
        return CSZList::RemoveString(text);
    }
};

TEST(SZList, AppendingDoublesTheCapacity)
{
    struct Sequence {
        int32_t initialCapacity;
        std::vector<int32_t> capacities;  // after each append
    } sequences[] = {
        {0, {2, 2, 4, 4, 8, 8, 8, 8, 16}},
        {1, {1, 3, 3, 6}},
    };
    for (const Sequence& c : sequences) {
        CSZList list(c.initialCapacity);
        std::vector<int32_t> capacities;
        for (size_t i = 0; i < c.capacities.size(); ++i) {
            EXPECT_EQ(list.AddCopy("x"), static_cast<int32_t>(i));
            capacities.push_back(list.capacity);
        }
        EXPECT_EQ(capacities, c.capacities) << "from " << c.initialCapacity;
        ExpectTailNull(list);
    }

    // A full list doubles, also past 64 slots.
    for (int32_t full : {64, 100}) {
        CSZList list(full);
        for (int32_t i = 0; i < full; ++i)
            list.AddCopy("x");
        EXPECT_EQ(list.capacity, full);
        list.AddCopy("y");
        EXPECT_EQ(list.capacity, 2 * full);
        ExpectTailNull(list);
    }
}

TEST(SZList, SetAtAdoptsReplacesAndGrowsPastTheEnd)
{
    CSZList list(10);
    Fill(list, {"a", "b", "c", "d", "e"});

    char* text = strdup("C");
    EXPECT_EQ(list.SetAt(2, &text), 2);  // the old "c" is freed (ASan checks)
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(list.count, 5);
    EXPECT_STREQ(list.items[2], "C");

    text = strdup("far");
    EXPECT_EQ(list.SetAt(100, &text), 100);
    EXPECT_EQ(list.capacity, 110);
    EXPECT_EQ(list.count, 101);
    for (int i = 5; i < 100; ++i)
        ASSERT_EQ(list.items[i], nullptr) << i;
    EXPECT_STREQ(list.items[100], "far");
    ExpectTailNull(list);

    // A negative index other than -1 stores nothing; the string is freed.
    text = strdup("bad");
    EXPECT_EQ(list.SetAt(-2, &text), -1);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(list.SetAtCopy(-7, "bad"), -1);
    EXPECT_EQ(list.count, 101);

    // Null texts make null items.
    EXPECT_EQ(list.AddCopy(nullptr), 101);
    EXPECT_EQ(list.SetAtCopy(0, nullptr), 0);
    EXPECT_EQ(list.items[0], nullptr);
    EXPECT_EQ(list.items[101], nullptr);

    // Storing a slot's own string again keeps it.
    char* same = list.items[1];
    EXPECT_EQ(list.SetAtRef(1, &same), 1);
    EXPECT_STREQ(list.items[1], "b");
}

TEST(SZList, EveryStoreGoesThroughTheVirtualSetAt)
{
    CRecordingList list;
    list.AddCopy("copy");
    list.SetAtCopy(-1, "set copy");
    char* text = strdup("add");
    list.Add(&text);
    text = strdup("ref");
    list.SetAtRef(-1, &text);
    list.AddUnique("unique", Bytes);
    list.AddUnique("unique", Bytes);
    text = strdup("take");
    list.AddUniqueTake(&text, Bytes);

    CSZList other;
    Fill(other, {"o1", "o2"});
    list.AppendCopies(&other);
    auto* taken = new CSZList;
    Fill(*taken, {"t1", kNull});
    CSZList* takenPointer = taken;
    list.TakeAll(&takenPointer);
    EXPECT_EQ(takenPointer, nullptr);

    std::vector<std::string> expected = {"copy", "set copy", "add", "ref", "unique",
                                         "take", "o1",       "o2",  "t1",  "<null>"};
    EXPECT_EQ(list.stored, expected);
    EXPECT_EQ(Items(list), expected);
    EXPECT_EQ(Items(other), (std::vector<std::string>{"o1", "o2"}));

    // Removals reach the virtual RemoveAt.
    EXPECT_EQ(list.RemoveString("ref"), 1);
    EXPECT_EQ(list.RemoveString("absent"), 0);
    list.DeleteAt(0);
    EXPECT_EQ(list.removed, 2);
}

TEST(SZList, OutOfRangeIndexesDoNothing)
{
    CSZList list(8);
    Fill(list, {"a", "b", "c"});
    for (int32_t index : {-1, 3, 7, 8, 1000}) {
        EXPECT_EQ(list.GetItem(index), nullptr) << index;
        EXPECT_EQ(list.Detach(index), nullptr) << index;
        EXPECT_EQ(list.RemoveAt(index), nullptr) << index;
        list.DeleteAt(index);
        EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "b", "c"})) << index;
    }
    list.SetTextAt(8, "x");
    list.SetTextAt(-1, "x");
    EXPECT_EQ(list.count, 3);
    ExpectTailNull(list);
}

TEST(SZList, DetachAndRemoveHandTheStringOut)
{
    CSZList list;
    Fill(list, {"a", "b", "c", "d"});
    char* detached = list.Detach(1);
    EXPECT_STREQ(detached, "b");
    std::free(detached);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "<null>", "c", "d"}));

    char* removed = list.RemoveAt(0);
    EXPECT_STREQ(removed, "a");
    std::free(removed);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"<null>", "c", "d"}));
    ExpectTailNull(list);

    list.DeleteAt(2);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"<null>", "c"}));
    ExpectTailNull(list);
}

TEST(SZList, SetTextAtReusesLongEnoughBlocks)
{
    CSZList list(6);
    Fill(list, {"hello", "hi"});

    char* block = list.items[0];
    list.SetTextAt(0, "help");
    EXPECT_EQ(list.items[0], block);
    EXPECT_STREQ(list.items[0], "help");

    list.SetTextAt(1, "a longer text");
    EXPECT_STREQ(list.items[1], "a longer text");

    // The text may come from the slot itself.
    list.SetTextAt(1, list.items[1] + 2);
    EXPECT_STREQ(list.items[1], "longer text");

    list.SetTextAt(4, "late");
    EXPECT_EQ(Items(list), (std::vector<std::string>{"help", "longer text", "<null>", "<null>", "late"}));

    list.SetTextAt(0, nullptr);
    EXPECT_EQ(list.items[0], nullptr);
    list.SetTextAt(0, "");
    EXPECT_STREQ(list.items[0], "");
    ExpectTailNull(list);
}

TEST(SZList, FindVariants)
{
    CSZList list;
    Fill(list, {"alpha", kNull, "Beta", "", "gamma ray", "beta"});

    struct Case {
        const char* text;
        SZCompare compare;
        int32_t expected;
    } finds[] = {
        {"beta", Bytes, 5},
        {"beta", AsciiCompareNoCase, 2},
        {"", Bytes, 3},
        {nullptr, Bytes, -1},
        {"delta", AsciiCompareNoCase, -1},
    };
    for (const Case& c : finds)
        EXPECT_EQ(list.Find(c.text, c.compare), c.expected) << (c.text ? c.text : "null");

    struct NCase {
        int32_t length;
        const char* text;
        SZCompareN compare;
        int32_t expected;
    } findNs[] = {
        {5, "gamma-rays", BytesN, 4},
        {3, "BET", BytesN, -1},
        {3, "BET", AsciiCompareNoCaseN, 2},
        {3, "", BytesN, -1},
        {3, nullptr, BytesN, -1},
        {-1, "alpha", BytesN, -1},
    };
    for (const NCase& c : findNs)
        EXPECT_EQ(list.FindN(c.length, c.text, c.compare), c.expected) << (c.text ? c.text : "null");
    EXPECT_EQ(list.FindStrN("gamma", BytesN), 4);
    EXPECT_EQ(list.FindStrN(nullptr, BytesN), -1);

    EXPECT_STREQ(list.GetValueAfter("Beta", Bytes), "");
    EXPECT_EQ(list.GetValueAfter("beta", Bytes), nullptr);  // the last item
    EXPECT_EQ(list.GetValueAfter("none", Bytes), nullptr);
}

TEST(SZList, FindKeyValue)
{
    CSZList list;
    Fill(list, {"name", kNull, "names:x", "ab", "Name:x", "host=mail", "Name:y"});

    struct Case {
        int32_t keyLength;
        const char* key;
        char separator;
        int32_t index;
        const char* value;
    } cases[] = {
        {4, "name", ':', 4, "x"},
        {4, "HOST", '=', 5, "mail"},
        {4, "host", ':', -1, nullptr},
        {0, "name", ':', -1, nullptr},
        {4, "", ':', -1, nullptr},
        {4, nullptr, ':', -1, nullptr},
        {4, "ab", ':', -1, nullptr},  // key shorter than its length, item shorter too
    };
    for (const Case& c : cases) {
        char* value = reinterpret_cast<char*>(1);
        EXPECT_EQ(list.FindKeyValue(c.keyLength, c.key, &value, c.separator), c.index) << c.key;
        if (c.value) {
            EXPECT_STREQ(value, c.value);
            EXPECT_EQ(value, list.items[c.index] + c.keyLength + 1);
        } else {
            EXPECT_EQ(value, nullptr);
        }
    }
}

TEST(SZList, AddUniqueAndAddUniqueTake)
{
    CSZList list;
    EXPECT_TRUE(list.AddUnique("", Bytes));
    EXPECT_FALSE(list.AddUnique("", Bytes));
    EXPECT_TRUE(list.AddUnique("Mail", Bytes));
    EXPECT_FALSE(list.AddUnique("MAIL", AsciiCompareNoCase));
    EXPECT_TRUE(list.AddUnique("MAIL", Bytes));

    char* text = strdup("mail");
    EXPECT_FALSE(list.AddUniqueTake(&text, AsciiCompareNoCase));  // freed
    EXPECT_EQ(text, nullptr);
    text = strdup("mail");
    EXPECT_TRUE(list.AddUniqueTake(&text, Bytes));
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"", "Mail", "MAIL", "mail"}));
}

TEST(SZList, SortOrders)
{
    CSZList list;
    Fill(list, {"b", "\xe9t\xe9", "B", "_x", "a", kNull, "A", "Z"});
    list.Sort(1);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"<null>", "A", "B", "Z", "_x", "a", "b", "\xe9t\xe9"}));

    // Letters fold to lower case, so '_' sorts before them; texts equal but
    // for case follow in byte order; only ASCII letters fold.
    list.Sort(0);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"<null>", "_x", "A", "a", "B", "b", "Z", "\xe9t\xe9"}));

    EXPECT_NE(AsciiCompareNoCase("\xc9", "\xe9"), 0);
    EXPECT_LT(AsciiCompareNoCaseN("abc", "ABD", 3), 0);
    EXPECT_EQ(AsciiCompareNoCaseN("abc", "ABD", 2), 0);
}

TEST(SZList, Unique)
{
    struct Case {
        int caseSensitive;
        std::vector<const char*> input;
        std::vector<std::string> expected;
    } cases[] = {
        {1, {"b", "a", "b"}, {"a", "b"}},
        {0, {"b", "B"}, {"B", "b"}},
        {1, {}, {}},
        {1, {"z"}, {"z"}},
        {0, {"x", "X", "x", "y", "X", "x"}, {"X", "x", "y"}},
        {1, {kNull, "a", kNull}, {"<null>", "a"}},
    };
    for (const Case& c : cases) {
        CSZList list;
        Fill(list, c.input);
        list.Unique(c.caseSensitive);
        EXPECT_EQ(Items(list), c.expected) << c.input.size() << " items, caseSensitive " << c.caseSensitive;
        ExpectTailNull(list);
    }
}

TEST(SZList, CompareIgnoresOrderAndCaseAndSortsBoth)
{
    CSZList a, b;
    Fill(a, {"A", "b"});
    Fill(b, {"B", "a"});
    EXPECT_EQ(a.Compare(&b), 0);
    EXPECT_EQ(Items(a), (std::vector<std::string>{"A", "b"}));
    EXPECT_EQ(Items(b), (std::vector<std::string>{"a", "B"}));

    CSZList shorter, different, withNull, withNull2;
    Fill(shorter, {"a"});
    Fill(different, {"a", "c"});
    Fill(withNull, {kNull, "a"});
    Fill(withNull2, {"a", kNull});
    EXPECT_EQ(a.Compare(nullptr), 1);
    EXPECT_EQ(a.Compare(&shorter), 1);
    EXPECT_EQ(a.Compare(&different), 1);
    EXPECT_EQ(a.Compare(&withNull), 1);
    EXPECT_EQ(withNull.Compare(&withNull2), 0);
}

TEST(SZList, Join)
{
    struct Case {
        std::vector<const char*> items;
        const char* separator;
        int leading;
        int trailing;
        const char* expected;
    } cases[] = {
        {{}, ",", 1, 1, ""},
        {{"a"}, ",", 1, 1, ",a,"},
        {{"a", "b", "c"}, ", ", 0, 0, "a, b, c"},
        {{"a", "b"}, "/", 1, 0, "/a/b"},
        {{"a", "b"}, "/", 0, 1, "a/b/"},
        {{"a", kNull, "c"}, ",", 0, 0, "a,,c"},
        {{"a", "b"}, nullptr, 1, 1, "ab"},
    };
    for (const Case& c : cases) {
        CSZList list;
        Fill(list, c.items);
        CStr out("=");
        list.Join(out, c.separator, c.leading, c.trailing);
        EXPECT_EQ(std::string(out.data, out.length), std::string("=") + c.expected);
    }
}

TEST(SZList, RemoveStringsStopsOnceEmpty)
{
    CRecordingList list;
    Fill(list, {"a", "b"});
    CSZList twice;
    Fill(twice, {"a", "b", "a", "b", "c"});
    list.RemoveStrings(&twice);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.removeStringCalls, 2);

    Fill(list, {"a", "b", "c"});
    CSZList some;
    Fill(some, {"c", "x", "a"});
    list.RemoveStrings(&some);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"b"}));
    list.RemoveStrings(nullptr);
    EXPECT_EQ(list.count, 1);

    Fill(list, {"d", "e"});
    list.RemoveStrings(&list);
    EXPECT_EQ(list.count, 0);
}

TEST(SZList, TakeAllAndAppendCopies)
{
    CSZList list;
    Fill(list, {"1"});
    auto* other = new CSZList;
    Fill(*other, {"2", "3"});
    list.TakeAll(&other);  // other is deleted (ASan checks)
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"1", "2", "3"}));

    CSZList* none = nullptr;
    list.TakeAll(&none);
    list.TakeAll(nullptr);
    CSZList* self = &list;
    list.TakeAll(&self);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"1", "2", "3"}));

    list.AppendCopies(&list);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"1", "2", "3", "1", "2", "3"}));
    EXPECT_NE(list.items[0], list.items[3]);
    list.AppendCopies(static_cast<const CSZList*>(nullptr));
    EXPECT_EQ(list.count, 6);
}

TEST(SZList, EmptyRemoveAllAndAttach)
{
    CSZList list(16);
    Fill(list, {"a", "b", "c"});
    list.Empty();
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.capacity, 3);
    ASSERT_NE(list.items, nullptr);
    ExpectTailNull(list);

    Fill(list, {"x"});
    list.RemoveAll();
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.capacity, 0);
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.AddCopy("again"), 0);

    char** array = static_cast<char**>(std::calloc(4, sizeof(char*)));
    array[0] = strdup("p");
    array[1] = strdup("q");
    list.Attach(2, 4, &array);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"p", "q"}));
    EXPECT_EQ(list.capacity, 4);
}

TEST(SZList, Constructors)
{
    const char* argv[] = {"quarn", "-debug", nullptr};
    CSZList arguments(2, argv);
    EXPECT_EQ(Items(arguments), (std::vector<std::string>{"quarn", "-debug"}));
    EXPECT_NE(arguments.items[0], argv[0]);

    char** array = static_cast<char**>(std::malloc(3 * sizeof(char*)));
    array[0] = strdup("x");
    array[1] = nullptr;
    array[2] = strdup("z");
    char* second = array[2];
    CSZList adopted(3, &array);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(Items(adopted), (std::vector<std::string>{"x", "<null>", "z"}));
    EXPECT_EQ(adopted.items[2], second);

    CSZList sized(6);
    EXPECT_EQ(sized.capacity, 6);
    EXPECT_EQ(sized.count, 0);
    ExpectTailNull(sized);

    CSZListBase* base = new CSZList(2, argv);
    delete base;  // the strings go with it (ASan checks)
}

TEST(SZList, NumbersAndLengths)
{
    CSZList list;
    Fill(list, {"12", "-3", kNull, "7x", "abc"});
    int* values = list.ToIntArray();
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(std::vector<int>(values, values + 5), (std::vector<int>{12, -3, 0, 7, 0}));
    std::free(values);

    EXPECT_EQ(list.GetShortestLength(), 0);
    EXPECT_EQ(list.GetLongestLength(), 3);
    EXPECT_EQ(list.GetTotalLength(), 2 + 2 + 2 + 3);

    CSZList empty(0);
    EXPECT_EQ(empty.GetShortestLength(), -1);
    EXPECT_EQ(empty.GetLongestLength(), 0);
    EXPECT_EQ(empty.GetTotalLength(), 0);
    values = empty.ToIntArray();
    EXPECT_NE(values, nullptr);
    std::free(values);

    CSZList words;
    Fill(words, {"four", "to", "three"});
    EXPECT_EQ(words.GetShortestLength(), 2);
}

TEST(SZList, MakeUniqueName)
{
    struct Case {
        std::vector<const char*> items;
        const char* name;
        int underscore;
        int keepExtension;
        const char* expected;  // null: the name is free already
    } cases[] = {
        {{"report(2).txt"}, "report(2).txt", 1, 1, "report_0.txt"},
        {{"report(2).txt"}, "report(2).txt", 0, 1, "report(0).txt"},
        {{"report.txt", "report_0.txt", "report_1.txt"}, "report.txt", 1, 1, "report_2.txt"},
        {{"report.txt"}, "report.txt", 1, 0, "report_0"},
        {{"archive.verylongext"}, "archive.verylongext", 1, 1, "archive_0"},
        {{"page.htm#top"}, "page.htm#top", 1, 1, "page_0.htm"},
        {{"notes"}, "notes", 0, 1, "notes(0)"},
        {{"2024.log"}, "2024.log", 1, 1, "_0.log"},
        {{"report.txt"}, "Report.txt", 1, 1, nullptr},
        {{"report.txt"}, nullptr, 1, 1, nullptr},
    };
    for (const Case& c : cases) {
        CSZList list;
        Fill(list, c.items);
        char* unique = list.MakeUniqueName(c.name, c.underscore, c.keepExtension);
        if (c.expected) {
            EXPECT_STREQ(unique, c.expected) << c.name;
        } else {
            EXPECT_EQ(unique, nullptr) << (c.name ? c.name : "null");
        }
        std::free(unique);
    }
}

}  // namespace
