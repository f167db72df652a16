#include "foundation/text/ascii_case.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::literals;

struct AffixCase {
    std::string_view text;
    std::string_view affix;
    bool starts;
    bool ends;
};

// Only A-Z and a-z fold: bytes past 0x7F and punctuation must match exactly,
// and an embedded NUL is an ordinary byte of a counted view.
TEST(AsciiCaseTest, StartsAndEndsIgnoreOnlyAsciiCase)
{
    constexpr std::string_view withNul = "a\0B"sv;
    const AffixCase cases[] = {
        {"Mobile.Example.COM", "mobile.", true, false},
        {"Mobile.Example.COM", ".example.com", false, true},
        {"abc", "ABC", true, true},
        {"abc", "", true, true},
        {"", "", true, true},
        {"ab", "abc", false, false},
        {"\xC4x\xC4", "\xE4", false, false},
        {"[x@", "{X", false, false},
        {withNul, "A\0"sv, true, false},
        {withNul, "\0b"sv, false, true},
    };
    for (const AffixCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.affix));
        EXPECT_EQ(AsciiStartsWithNoCase(c.text, c.affix), c.starts);
        EXPECT_EQ(AsciiEndsWithNoCase(c.text, c.affix), c.ends);
    }
}

TEST(AsciiCaseTest, LowerCopyFoldsOnlyAsciiLetters)
{
    EXPECT_EQ(AsciiLowerCopy("Content-TYPE: Z@[\xC4]"), "content-type: z@[\xC4]");
    EXPECT_EQ(AsciiLowerCopy("a\0B"s), "a\0b"s);
}

} // namespace
