/*
 * Checks the wildcard matcher in three ways: tables of fixed cases, random patterns compared with
 * the C library's fnmatch, and long texts that would stall a matcher which backtracks into each
 * star. The meaning of a pattern depends on whether it holds a '?': if so, "**" and "*?" stand for
 * a literal '*' and '?', and WildMatchQ applies that reading directly. WildMatchAll wants every
 * part between " + " to match, and WildMatchAny wants one pattern of a separated list to do so.
 */
#include "foundation/rules/wildmatch.h"

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <random>
#include <string>

namespace {

struct WildmatchCase {
    const char* pattern;
    const char* text;
    int caseSensitive;
    int expected;
};

TEST(WildMatch, Cases)
{
    // "*aab" on "aaab" needs a retry: from the first 'a' the match breaks at the third character,
    // and starting one later succeeds. The last rows use bytes that differ by 0x20, as upper and
    // lower case letters do, so folding by that bit alone would wrongly join '[' with '{'.
    const WildmatchCase cases[] = {
        {"*.txt", "a.TXT", 0, 1},
        {"*.txt", "a.TXT", 1, 0},
        {"*aab", "aaab", 1, 1},
        {"a*", "a", 1, 1},
        {"a?c", "abc", 1, 1},
        {"a*?c", "a?c", 1, 1},  // "*?" is a literal '?'
        {"a*?c", "abc", 1, 0},
        {"*.example.com", "mail.example.example.com", 1, 1},
        {"*.example.com", "example.com", 1, 0},
        {"*@example.com", "user@EXAMPLE.com", 0, 1},
        {"*@example.com", "user@example.com.evil.net", 0, 0},
        {"mail*.exa?ple.*", "mail2.example.org", 0, 1},
        {"mail*.exa?ple.*", "mail2.exaple.org", 0, 0},
        {"*ab*ab*", "xaxabyabab", 1, 1},
        {"*abc", "ababc", 1, 1},
        {"", "", 1, 1},
        {"", "a", 1, 0},
        {"*", "", 1, 1},
        {"**", "", 1, 1},
        {"?", "", 1, 0},
        {"a", "", 1, 0},
        {"abc", "ab", 1, 0},
        {"ab", "abc", 1, 0},
        // Without a '?' a run of stars is one star ...
        {"a**b", "axyb", 1, 1},
        // ... with one, "**" is a literal '*'.
        {"a**b?", "a*bx", 1, 1},
        {"a**b?", "axbx", 1, 0},
        {"*a**?", "xa*?", 1, 1},
        {"?*x**", "aax*", 1, 1},  // escapes after the last star
        {"?*x**", "aax", 1, 0},
        {"?*a*?", "bca?", 1, 1},
        {"?*a*?", "bcab", 1, 0},
        // No bracket classes or backslash escapes.
        {"[a]", "[a]", 1, 1},
        {"[a]", "a", 1, 0},
        {"a\\*", "a\\bc", 1, 1},
        // Only ASCII letters fold.
        {"\xc9*", "\xe9x", 0, 0},
        {"\xc9*", "\xc9x", 0, 1},
        {"[*", "{x", 0, 0},
    };
    for (const WildmatchCase& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.pattern << "\" ~ \"" << c.text << "\" cs=" << c.caseSensitive);
        EXPECT_EQ(WildMatch(c.pattern, c.text, c.caseSensitive), c.expected);
    }
    // A null on either side is no match, even where "*" would accept an empty text.
    EXPECT_EQ(WildMatch(nullptr, "a", 1), 0);
    EXPECT_EQ(WildMatch("*", nullptr, 1), 0);
}

TEST(WildMatch, QuestionFormDirectly)
{
    // Here "**" is a literal '*' although the pattern has no '?', while WildMatch reads it as a
    // plain star. Pairs are taken from the left: "***" is a literal '*' followed by a star, so it
    // fits "*xyz".
    const WildmatchCase cases[] = {
        {"a*b", "axxb", 1, 1},
        {"**", "*", 1, 1},
        {"**", "x", 1, 0},
        {"*?", "?", 1, 1},
        {"*?", "x", 1, 0},
        {"***", "*xyz", 1, 1},
        {"*A", "ba", 0, 1},
        {"", "", 1, 1},
    };
    for (const WildmatchCase& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.pattern << "\" ~ \"" << c.text << '"');
        EXPECT_EQ(WildMatchQ(c.pattern, c.text, c.caseSensitive), c.expected);
    }
    EXPECT_EQ(WildMatchQ(nullptr, "", 1), 0);
}

TEST(WildMatch, AllParts)
{
    // Each part is matched against the whole text on its own, so their order does not matter:
    // "cab" has its 'a' before its 'b', and "bca" would do as well.
    EXPECT_EQ(WildMatchAll("*a* + *b*", "cab", 1), 1);
    EXPECT_EQ(WildMatchAll("*a* + *b*", "ca", 1), 0);
    EXPECT_EQ(WildMatchAll("*a* +  + *B*", "cab", 0), 1);  // empty parts are skipped
    EXPECT_EQ(WildMatchAll("*a*+*b*", "a+b", 1), 1);       // no blanks: not a separator
    EXPECT_EQ(WildMatchAll("*.com", "x.com", 1), 1);
    // Separators alone require nothing and so must not allow everything.
    EXPECT_EQ(WildMatchAll(" + ", "anything", 1), 0);
    EXPECT_EQ(WildMatchAll(" +  + ", "", 1), 0);
    EXPECT_EQ(WildMatchAll(nullptr, "x", 1), 0);
}

TEST(WildMatch, AnyPattern)
{
    struct Case {
        const char* patterns;
        const char* text;
        const char* separators;
        int expected;
    };
    // The list is split at the separators first and each piece may then hold " + " parts, so "*a*
    // + *b*,z" accepts "cab" but not "ca". Each character of separators splits by itself. An empty
    // piece matches just an empty text, as in "a,,b", and with null separators the whole string is
    // one pattern.
    const Case cases[] = {
        {"*.com,*.org", "x.org", ",", 1},
        {"*.com;*.org", "x.net", ";,", 0},
        {"*.com; *.org", "x.org", "; ", 1},
        {"*a* + *b*,z", "cab", ",", 1},
        {"*a* + *b*,z", "ca", ",", 0},
        {"", "", ",", 1},
        {"", "x", ",", 0},
        {"a,,b", "", ",", 1},
        {"a,b", "", ",", 0},
        {"a,b", "b", nullptr, 0},
        {"a,b", "a,b", nullptr, 1},
        {"A,B", "b", ",", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.patterns << "\" ~ \"" << c.text << '"');
        EXPECT_EQ(WildMatchAny(c.patterns, c.text, c.separators, 0), c.expected);
    }
    EXPECT_EQ(WildMatchAny("A,B", "b", ",", 1), 0);
    // A null list fails even on an empty text, where an empty list matches.
    EXPECT_EQ(WildMatchAny(nullptr, "", ",", 1), 0);
    EXPECT_EQ(WildMatchAny("*", nullptr, ",", 1), 0);
}

// Random patterns over {a, b, A, B, *, ?}. The '?' form reads "**" and "*?" as
// escapes where fnmatch does not, so those pairs are left out when a '?' occurs.
std::string RandomPattern(std::mt19937& random, bool allowStarRuns)
{
    static const char kAlphabet[] = "abAB*?";
    std::string pattern;
    for (size_t n = random() % 9; n > 0; n--) {
        char c = kAlphabet[random() % 6];
        // A skipped character still uses up its turn, so patterns can come out shorter than the
        // length drawn.
        if (!pattern.empty() && pattern.back() == '*' && (c == '?' || (c == '*' && !allowStarRuns)))
            continue;
        if (allowStarRuns && c == '?')
            continue;
        pattern += c;
    }
    return pattern;
}

std::string RandomText(std::mt19937& random)
{
    // Letters fill eight of the ten places so that matches are common enough; '*' and '?' in the
    // text are ordinary characters.
    static const char kAlphabet[] = "ababABAB*?";
    std::string text;
    for (size_t n = random() % 11; n > 0; n--)
        text += kAlphabet[random() % 10];
    return text;
}

TEST(WildMatch, AgreesWithFnmatch)
{
    std::mt19937 random(11);
    for (int round = 0; round < 40000; round++) {
        // Every fourth pattern has no '?' and may hold runs of stars.
        std::string pattern = RandomPattern(random, round % 4 == 0);
        std::string text = RandomText(random);
        SCOPED_TRACE(testing::Message() << '"' << pattern << "\" ~ \"" << text << '"');
        // fnmatch returns 0 for a match. Its special treatment of brackets and backslashes cannot
        // interfere, as neither alphabet contains them.
        int exact = fnmatch(pattern.c_str(), text.c_str(), 0) == 0 ? 1 : 0;
        int folded = fnmatch(pattern.c_str(), text.c_str(), FNM_CASEFOLD) == 0 ? 1 : 0;
        ASSERT_EQ(WildMatch(pattern.c_str(), text.c_str(), 1), exact);
        ASSERT_EQ(WildMatch(pattern.c_str(), text.c_str(), 0), folded);
        // The alphabet has no blank, so " + " cannot occur and the whole pattern is a single part.
        ASSERT_EQ(WildMatchAll(pattern.c_str(), text.c_str(), 1), exact);
        // Patterns without a '?' may hold "**", which WildMatchQ would read as an escape, so they
        // are not compared.
        if (pattern.find('?') != std::string::npos) {
            ASSERT_EQ(WildMatchQ(pattern.c_str(), text.c_str(), 0), folded);
        }
    }
}

// The '?' form written for fnmatch: its escapes become backslash escapes.
std::string QuestionFormAsFnmatch(const std::string& pattern)
{
    std::string out;
    for (size_t i = 0; i < pattern.size(); i++) {
        // Pairs are consumed from the left, and a star at the very end has no partner and stays a
        // wildcard. "*a**?" becomes "*a\*?": the middle pair is a literal '*' and the '?' after it
        // is free again.
        bool escape = pattern[i] == '*' && i + 1 < pattern.size() && (pattern[i + 1] == '*' || pattern[i + 1] == '?');
        if (escape) {
            out += '\\';
            i++;
        }
        out += pattern[i];
    }
    return out;
}

TEST(WildMatch, QuestionFormEscapesAgreeWithFnmatch)
{
    std::mt19937 random(5);
    for (int round = 0; round < 20000; round++) {
        std::string pattern;
        // '*' and '?' are listed twice to make escape pairs frequent.
        for (size_t n = random() % 9; n > 0; n--)
            pattern += "abA**??"[random() % 7];
        std::string text = RandomText(random);
        std::string translated = QuestionFormAsFnmatch(pattern);
        SCOPED_TRACE(testing::Message() << '"' << pattern << "\" as \"" << translated << "\" ~ \"" << text << '"');
        ASSERT_EQ(WildMatchQ(pattern.c_str(), text.c_str(), 1), fnmatch(translated.c_str(), text.c_str(), 0) == 0);
        ASSERT_EQ(WildMatchQ(pattern.c_str(), text.c_str(), 0),
                  fnmatch(translated.c_str(), text.c_str(), FNM_CASEFOLD) == 0);
    }
}

TEST(WildMatch, PathologicalPatternsFinish)
{
    // No 'b' occurs in the run, so the first pattern fails only after the search is exhausted.
    // Trying each star at each position would multiply the work with every star.
    const std::string run(100000, 'a');
    EXPECT_EQ(WildMatch("*a*a*a*a*a*a*a*b", run.c_str(), 1), 0);
    EXPECT_EQ(WildMatch("*a*a*a*a*a*a*a*a", run.c_str(), 1), 1);
    EXPECT_EQ(WildMatchQ("*a*a*a*a*a*a*a*b", run.c_str(), 1), 0);
    EXPECT_EQ(WildMatch("*a*a?a*a*a*a*a*b", run.c_str(), 0), 0);
    EXPECT_EQ(WildMatch("*a?*a?*a?*a?*a?*a?*a", run.c_str(), 0), 1);
    EXPECT_EQ(WildMatchAny("*a*a*a*b,*a*a*a*c, *a*a*a*d", run.c_str(), ",", 1), 0);

    // The worst case of the single back-tracking point: O(pattern x text).
    const std::string longPattern = "*" + std::string(200, 'a') + "b";
    // Each start compares about 200 characters before the 'b' fails, and there are about 100000
    // starts: some 20 million steps, which still finishes quickly.
    EXPECT_EQ(WildMatch(longPattern.c_str(), run.c_str(), 1), 0);
}

}  // namespace
