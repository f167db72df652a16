/*
 * Takes one list of name and value pairs through inserting, setting, splitting and searching. Each
 * step works on what the earlier ones left, so the order of the calls matters, and the joined text
 * shows the whole list at once. A second, smaller list checks the options of joining on their own.
 */
#include "users/directory/name_value_list.h"

#include <gtest/gtest.h>

#include <strings.h>

namespace {

std::string Joined(const CNameValueList& list)
{
    std::string out;
    list.Join(&out, ";", "=", false, false, true);
    return out;
}

}  // namespace

TEST(NameValueList, InsertSetSplitFindAndJoin)
{
    CNameValueList list;
    list.Append("b", "2");
    EXPECT_TRUE(list.InsertAt(0, "a", "1"));   // at the front
    EXPECT_TRUE(list.InsertAt(1, "ab", "x"));  // before the last
    EXPECT_TRUE(list.InsertAt(9, "z", "26"));  // past the end: appended
    EXPECT_FALSE(list.InsertAt(-1, "n", "n"));
    EXPECT_EQ(Joined(list), "a=1;ab=x;b=2;z=26");
    EXPECT_TRUE(list.SetAt(1, "c", "3"));
    // Four pairs exist before this call, so indexes 4 and 5 become empty pairs and the count rises
    // to 7.
    EXPECT_TRUE(list.SetAt(6, "g", "7"));      // the gap is filled with empty pairs
    EXPECT_EQ(list.GetCount(), 7);
    EXPECT_EQ(Joined(list), "a=1;c=3;b=2;z=26;=;=;g=7");
    EXPECT_TRUE(list.AppendSplit("key:va:lue", ':'));
    EXPECT_FALSE(list.AppendSplit("no separator", ':'));
    ASSERT_NE(list.GetAt(7), nullptr);
    // The text is split at the first separator, which stays at the end of the name. The failed
    // split added no pair.
    EXPECT_EQ(list.GetAt(7)->name, "key:");
    EXPECT_EQ(list.GetAt(7)->value, "va:lue");
    EXPECT_EQ(list.GetAt(8), nullptr);

    EXPECT_EQ(list.FindIndex("b"), 2);
    EXPECT_EQ(list.FindIndex("B"), -1);
    auto noCase = [](const std::string& name, const std::string& key) { return strcasecmp(name.c_str(), key.c_str()) == 0; };
    EXPECT_EQ(list.FindIndex("B", noCase), 2);
    // The key needs its colon because the split left it in the name.
    ASSERT_NE(list.Find("KEY:", noCase), nullptr);
    EXPECT_EQ(list.Find("missing"), nullptr);

    struct Case {
        bool leading, trailing, includeEmpty;
        int32_t written;
        const char* text;
    } cases[] = {
        {false, false, false, 2, "a=1,c=3"},
        {true, true, false, 2, ",a=1,c=3,"},
        {false, false, true, 3, "a=1,c=3,x="},
    };
    CNameValueList small;
    small.Append("a", "1");
    small.Append("c", "3");
    small.Append("x", "");
    for (const Case& c : cases) {
        std::string out;
        // The result counts the pairs written: x has an empty value and makes it 3 only when empty
        // values are included.
        EXPECT_EQ(small.Join(&out, ",", "=", c.leading, c.trailing, c.includeEmpty), c.written);
        EXPECT_EQ(out, c.text);
    }
    std::string none;
    EXPECT_EQ(CNameValueList().Join(&none, ",", "=", true, true, true), 0);
    EXPECT_EQ(none, "");
}
