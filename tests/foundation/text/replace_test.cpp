/*
 * Checks replacing and removing within counted strings, and the two free functions that do the
 * same on whole strings. Most tests run a table of small cases through one method and compare the
 * count and the text; one compares random inputs with ReferenceReplace, a plain implementation
 * that acts as the judge. ExpectTerminated is called after edits to confirm that the buffer still
 * has a terminator inside its capacity.
 */
#include "foundation/text/binstr.h"
#include "foundation/text/search.h"
#include "foundation/text/string_replace.h"
#include "tests/support/foundation/binstr_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

// The assertion on data ends this helper before the null pointer could be read. It does not end
// the test that called it.
void ExpectTerminated(const CBinStr& s)
{
    ASSERT_NE(s.data, nullptr);
    // Strictly less, because the terminator at data[length] needs a byte of its own within the
    // capacity.
    EXPECT_LT(s.length, s.capacity);
    EXPECT_EQ(s.data[s.length], 0);
}

// Left-to-right, non-overlapping replacement; replacements are never rescanned.
std::string ReferenceReplace(const std::string& text, const std::string& pattern,
                             const std::string& replacement, int* count)
{
    // The pattern must not be empty: find would then match at the same offset forever. The random
    // test skips such patterns before it gets here.
    std::string result;
    *count = 0;
    size_t from = 0;
    // The next search starts after the matched pattern in the source text, so inserted text is
    // never looked at. For "aabb" with "ab" to "ba" the hit is at 1, the result becomes "a" plus
    // "ba", and the search goes on from 3.
    for (size_t hit; (hit = text.find(pattern, from)) != std::string::npos; from = hit + pattern.size()) {
        result.append(text, from, hit - from);
        result += replacement;
        ++*count;
    }
    // Copies what follows the last hit, or the whole text if there was none.
    result.append(text, from);
    return result;
}

TEST(Replace, Cases)
{
    struct Case {
        const char* text;
        const char* pattern;
        const char* replacement;
        const char* expected;
        int count;
    };
    // The first two rows give results that contain the pattern again: "aabb" becomes "abab", and a
    // second look at the output would replace once more. The count of 1 rules that out. Other rows
    // cover shorter, empty, longer and self-containing replacements.
    const Case cases[] = {
        {"aabb", "ab", "ba", "abab", 1},
        {"xyy", "xy", "yx", "yxy", 1},
        {"abcabcZabc", "abc", "x", "xxZx", 3},
        {"abXab", "ab", "", "X", 2},
        {"banana", "a", "<a>", "b<a>n<a>n<a>", 3},
        {"aaa", "a", "aa", "aaaaaa", 3},
        {"none here", "xyz", "longer text", "none here", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + ": " + c.pattern + " -> " + c.replacement);
        CStr s(c.text);
        EXPECT_EQ(s.Replace(c.pattern, c.replacement), c.count);
        EXPECT_EQ(Text(s), c.expected);
        ExpectTerminated(s);
    }
}

TEST(Replace, AgreesWithReferenceOnRandomText)
{
    // A fixed seed makes each run use the same texts, so a failing round can be repeated.
    std::mt19937 random(3);
    auto randomText = [&](size_t maxLength) {
        std::string text;
        // The modulus is maxLength + 1, so lengths run from 0 to maxLength inclusive. The
        // two-letter alphabet makes matches frequent.
        for (size_t n = random() % (maxLength + 1); n > 0; n--)
            text += "ab"[random() % 2];
        return text;
    };
    for (int round = 0; round < 2000; round++) {
        std::string text = randomText(30);
        std::string pattern = randomText(3);
        std::string replacement = randomText(5);
        if (pattern.empty())
            continue;
        SCOPED_TRACE(text + ": " + pattern + " -> " + replacement);
        int expectedCount;
        std::string expected = ReferenceReplace(text, pattern, replacement, &expectedCount);
        CStr s(text.c_str());
        // An empty random text may give a CStr without a buffer, and ExpectTerminated requires
        // one.
        if (!s.data)
            continue;
        EXPECT_EQ(s.Replace(pattern.c_str(), replacement.c_str()), expectedCount);
        EXPECT_EQ(Text(s), expected);
        ExpectTerminated(s);

        // The "<" already present must survive, and the return value counts only the bytes added
        // after it, which is why it is compared with the size of expected alone.
        CStr appended("<");
        int32_t added = appended.AppendReplacedSz(text.c_str(), pattern.c_str(), replacement.c_str());
        EXPECT_EQ(added, static_cast<int32_t>(expected.size()));
        EXPECT_EQ(Text(appended), "<" + expected);
    }
}

TEST(Replace, GuardsAndFinders)
{
    CStr empty;
    EXPECT_EQ(empty.Replace("a", "b"), 0);
    // A call on a string without a buffer must not allocate one.
    EXPECT_EQ(empty.data, nullptr);

    CStr s("abc");
    EXPECT_EQ(s.Replace(nullptr, "x"), 0);
    EXPECT_EQ(s.Replace("", "x"), 0);  // an empty pattern must not loop
    EXPECT_EQ(s.ReplaceAll(0, "", 1, "x", nullptr), 0);
    // A null replacement acts as an empty one, so the matches are removed and still counted.
    EXPECT_EQ(s.Replace("b", nullptr), 1);
    EXPECT_EQ(Text(s), "ac");

    CStr mixed("Hello HELLO hello");
    // The finder decides what counts as a match. With the case-folding finder all three spellings
    // are replaced, while a null finder further down falls back to the default search.
    EXPECT_EQ(mixed.ReplaceWith("hello", "bye", StrFindNoCaseSz), 3);
    EXPECT_EQ(Text(mixed), "bye bye bye");
    EXPECT_EQ(mixed.ReplaceAllSz(3, "BYE", "hi", StrFindNoCaseSz), 3);
    EXPECT_EQ(Text(mixed), "hi hi hi");
    EXPECT_EQ(mixed.ReplaceWith("hi", "hello", nullptr), 3);
    EXPECT_EQ(Text(mixed), "hello hello hello");
}

TEST(Replace, BytesAfterAnEmbeddedNulAreKept)
{
    // The finder sees zero-terminated text, so only the part before the NUL is
    // searched; the rest of the counted bytes must survive every branch.
    const char source[] = "ab\0ab";
    // One replacement of the same length as the pattern, one shorter and one longer, since each
    // moves the tail differently or not at all.
    for (const char* replacement : {"xy", "x", "xyz"}) {
        SCOPED_TRACE(replacement);
        CStr s(5, source);
        // The count is 1 although "ab" occurs twice, because the second one lies behind the NUL.
        EXPECT_EQ(s.Replace("ab", replacement), 1);
        EXPECT_EQ(Text(s), std::string(replacement) + std::string("\0ab", 3));
        ExpectTerminated(s);
    }
}

TEST(Replace, LongerReplacementGrowsOnce)
{
    std::string text;
    for (int i = 0; i < 10000; i++)
        text += "a;";
    CStr s(text.c_str());
    EXPECT_EQ(s.Replace(";", "\r\n"), 10000);
    // The text has 20000 bytes, and each of the 10000 semicolons turns into two bytes, which adds
    // 10000.
    EXPECT_EQ(s.length, 30000);
    ExpectTerminated(s);
    EXPECT_EQ(Text(s).substr(0, 6), "a\r\na\r\n");
}

TEST(Replace, RemoveAllNoCase)
{
    CStr s("xabyABzAb");
    EXPECT_EQ(s.RemoveAllNoCase(2, "aB"), 3);
    EXPECT_EQ(Text(s), "xyz");
    ExpectTerminated(s);
    // A second pass finds nothing and must leave the text as it is.
    EXPECT_EQ(s.RemoveAllNoCase(2, "ab"), 0);
    EXPECT_EQ(Text(s), "xyz");

    // Pieces that meet after a removal are not searched again.
    CStr joined("aABb");
    EXPECT_EQ(joined.RemoveAllNoCase(2, "ab"), 2);
    EXPECT_EQ(Text(joined), "ab");
}

TEST(Replace, AppendReplaced)
{
    CStr s("pre:");
    // The return value is the number of bytes appended: 5 source bytes plus one extra for each of
    // the two dots.
    EXPECT_EQ(s.AppendReplaced("a.b.c", 1, ".", 2, "--"), 7);
    EXPECT_EQ(Text(s), "pre:a--b--c");
    EXPECT_EQ(s.AppendReplaced(nullptr, 1, ".", 2, "--"), 0);
    // With a null pattern there is nothing to replace, so the text is appended unchanged. A null
    // text, as in the call before, appends nothing.
    EXPECT_EQ(s.AppendReplacedSz("x", nullptr, "y"), 1);
    EXPECT_EQ(Text(s), "pre:a--b--cx");

    CStr counted;
    const char data[] = "a\0b\0c";
    // The source length is given because the data holds NUL bytes, and these are what gets
    // replaced: three letters and two pieces of two bytes make 7.
    EXPECT_EQ(counted.AppendReplacedN(5, data, 1, "", 2, "<>"), 7);
    EXPECT_EQ(Text(counted), std::string("a<>b<>c"));
    ExpectTerminated(counted);
}

TEST(Replace, RemoveBetween)
{
    struct Case {
        const char* text;
        const char* start;
        const char* end;
        char fill;
        int caseSensitive;
        const char* expected;
        int count;
    };
    // A span runs from the last start mark before the first end mark. In "a<b<c>d>e" the first ">"
    // is at 5 and the nearest "<" before it at 3, so "<c>" goes and the outer "<" stays. A fill of
    // 0 removes the span; any other fill overwrites it, so "*" leaves three stars and the old
    // length.
    const Case cases[] = {
        {"a<b<c>d>e", "<", ">", 0, 1, "a<bd>e", 1},
        {"a<b<c>d>e", "<", ">", '*', 1, "a<b***d>e", 1},
        {"x<!--A-->y<!--b-->z", "<!--", "-->", 0, 1, "xyz", 2},
        {"x<SCRIPT>bad()</script>y", "<script>", "</script>", 0, 0, "xy", 1},
        {"x<SCRIPT>bad()</script>y", "<script>", "</script>", 0, 1, "x<SCRIPT>bad()</script>y", 0},
        {"open < only", "<", ">", 0, 1, "open < only", 0},
        {"close > only", "<", ">", 0, 1, "close > only", 0},
        {"<>", "<", ">", 0, 1, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CStr s(c.text);
        EXPECT_EQ(s.RemoveBetween(static_cast<int32_t>(std::strlen(c.start)), c.start,
                                  static_cast<int32_t>(std::strlen(c.end)), c.end, c.fill, c.caseSensitive),
                  c.count);
        EXPECT_EQ(Text(s), c.expected);
        ExpectTerminated(s);
    }

    // Long texts use skip tables; the result must match the short path.
    std::string padding(1500, 'p');
    CStr big((padding + "<B>x</b>" + padding + "<b>y</B>!").c_str());
    // The two spans differ in the case of their marks, and the last argument of 0 lets both match.
    EXPECT_EQ(big.RemoveBetween(3, "<b>", 4, "</b>", 0, 0), 2);
    EXPECT_EQ(Text(big), padding + padding + "!");
}

TEST(Replace, RemoveBetweenChars)
{
    struct Case {
        const char* text;
        const char* expected;
        int count;
    };
    // In "((x))" the first ")" pairs with the inner "(" and "(x)" is removed. The "()" that is
    // left formed only through the removal and is not treated as a new span, so the count is 1.
    const Case cases[] = {
        {"a(b(c)d", "a(bd", 1},
        {"x(y", "x(y", 0},
        {"(a)(b)c", "c", 2},
        {"a)b", "a)b", 0},
        {"((x))", "()", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CStr s(c.text);
        EXPECT_EQ(s.RemoveBetweenChars('(', ')'), c.count);
        EXPECT_EQ(Text(s), c.expected);
    }
}

TEST(Replace, FindNoCase)
{
    CStr s("Hello World");
    // The result points into the string's own buffer, so it is only good until the string is
    // changed.
    EXPECT_EQ(s.FindNoCase("WORLD"), s.data + 6);
    EXPECT_EQ(s.FindNoCase("planet"), nullptr);
    EXPECT_EQ(s.FindNoCase(nullptr), nullptr);
    CStr none;
    EXPECT_EQ(none.FindNoCase("a"), nullptr);
}

}  // namespace

TEST(Replace, StringReplaceAllAndItsNoCaseForm)
{
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        const char* exact;   // ReplaceAll
        const char* noCase;  // ReplaceAllNoCase
    };
    // In the third row the pattern ends in a space. Ignoring case, it matches "<ScRiPt " but not
    // the final "<script", which has no space after it, so the result is "<<script".
    const Case cases[] = {
        {"<script>x</SCRIPT>", "script", "b", "<b>x</SCRIPT>", "<b>x</b>"},
        {"aAaA", "a", "aa", "aaAaaA", "aaaaaaaa"},  // what is put in is not searched again
        {"<ScRiPt <script", "<script ", "<", "<ScRiPt <script", "<<script"},
        {"abc", "abcd", "x", "abc", "abc"},
        {"", "a", "b", "", ""},
        {"xAx", "A", "", "xx", "xx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ReplaceAll(c.text, c.from, c.to), c.exact);
        EXPECT_EQ(ReplaceAllNoCase(c.text, c.from, c.to), c.noCase);
    }
}
