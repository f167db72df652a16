// IMAP texts: the modified UTF-7 of mailbox names both ways (Latin-1 and
// UTF-8 input, CJK, characters beyond the BMP, malformed runs), quoted
// strings, the grammar checks of APPEND flags and dates, and the token
// scanner's answers for complete, cut-off and malformed constructs.
#include "retrieval/imap_grammar.h"
#include "retrieval/imap_mutf7.h"
#include "retrieval/imap_quote.h"
#include "retrieval/imap_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct IMAPTextCase {
    std::string utf8;
    std::string encoded;
};

TEST(IMAPModifiedUTF7, EncodesAndDecodesBothWays)
{
    const IMAPTextCase cases[] = {
        {"", ""},
        {"INBOX", "INBOX"},
        {"Entw\xC3\xBC" "rfe", "Entw&APw-rfe"},
        {"A&B", "A&-B"},
        {"&", "&-"},
        {"Caf\xC3\xA9 & Bar", "Caf&AOk- &- Bar"},
        {"~peter/mail/\xE5\x8F\xB0\xE5\x8C\x97/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {"\xF0\x9F\x98\x80", "&2D3eAA-"},                          // U+1F600 as a surrogate pair
        {"x\xF0\x9F\x93\xA7y\xE2\x98\xBA", "x&2D3c5w-y&Jjo-"},    // U+1F4E7, U+263A
        {"tab\there", "tab&AAk-here"},                             // controls are encoded too
        {"\xC3\xA4\xC3\xB6\xC3\xBC", "&AOQA9gD8-"},                // one run, bits carried across
    };
    for (const IMAPTextCase& c : cases) {
        EXPECT_EQ(EncodeModifiedUTF7(c.utf8), c.encoded) << c.utf8;
        EXPECT_EQ(DecodeModifiedUTF7(c.encoded), c.utf8) << c.encoded;
    }
}

TEST(IMAPModifiedUTF7, LatinOneBytesEncodeAsTheirCharacters)
{
    // A name that is no UTF-8 (ISO-8859-1 bytes) still encodes; decoding
    // gives the same characters as UTF-8.
    EXPECT_EQ(EncodeModifiedUTF7("Entw\xFCrfe"), "Entw&APw-rfe");
    EXPECT_EQ(DecodeModifiedUTF7("Entw&APw-rfe"), "Entw\xC3\xBCrfe");
}

TEST(IMAPModifiedUTF7, DecodingMalformedRunsLosesNoPlainText)
{
    const IMAPTextCase cases[] = {
        {"&", "&"},                 // "&" at the end
        {"&!x", "&!x"},             // "&" before a character that opens no run
        {"\xE2\x98\xBA!", "&Jjo!"}, // a run ended by another character, which is kept
        {"", "&2D0-"},              // a lone high surrogate is dropped
        {"ab", "a&2D0-b"},
    };
    for (const IMAPTextCase& c : cases)
        EXPECT_EQ(DecodeModifiedUTF7(c.encoded), c.utf8) << c.encoded;
}

TEST(IMAPQuoting, QuotesEscapesAndUnquotes)
{
    const IMAPTextCase cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"with blank", "\"with blank\""},
    };
    for (const IMAPTextCase& c : cases) {
        EXPECT_EQ(QuoteString(c.utf8), c.encoded);
        EXPECT_EQ(UnquoteString(c.encoded), c.utf8);
    }
    EXPECT_EQ(UnquoteString("atom"), "atom");
    EXPECT_EQ(UnquoteString("\""), "\"");
    EXPECT_EQ(EncodeFolderName("A&B \"x\""), "\"A&-B \\\"x\\\"\"");
    EXPECT_TRUE(CanQuote("p@ss w\xC3\xB6rd\"\\"));
    EXPECT_FALSE(CanQuote("pass\r\nA1 DELETE INBOX"));
    EXPECT_FALSE(CanQuote(std::string("nul\0byte", 8)));
}

TEST(IMAPGrammar, AppendFlagsAndDatesMatchTheGrammarOrAreLeftOut)
{
    const std::pair<const char*, const char*> flags[] = {
        {"\\Seen \\Answered", "\\Seen \\Answered"},
        {"(\\Seen $Forwarded)", "\\Seen $Forwarded"},
        {"\\Recent \\Flagged", "\\Flagged"},
        {"  \\Seen  ", "\\Seen"},
        {"\\Seen) DELETE INBOX (", ""},
        {"\\Seen\r\nA1 LOGOUT", ""},
        {"\\Seen {5}", ""},
        {"\\", ""},
        {"caf\xC3\xA9", ""},
        {"", ""},
    };
    for (const auto& [text, expected] : flags)
        EXPECT_EQ(AppendFlagsOf(text), expected) << text;

    const std::pair<const char*, bool> dates[] = {
        {"16-Dec-2026 01:08:05 +0000", true},
        {"\"16-Dec-2026 01:08:05 -0700\"", true},
        {" 6-dec-2026 23:59:60 +0100", true},
        {"6-Dec-2026 01:08:05 +0000", false},
        {"16-Dez-2026 01:08:05 +0000", false},
        {"32-Dec-2026 01:08:05 +0000", false},
        {"16-Dec-2026 24:08:05 +0000", false},
        {"16-Dec-2026 01:08:05 0000", false},
        {"16-Dec-2026 01:08:05 +0000\" {9}", false},
        {"Wed, 16 Dec 2026 01:08:05 +0000", false},
    };
    for (const auto& [text, valid] : dates)
        EXPECT_EQ(IsIMAPDateTime(text), valid) << text;
}

struct IMAPScanCase {
    std::string text;
    std::vector<std::string> tokens;  // read before the last answer
    int last;                         // the answer that ends the scan
};

TEST(IMAPScanner, ReadsTokensAndReportsCutOffOrMalformedConstructs)
{
    const IMAPScanCase cases[] = {
        {"A B\r\n", {"A", "B"}, kIMAPTokenTextEnd},
        {"* OK [UNSEEN 12] first\r\n", {"*", "OK", "[UNSEEN 12]", "first"}, kIMAPTokenTextEnd},
        {"(a (b \"c)\" {3}\r\n)x))) y", {"(a (b \"c)\" {3}\r\n)x)))", "y"}, kIMAPTokenTextEnd},
        {"\"a\\\"b\" c", {"\"a\\\"b\"", "c"}, kIMAPTokenTextEnd},
        {"BODY[HEADER.FIELDS (SUBJECT)] x", {"BODY[HEADER.FIELDS (SUBJECT)]", "x"}, kIMAPTokenTextEnd},
        {"{0}\r\n z", {"{0}\r\n", "z"}, kIMAPTokenTextEnd},
        // Cut off or malformed: -2, and nothing of the broken token.
        {"a \"abc", {"a"}, kIMAPTokenBroken},
        {"\"ab\r\ncd\"", {}, kIMAPTokenBroken},
        {"\"ab\\", {}, kIMAPTokenBroken},
        {"x (a (b)", {"x"}, kIMAPTokenBroken},
        {"(a\r\nb)", {}, kIMAPTokenBroken},
        {"a) b", {}, kIMAPTokenBroken},
        {"[abc", {}, kIMAPTokenBroken},
        {"[ab\r\n]", {}, kIMAPTokenBroken},
        {"{10}\r\nabc", {}, kIMAPTokenBroken},
        {"{5}", {}, kIMAPTokenBroken},
        {"{5}\r", {}, kIMAPTokenBroken},
        {"{x}\r\nabc", {}, kIMAPTokenBroken},
        {"{}\r\n", {}, kIMAPTokenBroken},
        {"{99999999999}\r\n", {}, kIMAPTokenBroken},
        {"{16777217}\r\n", {}, kIMAPTokenBroken},
    };
    for (const IMAPScanCase& c : cases) {
        CIMAPScanner scanner(c.text);
        std::vector<std::string> read;
        std::string_view token;
        int answer;
        while ((answer = scanner.NextToken(token)) > 0)
            read.emplace_back(token);
        EXPECT_EQ(read, c.tokens) << c.text;
        EXPECT_EQ(answer, c.last) << c.text;
    }
}

TEST(IMAPScanner, TellsLineEndsAndReadsWholeLines)
{
    CIMAPScanner scanner("a b\r\nc\r\n");
    std::string_view token;
    EXPECT_EQ(scanner.NextToken(token), kIMAPTokenMore);
    EXPECT_EQ(scanner.NextToken(token), kIMAPTokenLineEnd);
    EXPECT_EQ(token, "b");
    EXPECT_EQ(scanner.SkipLine(), kIMAPTokenLineEnd);
    EXPECT_EQ(scanner.NextToken(token), kIMAPTokenTextEnd);

    // A line is complete with its line feed; a literal's line ends after it.
    const std::string text = "* LIST () \"/\" {4}\r\nab\r\n\r\n* 1 EXISTS\r\n* 2 REC";
    CIMAPScanner lines(text);
    std::vector<std::string_view> tokens;
    ASSERT_EQ(lines.ReadLine(tokens), 1);
    ASSERT_EQ(tokens.size(), 5u);
    EXPECT_EQ(CIMAPScanner::TokenText(tokens[4]), "ab\r\n");
    ASSERT_EQ(lines.ReadLine(tokens), 1);
    EXPECT_EQ(tokens.size(), 3u);
    const size_t before = lines.Cursor();
    EXPECT_EQ(lines.ReadLine(tokens), kIMAPTokenBroken);  // no line feed yet
    EXPECT_EQ(lines.Cursor(), before);
    EXPECT_EQ(text.substr(before), "* 2 REC");

    CIMAPScanner values("{3}\r\nabc (x y) (z)");
    std::string_view value;
    EXPECT_EQ(values.ReadValue(value, true), kIMAPTokenMore);
    EXPECT_EQ(value, "abc");
    EXPECT_EQ(values.ReadValue(value, true), kIMAPTokenMore);
    EXPECT_EQ(value, "x y");
    EXPECT_EQ(values.ReadValue(value, false), kIMAPTokenLineEnd);
    EXPECT_EQ(value, "(z)");
}

}  // namespace
