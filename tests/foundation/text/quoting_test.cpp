/*
 * Checks that QuoteEscape and Unquote undo each other and that both leave alone the input they
 * have nothing to do on. The first test sends one CStr through both calls in place and looks at
 * length, text, capacity and terminator after escaping, then at the text again after unquoting.
 * The other tests cover text without special characters, empty input, and text that only looks
 * quoted.
 */
#include "foundation/text/quoting.h"

#include "foundation/text/binstr.h"
#include "tests/support/foundation/binstr_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

CStr Bytes(const std::string& text)
{
    // The length comes from size() and not from a terminator, so a text with a NUL inside reaches
    // the calls whole.
    return CStr(static_cast<int32_t>(text.size()), text.data());
}

TEST(Quoting, EscapesAndUnquotesBack)
{
    struct Case {
        std::string plain;
        std::string quoted;
    };
    // In the last row only the newline is escaped and the NUL stays a raw byte: 5 plain bytes, one
    // extra for the newline and two quotes make 8.
    const Case cases[] = {
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\dir\\", R"("C:\\dir\\")"},
        {"a\tb\nc\rd", R"("a\tb\nc\rd")"},
        {"\\", R"("\\")"},
        {"\"", R"("\"")"},
        {std::string("nul\0\n", 5), std::string("\"nul\0\\n\"", 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quoted);
        CStr s = Bytes(c.plain);
        EXPECT_EQ(QuoteEscape(s), static_cast<int32_t>(c.quoted.size()));
        EXPECT_EQ(Text(s), c.quoted);
        EXPECT_EQ(s.capacity, s.length + 1);
        EXPECT_EQ(s.data[s.length], 0);
        EXPECT_EQ(Unquote(s), static_cast<int32_t>(c.plain.size()));
        EXPECT_EQ(Text(s), c.plain);
        EXPECT_EQ(s.data[s.length], 0);
    }
}

TEST(Quoting, TextsWithoutSpecialCharactersStayAsTheyAre)
{
    CStr plain("ab");
    char* before = plain.data;
    EXPECT_EQ(QuoteEscape(plain), 2);
    // An unchanged pointer shows that nothing was reallocated for a text that needs no escaping.
    EXPECT_EQ(plain.data, before);
    EXPECT_EQ(Text(plain), "ab");

    CStr empty;
    EXPECT_EQ(QuoteEscape(empty), 0);
    EXPECT_EQ(empty.data, nullptr);
    char* none = nullptr;
    EXPECT_EQ(QuoteEscape(0, &none), 0);
}

TEST(Quoting, UnquoteActsOnlyOnQuotedTexts)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {R"(plain\n)", R"(plain\n)"},       // not quoted: escapes stay
        {R"("open)", R"("open)"},           // no closing quote
        {"\"", "\""},                       // one byte is not a quoted text
        {R"("")", ""},
        {R"("a" "b")", "a b"},              // inner quotes are dropped
        {R"("x\qy\\z")", "xqy\\z"},         // unknown escape gives the character
        {R"("tab\there")", "tab\there"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string buffer = c.text;
        int32_t length = Unquote(static_cast<int32_t>(buffer.size()), buffer.data());
        // Unquote shortens the text within the buffer, so only the returned length says where the
        // result ends.
        EXPECT_EQ(std::string(buffer.data(), length), c.expected);
    }
}

}  // namespace
