/*
 * Checks the functions that cut text into pieces or step through it: splitting at a separator,
 * tokenizing with quotes, moving a cursor, stripping prefixes and suffixes, and looking up names.
 * Results come back as a new list that the caller owns, as entries added to an existing list, as a
 * moved pointer or as a text shortened in place. Similar functions differ in how they treat case,
 * empty pieces and the end of the text, so the tables often run one input through two of them or
 * through several flag settings.
 */
#include "foundation/text/tokens.h"

#include "foundation/text/binstr.h"
#include "foundation/containers/sz_list.h"
#include "tests/support/foundation/binstr_text.h"
#include "foundation/rules/name_match.h"
#include "foundation/text/split.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Pieces = std::vector<std::string>;

// The items of a list that the caller owns; the list is deleted.
Pieces Items(CSZList* list)
{
    std::unique_ptr<CSZList> owned(list);
    Pieces items;
    // A null list gives no pieces, just like an empty one, so tests for a null result compare the
    // pointer directly.
    for (int32_t i = 0; owned && i < owned->count; ++i)
        items.push_back(owned->items[i] ? owned->items[i] : "<null>");
    return items;
}

TEST(Split, AtSeparatorTexts)
{
    // SplitToList drops an empty piece after the last separator and SplitToListNoCase keeps it:
    // "," gives one empty piece in the first and two in the second.
    struct Case {
        const char* text;
        const char* separator;
        Pieces exact;
        Pieces noCase;
    };
    const Case cases[] = {
        {"a,,b,", ",", {"a", "", "b"}, {"a", "", "b", ""}},
        {"x", ",", {"x"}, {"x"}},
        {",", ",", {""}, {"", ""}},
        {"oneANDtwoandthree", "and", {"oneANDtwo", "three"}, {"one", "two", "three"}},
        {"a<>b<>", "<>", {"a", "b"}, {"a", "b", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CStr s(c.text);
        EXPECT_EQ(Items(SplitToList(s, c.separator, 2)), c.exact);
        EXPECT_EQ(Items(SplitToListNoCase(s, c.separator, 0)), c.noCase);
    }
    CStr empty;
    EXPECT_EQ(SplitToList(empty, ",", 4), nullptr);
    EXPECT_EQ(SplitToListNoCase(empty, ",", 4), nullptr);
    // Without a separator there is no list at all, not a list holding the whole text.
    EXPECT_EQ(SplitToList(CStr("a,b"), "", 4), nullptr);
}

TEST(Split, BySubstringKeepsOnlyNonEmptyPieces)
{
    CSZList list;
    // The result reports success and not a number of pieces: this call adds "a" and "b" but
    // returns 1. A call that returns 0 leaves the list as it was.
    EXPECT_EQ(SplitBySubstring("--a----b--", "--", &list), 1);
    EXPECT_EQ(SplitBySubstring("c", "--", &list), 1);
    Pieces items(list.items, list.items + list.count);
    EXPECT_EQ(items, (Pieces{"a", "b", "c"}));
    EXPECT_EQ(SplitBySubstring("", "--", &list), 0);
    EXPECT_EQ(SplitBySubstring("a", "", &list), 0);
    EXPECT_EQ(SplitBySubstring("a", "-", nullptr), 0);
    EXPECT_EQ(list.count, 3);
}

TEST(Tokenize, CutsOutsideQuotes)
{
    // With unquote, a token loses its quotes only if they enclose it completely, so name="x, y"
    // keeps them. With paired, a stretch ends only at the character that opened it. With
    // keepEmpty, the empty token after a final delimiter counts as well.
    struct Case {
        const char* text;
        const char* delimiters;
        const char* quotes;
        int unquote;
        int paired;
        int keepEmpty;
        Pieces tokens;
    };
    const Case cases[] = {
        {"a b \"c d\"", " ", "\"", 1, 0, 0, {"a", "b", "c d"}},
        {"a b \"c d\"", " ", "\"", 0, 0, 0, {"a", "b", "\"c d\""}},
        {"a,,b,", ",", nullptr, 0, 0, 0, {"a", "b"}},
        {"a,,b,", ",", nullptr, 0, 0, 1, {"a", "", "b", ""}},
        {"a;b,c", ",;", "", 0, 0, 0, {"a", "b", "c"}},
        // an escaped quote stays inside the stretch
        {"\"x\\\",y\",z", ",", "\"", 1, 0, 0, {"x\",y", "z"}},
        // an escaped backslash before the quote lets the quote close
        {"\"C:\\\\\",next", ",", "\"", 1, 0, 0, {"C:\\", "next"}},
        // without pairing any quote character closes the stretch: the second
        // apostrophe opens a new one that runs to the end
        {"'a\"b',c", ",", "'\"", 0, 0, 0, {"'a\"b',c"}},
        {"'a\",b',c", ",", "'\"", 0, 0, 0, {"'a\"", "b',c"}},
        {"'a\",b',c", ",", "'\"", 0, 1, 0, {"'a\",b'", "c"}},
        // quoted and unquoted parts in one token
        {"name=\"x, y\",next", ",", "\"", 1, 0, 0, {"name=\"x, y\"", "next"}},
        {"\"open, to the end", ",", "\"", 0, 0, 0, {"\"open, to the end"}},
        // the last token is unquoted even without a quoted stretch of its own
        {"a,\"b\"", ",", "'", 1, 0, 0, {"a", "b"}},
    };
    for (const Case& c : cases) {
        // Without pairing, 'a",b',c is cut once: the double quote closes the stretch, so the first
        // comma cuts, and the next apostrophe opens a stretch that hides the second comma.
        SCOPED_TRACE(c.text);
        CStr s(c.text);
        EXPECT_EQ(Items(s.Tokenize(c.delimiters, 1, c.quotes, c.unquote, c.paired, c.keepEmpty)),
                  c.tokens);
    }
}

TEST(Tokenize, IntoAnExistingList)
{
    CSZList list;
    list.AddCopy("first");
    // The return value counts the tokens added, not the three entries the list then holds.
    EXPECT_EQ(TokenizeInto(CStr("b c"), &list, " ", nullptr, 0, 0, 0), 2);
    Pieces items(list.items, list.items + list.count);
    EXPECT_EQ(items, (Pieces{"first", "b", "c"}));
    EXPECT_EQ(TokenizeInto(CStr("x"), &list, "", nullptr, 0, 0, 0), 0);
    EXPECT_EQ(CStr().Tokenize(" ", 1, nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(CStr("x").Tokenize(nullptr, 1, nullptr, 0, 0, 0), nullptr);
}

TEST(NextToken, ReadsTokensAcrossCalls)
{
    char text[] = "  a,b";
    char* state = nullptr;
    std::vector<std::string> tokens;
    // The first call passes the text; later ones pass null and go on from the position kept in
    // state.
    for (char* token = NextToken(text, " ,", &state); token; token = NextToken(nullptr, " ,", &state))
        tokens.push_back(token);
    EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b"}));
    // Once the text is used up, further calls keep returning null.
    EXPECT_EQ(NextToken(nullptr, " ,", &state), nullptr);

    char* fresh = nullptr;
    // A state that never saw a text has nothing to continue with.
    EXPECT_EQ(NextToken(nullptr, ",", &fresh), nullptr);
    char onlyDelimiters[] = ",,,";
    EXPECT_EQ(NextToken(onlyDelimiters, ",", &fresh), nullptr);
}

TEST(Cursor, SkipFunctionsReturnTheNewPosition)
{
    struct Case {
        const char* name;
        const char* text;
        // The lambdas capture nothing, so they convert to this plain function pointer.
        const char* (*skip)(const char**);
        const char* rest;
    };
    // SkipToCharsOutsideQuotes stops on the character it finds, and an unclosed quote or bracket
    // takes it or SkipBracketed to the end of the text. SkipBracketed passes several groups in a
    // row but stays put if the text does not start with one. The last argument of the prefix
    // functions allows repeated skipping.
    const Case cases[] = {
        {"chars", " \t x", [](const char** p) { return SkipChars(p, " \t"); }, "x"},
        {"chars none", "x", [](const char** p) { return SkipChars(p, " "); }, "x"},
        {"outside quotes", "a \"b,c\" d,e",
         [](const char** p) { return SkipToCharsOutsideQuotes(p, ",", "\""); }, ",e"},
        {"quote toggles", "'x;y' ;z",
         [](const char** p) { return SkipToCharsOutsideQuotes(p, ";", "'\""); }, ";z"},
        {"unclosed quote", "\"a,b",
         [](const char** p) { return SkipToCharsOutsideQuotes(p, ",", "\""); }, ""},
        {"bracketed", "(a)(b c) rest", [](const char** p) { return SkipBracketed(p, '(', ')'); },
         " rest"},
        {"unclosed bracket", "(a", [](const char** p) { return SkipBracketed(p, '(', ')'); }, ""},
        {"not bracketed", "a(b)", [](const char** p) { return SkipBracketed(p, '(', ')'); },
         "a(b)"},
        {"prefix once", "Re:Re:x", [](const char** p) { return SkipPrefix(p, 3, "Re:", 0); },
         "Re:x"},
        {"prefix repeated", "Re:Re:x", [](const char** p) { return SkipPrefix(p, 3, "Re:", 1); },
         "x"},
        {"prefix case", "RE:x", [](const char** p) { return SkipPrefix(p, 3, "Re:", 1); }, "RE:x"},
        {"prefix no case", "RE:re:x",
         [](const char** p) { return SkipPrefixNoCase(p, 3, "Re:", 1); }, "x"},
        {"prefix longer than text", "R",
         [](const char** p) { return SkipPrefixNoCase(p, 3, "Re:", 1); }, "R"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* p = c.text;
        const char* result = c.skip(&p);
        // The function both moves the caller's pointer and returns it, and the two must agree.
        EXPECT_EQ(result, p);
        EXPECT_STREQ(p, c.rest);
    }
}

TEST(Prefixes, StripPrefixNoCaseCountsTheRemovedPrefixes)
{
    CStr s("fw: FW:Fw: news");
    // The result is the number of prefixes removed. The space after the prefix is kept, so the
    // second text has none between its prefixes for all three to go.
    EXPECT_EQ(StripPrefixNoCase(s, 3, "fw:", 0), 1);
    EXPECT_EQ(Text(s), " FW:Fw: news");
    CStr t("FW:fw:Fw: news");
    EXPECT_EQ(StripPrefixNoCase(t, 3, "fw:", 1), 3);
    EXPECT_EQ(Text(t), " news");
    EXPECT_EQ(t.data[t.length], 0);
    CStr all("abab");
    EXPECT_EQ(StripPrefixNoCase(all, 2, "AB", 1), 2);
    EXPECT_EQ(all.length, 0);
}

TEST(Prefixes, StripSuffixNoCaseCutsTheFirstSuffixThatEndsTheText)
{
    // The order matters, because the first suffix that fits is cut and the others are not tried
    // afterwards. Listing ".gz" before ".tar.gz" would leave "backup.TAR". The lengths run
    // parallel to the suffixes.
    const char* suffixes[] = {".tar.gz", ".gz", ".tgz"};
    const int32_t lengths[] = {7, 3, 4};
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"backup.TAR.GZ", "backup"},
        {"notes.gz", "notes"},
        {"x.tgz", "x.tgz"},      // must leave more than one byte
        {"ab.tgz", "ab"},
        {".tar.gz", ".tar"},     // too short for the first suffix, long enough for the second
        {"plain.txt", "plain.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string buffer = c.text;
        // At least two bytes must remain. For ".tar.gz" the first suffix would leave nothing, so
        // ".gz" is cut and four bytes stay.
        int32_t length = StripSuffixNoCase(static_cast<int32_t>(buffer.size()), buffer.data(),
                                           3, lengths, suffixes);
        EXPECT_EQ(length, static_cast<int32_t>(std::strlen(c.expected)));
        EXPECT_STREQ(buffer.c_str(), c.expected);
    }
}

TEST(Names, IndexOfNameIgnoresCaseAndDefaultsToZero)
{
    // The null entry must be skipped without ending the search, or "gamma" would not be found. An
    // unknown name gives 0, which the caller cannot tell from a match with "alpha".
    const char* names[] = {"alpha", "beta", nullptr, "gamma"};
    struct Case {
        const char* text;
        int32_t index;
    };
    const Case cases[] = {{"Beta", 1}, {"alpha", 0}, {"delta", 0}, {"GAMMA", 3}, {"", 0},
                          {"bet", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IndexOfNameIn(c.text, static_cast<int32_t>(std::strlen(c.text)), 4, names), c.index);
    }
}

TEST(Names, ParseFlagNamesSetsBitOneAboveTheIndex)
{
    const char* names[] = {"a", "b", "c"};
    struct Case {
        const char* text;
        uint32_t flags;
    };
    // The name at index i sets bit i + 1: "b+c" gives 4 + 8 = 12. Unknown names add nothing, and a
    // repeated one changes nothing. "all" works only as the whole text; in "all+a" it is just an
    // unknown name, which leaves 2.
    const Case cases[] = {
        {"b+c", 12},     {"A", 2},         {"all", 0xFFFFFF}, {"NONE", 0},
        {"", 0},         {"x,y", 0},       {"(a)|\"c\"", 10}, {"a b;c:a", 14},
        {"all+a", 2},    {"ab", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseFlagNamesIn(c.text, static_cast<int32_t>(std::strlen(c.text)), 3, names), c.flags);
    }
}

TEST(Names, ParseFlagNamesIgnoresNamesWithoutABit)
{
    std::vector<std::string> storage;
    std::vector<const char*> names;
    for (int i = 0; i < 40; ++i)
        storage.push_back("n" + std::to_string(i));
    // The pointers are collected in a second loop because storage may move its strings while it
    // grows.
    for (const std::string& name : storage)
        names.push_back(name.c_str());
    // Index 30 takes bit 31, the highest of the 32. From index 31 on there is no bit left, and
    // wrapping round would wrongly set a low one.
    EXPECT_EQ(ParseFlagNamesIn("n30", 3, 40, names.data()), 0x80000000u);
    EXPECT_EQ(ParseFlagNamesIn("n31,n39", 7, 40, names.data()), 0u);
}

}  // namespace
