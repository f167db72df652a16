/*
 * Runs RegexReplace and RegexFind over tables of patterns and checks their results against each
 * row. RegexReplace changes the string in place and returns the number of replacements, while
 * RegexFind returns a pointer into the string and reports position and length through its
 * arguments. In both, a malformed pattern such as "(" counts as no match.
 */
#include "foundation/text/binstr.h"
#include "tests/support/foundation/binstr_text.h"
#include "foundation/rules/regex_replace.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RegexReplace, ReplacesEveryMatch)
{
    struct Case {
        const char* text;
        const char* pattern;
        const char* replacement;
        int flags;
        const char* expected;
        int count;
    };
    // In a replacement, & stands for the whole match, \1 and \2 for groups, and a doubled
    // backslash for one: "a-b" becomes b\a. The pattern x* matches emptily before each letter of
    // "abc" and at its end, hence 4.
    const Case cases[] = {
        {"a1b22c333", "[0-9]+", "#", 0, "a#b#c#", 3},
        {"hello world", "(o)", "<\\1>", 0, "hell<o> w<o>rld", 2},
        {"cat", "a", "[&]", 0, "c[a]t", 1},
        {"a-b", "(a)-(b)", "\\2\\\\\\1", 0, "b\\a", 1},
        {"aa", "a", "aa", 0, "aaaa", 2},            // inserted text is not searched again
        {"aaa", "a", "", 0, "", 3},
        {"abc", "x*", "-", 0, "-a-b-c-", 4},        // empty matches move on one byte
        {"abc", "x*", "", 0, "abc", 4},
        {"aaa", "^a", "", 0, "aa", 1},              // '^' only at the start of the string
        {"ab", "$", "!", 0, "ab!", 1},
        {"Free FREE free", "free", "X", 0, "Free FREE X", 1},
        {"Free FREE free", "free", "X", kRegexNoCase, "X X X", 3},
        {"nothing", "z", "y", 0, "nothing", 0},
        {"bad", "(", "y", 0, "bad", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " ~ s/" + c.pattern + "/" + c.replacement + "/");
        CStr s(c.text);
        EXPECT_EQ(RegexReplace(s, c.pattern, c.replacement, c.flags), c.count);
        EXPECT_EQ(Text(s), c.expected);
        if (s.data) {
            // The length stays below the capacity because the terminating NUL needs a byte as
            // well.
            EXPECT_LT(s.length, s.capacity);
            EXPECT_EQ(s.data[s.length], 0);
        }
    }
    // A string without text and a null pattern both count 0 replacements.
    CStr empty;
    EXPECT_EQ(RegexReplace(empty, "a", "b", 0), 0);
    CStr abc("abc");
    EXPECT_EQ(RegexReplace(abc, nullptr, "b", 0), 0);
}

TEST(RegexFind, ReportsPositionAndLength)
{
    CStr s("abc123def45");
    struct Case {
        const char* pattern;
        int32_t from;  // -1: null
        int flags;
        int32_t position;  // -1: no match
        int32_t length;
    };
    // Positions count from the start of the string, not from the search start: from 4, the match
    // "23" is at 4 with length 2. Starting at 11, the string's length, is allowed and finds no
    // digits.
    const Case cases[] = {
        {"[0-9]+", -1, 0, 3, 3},
        {"[0-9]+", 4, 0, 4, 2},
        {"[0-9]+", 6, 0, 9, 2},
        {"[0-9]+", 11, 0, -1, 0},
        {"DEF", -1, 0, -1, 0},
        {"DEF", -1, kRegexNoCase, 6, 3},
        {"^abc", 0, 0, 0, 3},
        {"^abc", 1, 0, -1, 0},
        {"x*", 2, 0, 2, 0},
        {"(", -1, 0, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " from " + std::to_string(c.from));
        // Starting at 99 shows that a failed search sets both outputs to 0.
        int32_t position = 99;
        int32_t length = 99;
        const char* from = c.from < 0 ? nullptr : s.data + c.from;
        const char* found = RegexFind(s, c.pattern, &position, &length, from, c.flags);
        if (c.position < 0) {
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(position, 0);
        } else {
            // An empty match also has length 0, so only the pointer tells it from no match.
            EXPECT_EQ(found, s.data + c.position);
            EXPECT_EQ(position, c.position);
        }
        EXPECT_EQ(length, c.length);
    }
    int32_t position = 0;
    int32_t length = 0;
    // One past the terminating NUL lies outside the string, so nothing is found.
    EXPECT_EQ(RegexFind(s, "a", &position, &length, s.data + s.length + 1, 0), nullptr);
    EXPECT_EQ(RegexFind(CStr(), "a", &position, &length, nullptr, 0), nullptr);
}

}  // namespace
