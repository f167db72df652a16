/*
 * Checks the exact and case-folding searches on counted and zero-terminated text, along with
 * whole-word, loose, header-end, counting and prefix functions. The central test feeds random data
 * to the general searches and compares each answer with NaiveFind, which tries the start positions
 * one by one. At turns a returned pointer into an offset, with -1 for null, so that both sides can
 * be compared. The remaining tests fix limits, null input and table contents with small examples.
 */
#include "foundation/text/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

namespace {

// Offset of a result in data, -1 for null.
long At(const char* data, const char* found)
{
    // A non-null result must point into the same array as data, since only then is the subtraction
    // defined.
    return found ? found - data : -1;
}

char Lower(char c)
{
    // Adds 32 only to the bytes A to Z, whatever the locale, so a byte such as 0xe9 stays as it
    // is.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Reference searches: every start position, in order.
long NaiveFind(const std::string& data, const std::string& pattern, bool noCase, bool last)
{
    // An empty pattern counts as not found, which is also what the tested searches answer.
    if (pattern.empty() || pattern.size() > data.size())
        return -1;
    long found = -1;
    // The sum is compared instead of subtracting the sizes, which are unsigned and would wrap for
    // a pattern longer than the data.
    for (size_t s = 0; s + pattern.size() <= data.size(); s++) {
        bool equal = true;
        for (size_t i = 0; i < pattern.size() && equal; i++)
            equal = noCase ? Lower(data[s + i]) == Lower(pattern[i]) : data[s + i] == pattern[i];
        // When last is set the loop goes on and later hits overwrite found; otherwise it stops at
        // the first one.
        if (equal) {
            found = static_cast<long>(s);
            if (!last)
                break;
        }
    }
    return found;
}

std::string RandomText(std::mt19937& random, const std::string& alphabet, size_t length)
{
    std::string text;
    // The alphabet must not be empty, as its size is the divisor.
    for (size_t i = 0; i < length; i++)
        text += alphabet[random() % alphabet.size()];
    return text;
}

TEST(Search, AgreesWithNaiveSearchOnRandomData)
{
    std::mt19937 random(7);
    // The length is spelled out because the alphabet contains a NUL, which would otherwise cut it
    // to four letters. The mix covers letters of both cases, a byte above 127 and punctuation.
    const std::string alphabet("abAB\0\xe9-", 7);
    for (int round = 0; round < 3000; round++) {
        // Long texts over two letters make candidates dense enough for the
        // searches to change strategy part way through.
        bool dense = round % 10 == 0;
        // Every tenth round uses 2000 to 5999 bytes of "aAb"; the others use at most 39 bytes of
        // the wider alphabet, including none at all.
        std::string data = dense ? RandomText(random, "aAb", 2000 + random() % 4000)
                                 : RandomText(random, alphabet, random() % 40);
        std::string pattern = RandomText(random, dense ? "aAb" : alphabet, 1 + random() % (dense ? 12 : 4));
        // About a quarter of the patterns are cut out of the data, which guarantees a hit. substr
        // clips at the end, so such a pattern has 1 to 5 bytes.
        if (random() % 4 == 0 && !data.empty()) {
            size_t from = random() % data.size();
            pattern = data.substr(from, 1 + random() % 5);
        }
        const char* d = data.data();
        int32_t n = static_cast<int32_t>(data.size());
        const char* p = pattern.data();
        int32_t m = static_cast<int32_t>(pattern.size());
        SCOPED_TRACE(testing::PrintToString(data) + " / " + testing::PrintToString(pattern));
        long first = NaiveFind(data, pattern, false, false);
        long firstNoCase = NaiveFind(data, pattern, true, false);
        EXPECT_EQ(At(d, MemFind(d, n, p, m)), first);
        EXPECT_EQ(At(d, SkipSearch(d, n, p, m, nullptr)), first);
        EXPECT_EQ(At(d, SkipSearchCallback(d, n, p, m)), first);
        // One table serves both kinds of search, so it has to be rebuilt before the folding search
        // uses it. Each build sets the entries for the current pattern.
        int32_t table[kSkipTableSize];
        BuildSkipTable(p, m, table);
        EXPECT_EQ(At(d, SkipSearch(d, n, p, m, table)), first);
        BuildSkipTableNoCase(p, m, table);
        EXPECT_EQ(At(d, SkipSearchNoCase(d, n, p, m, table)), NaiveFind(data, pattern, true, false));
        EXPECT_EQ(At(d, MemFindNoCase(d, n, p, m)), firstNoCase);
        EXPECT_EQ(At(d, SkipSearchNoCase(d, n, p, m, nullptr)), firstNoCase);
        EXPECT_EQ(At(d, SkipSearchNoCaseCallback(d, n, p, m)), firstNoCase);
        // The searches for the last occurrence are judged by the same reference with last set.
        EXPECT_EQ(At(d, MemFindLast(d, n, p, m)), NaiveFind(data, pattern, false, true));
        EXPECT_EQ(At(d, MemFindLastNoCase(d, n, p, m)), NaiveFind(data, pattern, true, true));
    }
}

TEST(Search, LimitsOfTheCountedSearches)
{
    const char* abc = "abc";
    EXPECT_EQ(MemFind(abc, 3, "", 0), nullptr);
    EXPECT_EQ(MemFind(nullptr, 3, "a", 1), nullptr);
    EXPECT_EQ(MemFind(abc, 3, "abcd", 4), nullptr);
    EXPECT_EQ(MemFindLast(abc, 3, "abc", 3), abc);
    EXPECT_EQ(MemFindNoCase(abc, 3, "", 0), nullptr);
    EXPECT_EQ(SkipSearch(abc, 3, "", 0, nullptr), nullptr);
    // Only the bytes within the given length are searched.
    EXPECT_EQ(MemFind(abc, 2, "c", 1), nullptr);
    EXPECT_EQ(MemFindNoCase(abc, 2, "BC", 2), nullptr);
    // Letters fold; other bytes, including those above 127, do not.
    EXPECT_EQ(MemFindNoCase("x\xc9y", 3, "\xe9", 1), nullptr);
    // "[" and "{" differ by 32, just like the two cases of a letter. A fold that changed that bit
    // on all bytes would wrongly report a match.
    EXPECT_EQ(At("[a]", MemFindNoCase("[a]", 3, "{A}", 3)), -1);
    EXPECT_EQ(At("x@Y", MemFindNoCase("x@Y", 3, "@y", 2)), 1);
    // The offset form searches from its start on, within the view.
    const std::string_view view("abAB", 3);
    EXPECT_EQ(FindNoCaseFrom(view, "AB"), 0u);
    EXPECT_EQ(FindNoCaseFrom(view, "ab", 1), std::string_view::npos);
    EXPECT_EQ(FindNoCaseFrom(view, "a", 1), 2u);
    // A start equal to the view's length is allowed and finds nothing.
    EXPECT_EQ(FindNoCaseFrom(view, "a", 3), std::string_view::npos);
    EXPECT_EQ(FindNoCaseFrom(view, ""), std::string_view::npos);
}

TEST(Search, ZeroTerminatedForms)
{
    const char* text = "Subject: Hello";
    // The pattern length is passed separately here, while the Sz form measures the pattern itself.
    EXPECT_EQ(At(text, StrFindNoCase(text, "HELLO", 5)), 9);
    EXPECT_EQ(At(text, StrFindNoCaseSz(text, "subject:")), 0);
    EXPECT_EQ(StrFindNoCaseSz(text, "x"), nullptr);
    EXPECT_EQ(StrFindNoCaseSz(nullptr, "x"), nullptr);
    EXPECT_EQ(StrFindNoCaseSz(text, nullptr), nullptr);
    EXPECT_EQ(At(text, StrFindCharNoCase(text, 'h')), 9);
    EXPECT_EQ(At(text, StrFindCharNoCase(text, ':')), 7);
    EXPECT_EQ(StrFindCharNoCase(text, 'z'), nullptr);
}

TEST(Search, SingleCharacters)
{
    const char* data = "a.B.b.a";
    EXPECT_EQ(At(data, MemFindChar(data, 7, '.')), 1);
    EXPECT_EQ(At(data, MemFindCharNoCase(data, 7, 'b')), 2);
    EXPECT_EQ(At(data, MemFindCharNoCase(data, 7, 'A')), 0);
    EXPECT_EQ(At(data, MemFindLastChar(data, 7, '.')), 5);
    // A length of 6 leaves out the final "a" at offset 6, so the last one in range is the one at
    // 0.
    EXPECT_EQ(At(data, MemFindLastChar(data, 6, 'a')), 0);
    EXPECT_EQ(MemFindChar(data, 0, 'a'), nullptr);
    EXPECT_EQ(MemFindLastChar(nullptr, 4, 'a'), nullptr);

    const char* path = "dir\\sub/file";
    // The last character from the set wins, whichever of the set it is: the slash at 7 lies after
    // the backslash at 3.
    EXPECT_EQ(At(path, StrRPBrk(path, "/\\")), 7);
    EXPECT_EQ(StrRPBrk(path, ":"), nullptr);
    EXPECT_EQ(StrRPBrk(path, ""), nullptr);
    EXPECT_EQ(StrRPBrk("", "/"), nullptr);
    EXPECT_EQ(StrRPBrk(nullptr, "/"), nullptr);
}

TEST(Search, SkipTables)
{
    int32_t table[kSkipTableSize];
    // An entry is the pattern length minus the index of the byte's last occurrence, or the length
    // plus one if the byte does not occur. For "abca" that gives 4 - 3 = 1 for "a", 4 - 1 = 3 for
    // "b" and 5 for "z".
    BuildSkipTable("abca", 4, table);
    EXPECT_EQ(table[int{'a'}], 1);  // the last 'a' wins
    EXPECT_EQ(table[int{'b'}], 3);
    EXPECT_EQ(table[int{'c'}], 2);
    EXPECT_EQ(table[int{'z'}], 5);
    EXPECT_EQ(table[0xe9], 5);

    // The folding table is filled under upper-case letters only: "a" keeps the value 3 of a byte
    // that does not occur. A lookup must therefore fold the text byte to upper case first.
    BuildSkipTableNoCase("aB", 2, table);
    EXPECT_EQ(table[int{'A'}], 2);
    EXPECT_EQ(table[int{'B'}], 1);
    EXPECT_EQ(table[int{'a'}], 3);

    // A caller's table is used for every call.
    std::string text(3000, 'x');
    text += "needle at the end";
    BuildSkipTable("needle", 6, table);
    EXPECT_EQ(At(text.data(), SkipSearch(text.data(), static_cast<int32_t>(text.size()), "needle", 6, table)),
              3000);
    // Any table whose skips are no longer than the true ones finds the same:
    // all ones is the slowest such table.
    text.insert(0, 5000, 'y');
    std::fill(std::begin(table), std::end(table), 1);
    EXPECT_EQ(At(text.data(), SkipSearch(text.data(), static_cast<int32_t>(text.size()), "needle", 6, table)),
              8000);
    // Takes the inserted bytes out again, so the expected offset is back at 3000.
    text.erase(0, 5000);
    BuildSkipTableNoCase("NEEDLE", 6, table);
    EXPECT_EQ(At(text.data(), SkipSearchNoCase(text.data(), static_cast<int32_t>(text.size()), "NEEDLE", 6,
                                               table)),
              3000);
}

TEST(Search, FindWholeWord)
{
    struct Case {
        const char* text;
        const char* pattern;
        int caseSensitive;
        const char* delimiters;
        long expected;
    };
    // A hit counts only if the byte before it and the byte after it are delimiters or the text
    // ends there. In "concat cat." the hit at 3 follows an "n" and fails, and the one at 7 passes.
    // With null delimiters a space does not separate either, so "xcat cat" has no whole word.
    const Case cases[] = {
        {"concat cat.", "cat", 1, " .", 7},
        {"cats", "cat", 1, " .", -1},
        {"cat", "cat", 1, " .", 0},
        {"a CAT b", "cat", 0, " ", 2},
        {"a CAT b", "cat", 1, " ", -1},
        {"xcat cat", "cat", 1, nullptr, -1},
        {"(cat)", "cat", 1, "()", 1},
        // Occurrences overlapping a failed one are not tried.
        {"xa a a", "a a", 1, " ", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t n = static_cast<int32_t>(std::strlen(c.text));
        int32_t m = static_cast<int32_t>(std::strlen(c.pattern));
        EXPECT_EQ(At(c.text, FindWholeWord(c.text, n, c.pattern, m, c.caseSensitive, c.delimiters)),
                  c.expected);
    }

    // Long texts take the skip-table path; the answers must stay the same.
    std::string longText(2000, 'w');
    longText += " Spam spam. spam";
    int32_t n = static_cast<int32_t>(longText.size());
    // The blank after the 2000 fill bytes is at 2000, so "Spam" starts at 2001 and the lower-case
    // "spam" at 2006.
    EXPECT_EQ(At(longText.data(), FindWholeWord(longText.data(), n, "SPAM", 4, 0, " .")), 2001);
    EXPECT_EQ(At(longText.data(), FindWholeWord(longText.data(), n, "spam", 4, 1, " .")), 2006);
    // Each "spa" in the text is followed by "m", so none of them is a whole word.
    EXPECT_EQ(FindWholeWord(longText.data(), n, "spa", 3, 0, " ."), nullptr);
}

TEST(Search, FindLooseNoCase)
{
    struct Case {
        const char* text;
        const char* pattern;
        const char* ignoreSet;
        long expected;
    };
    // Bytes of the ignore set are passed over in the text between pattern bytes, and in the
    // pattern too, as "via gra" shows. In "x.a.a.a.b" the candidate at 2 fails on the third "a",
    // and the one at 4 succeeds.
    const Case cases[] = {
        {"buy V.I.A.G.R.A now", "viagra", ".", 4},
        {"buy V I A G R A now", "viagra", " ", 4},
        {"buy v-i-a-g-r-a", "via gra", "- ", 4},
        // A failed candidate is retried from the next byte.
        {"aaab", "aab", "", 1},
        {"x.a.a.a.b", "aab", ".", 4},
        {"vvia", "via", nullptr, 1},
        {"via", "viagra", ".", -1},
        {"", "via", ".", -1},
        {"text", "", ".", -1},
        // The pattern's first byte is never skipped.
        {"a.b", ".b", ".", 1},
        // Ignored bytes at the end of the pattern are not required in the text.
        {"xab", "ab..", ".", 1},
        {"xab.y", "ab.", ".", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
        EXPECT_EQ(At(c.text, FindLooseNoCase(c.text, c.pattern, c.ignoreSet)), c.expected);
        EXPECT_EQ(At(c.text, FindLooseNoCaseSz(c.text, c.pattern, c.ignoreSet)), c.expected);
    }
    EXPECT_EQ(FindLooseNoCaseSz(nullptr, "a", "."), nullptr);
    EXPECT_EQ(FindLooseNoCaseSz("a", nullptr, "."), nullptr);

    const char* text = "get c.h.e.a.p meds";
    // Unlike the loose search above, this one also passes over ignored bytes at the start of the
    // pattern. A pattern made up of nothing else finds nothing.
    EXPECT_EQ(At(text, FindIgnoringChars(text, "..cheap..", ".")), 4);
    EXPECT_EQ(FindIgnoringChars(text, "...", "."), nullptr);
    EXPECT_EQ(FindIgnoringChars(nullptr, "a", "."), nullptr);
}

TEST(Search, FindHeaderEnd)
{
    struct Case {
        std::string data;
        long expected;
    };
    // The answer is the offset where the line end before the blank line begins, so "A: b" followed
    // by a blank line gives 4. Data that opens with a line end has an empty header and gives 0.
    const Case cases[] = {
        {"\r\nbody", 0},
        {"A: b\r\n\r\nbody", 4},
        {"A: b\n\nbody", 4},
        {"A: b\r\n\r\nx", 4},
        {"A: b\r\n\r\n", 4},  // nothing after the blank line
        {"A: b\nC: d\n\nbody\r\n\r\n", 9},  // the first blank line, whatever its line ends
        {"A: b\r\nC: d\r\n", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.data));
        EXPECT_EQ(At(c.data.data(), FindHeaderEnd(c.data.data(), static_cast<int32_t>(c.data.size()))),
                  c.expected);
    }
}

TEST(Search, CountingAndComparing)
{
    // A limit of -1 counts everything; any other limit stops the count there, and 0 counts
    // nothing.
    EXPECT_EQ(CountCharsOf("a,b;c,d", 7, ",;", -1), 3);
    EXPECT_EQ(CountCharsOf("a,b;c,d", 7, ",;", 2), 2);
    EXPECT_EQ(CountCharsOf("a,b;c,d", 7, ",;", 0), 0);
    // The counted form reads past the NUL and still sees the comma behind it.
    EXPECT_EQ(CountCharsOf("a\0,", 3, ",", -1), 1);
    EXPECT_EQ(CountCharsOfSz("...x.", ".", -1), 4);
    EXPECT_EQ(CountCharsOfSz(nullptr, ".", -1), 0);

    // The starts 0, 1 and 2 all count, since the search moves on by one byte after a hit.
    EXPECT_EQ(CountOccurrences("aaaa", 4, 2, "aa", -1), 3);  // overlapping
    EXPECT_EQ(CountOccurrences("aaaa", 4, 2, "aa", 2), 2);
    EXPECT_EQ(CountOccurrences("abab", 4, 2, "ba", -1), 1);
    EXPECT_EQ(CountOccurrences("abab", 4, 0, "", -1), 0);
    EXPECT_EQ(CountOccurrences(nullptr, 0, 1, "a", -1), 0);

    EXPECT_EQ(HasDigit("abc7"), 1);
    EXPECT_EQ(HasDigit("abc"), 0);
    EXPECT_EQ(HasDigit(nullptr), 0);

    // The answer is a sum of bits: 1 for letters, 2 for digits and 4 for anything else, so "ab1"
    // gives 1 + 2.
    EXPECT_EQ(CharClasses("ab1"), 3);
    EXPECT_EQ(CharClasses("a-"), 5);
    EXPECT_EQ(CharClasses("1-a"), 6);  // stops once digits and others are seen
    // The same three characters as in the line before give 7 in this order, because the letter is
    // read before the scan can stop.
    EXPECT_EQ(CharClasses("a-1"), 7);
    EXPECT_EQ(CharClasses("\xe9"), 4);
    EXPECT_EQ(CharClasses(""), 0);

    EXPECT_EQ(CommonPrefixLength("abcd", "abxd"), 2);
    EXPECT_EQ(CommonPrefixLength("abc", "abc"), 3);
    EXPECT_EQ(CommonPrefixLength("abc", nullptr), 0);
    EXPECT_EQ(CommonPrefixLengthNoCase("ABcd", "abCx"), 3);
    EXPECT_EQ(CommonPrefixLengthNoCase("[", "{"), 0);
}

}  // namespace
