/*
 * Checks a regular expression engine by fixed cases, by resource limits and by random comparison
 * with the system's POSIX engine. The tests drive a CRegExp in one order: set its options, Compile
 * a pattern, Exec it on a text, then read LastError, the group pointers or Substitute. Each Exec
 * replaces the results of the one before, and the group pointers refer to the caller's text, so
 * that text must outlive their use. For the random part PatternMaker builds patterns and
 * CompareWithPosix runs them through both engines.
 */
#include "foundation/rules/regexp.h"

#include <gtest/gtest.h>

#include <regex.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

std::string Matched(const CRegExp& re)
{
    return std::string(re.groupStart[0], re.groupEnd[0] - re.groupStart[0]);
}

// A group that took no part gives "<unset>", while one that matched nothing gives "", so the tests
// can tell the two apart.
std::string Group(const CRegExp& re, int n)
{
    if (!re.groupStart[n] || !re.groupEnd[n])
        return "<unset>";
    return std::string(re.groupStart[n], re.groupEnd[n] - re.groupStart[n]);
}

// Substitute hands over a heap buffer that the caller must release with free, so the text is
// copied out first.
std::string Substituted(const CRegExp& re, const char* replacement)
{
    char* out = re.Substitute(replacement);
    if (!out)
        return "<null>";
    std::string text(out);
    std::free(out);
    return text;
}

struct RegexpCase {
    const char* pattern;
    const char* text;
    int caseSensitive;
    int offset;           // -1: no match
    const char* matched;  // the whole match when offset >= 0
};

TEST(RegExp, MatchTable)
{
    // "(a|ab)" on "ab" gives "a", because the first alternative that fits wins, not the longest.
    // "\\d" is the pattern \d and finds the letter d at 3, so the backslash makes it literal,
    // while inside a set a backslash is a plain member, as "[\\n]" shows. With caseSensitive 0,
    // "[A-Z]" still misses "a": sets are not folded.
    const RegexpCase cases[] = {
        {"a*", "", 1, 0, ""},
        {"a*", "bbb", 1, 0, ""},
        {"abc$", "abcxabc", 1, 4, "abc"},
        {"abc$", "abcx", 1, -1, nullptr},
        {"^abc", "xabc", 1, -1, nullptr},
        {"^abc", "abcabc", 1, 0, "abc"},
        {"(a|ab)c", "abc", 1, 0, "abc"},
        {"(a|ab)", "ab", 1, 0, "a"},
        {"[]a]", "x]", 1, 1, "]"},
        {"[]a]", "xa", 1, 1, "a"},
        {"[a-]", "x-", 1, 1, "-"},
        {"[a-]", "xa", 1, 1, "a"},
        {"[^a]", "a", 1, -1, nullptr},
        {"[^a]", "ab", 1, 1, "b"},
        {"\\d", "123d", 1, 3, "d"},
        {"a\\.c", "abc a.c", 1, 4, "a.c"},
        {"a.c", "xabc", 1, 1, "abc"},
        {"[\\n]", "ab\\n", 1, 2, "\\"},
        {"[a-c]+", "xxabcabd", 1, 2, "abcab"},
        {"x[^a-c]*y", "x123y", 1, 0, "x123y"},
        {"a|", "b", 1, 0, ""},
        {"ab*c", "xabbbc", 1, 1, "abbbc"},
        {"ab+", "ac ab", 1, 3, "ab"},
        {"colou?r", "color colour", 1, 0, "color"},
        {"a*ab", "xaaab", 1, 1, "aaab"},
        {"(ab)+c", "ababc", 1, 0, "ababc"},
        {"(ab)*c", "abac", 1, 3, "c"},
        {".*b", "aaab", 1, 0, "aaab"},
        {".*b", "aaa", 1, -1, nullptr},
        {".+b", "b", 1, -1, nullptr},
        {".+b", "xb", 1, 0, "xb"},
        {"a.*b.*c", "xxaxbxc", 1, 2, "axbxc"},
        {"a$|b", "ab", 1, 1, "b"},
        {"a*.b", "aa", 1, -1, nullptr},
        {"a*^b", "aa", 1, -1, nullptr},
        {"[a-z]+@[a-z]+", "abc def@ghi", 1, 4, "def@ghi"},
        {"[a-z]*[0-9]", "ab cd9", 1, 3, "cd9"},
        {"x*y", "xx xxy", 1, 3, "xxy"},
        {"", "abc", 1, 0, ""},
        {"$", "abc", 1, 3, ""},
        {"ABC", "xabcx", 0, 1, "abc"},
        {"A+", "aaa", 0, 0, "aaa"},
        {"[A-Z]", "a", 0, -1, nullptr},
        {"Hello", "say HELLO", 0, 4, "HELLO"},
        {"x*MONEY", "more money", 0, 5, "money"},
        {"a*b", "AAAB", 0, 0, "AAAB"},
        {"ABC", "xabcx", 1, -1, nullptr},
        {"\xe9t\xe9", "\xc9T\xc9 \xe9T\xe9", 0, 4, "\xe9T\xe9"},  // folds ASCII only
    };
    for (const RegexpCase& c : cases) {
        CRegExp re;
        re.caseSensitive = c.caseSensitive;
        ASSERT_EQ(re.Compile(c.pattern), &re) << c.pattern;
        EXPECT_EQ(re.Exec(c.text), c.offset) << c.pattern << " on " << c.text;
        if (c.offset >= 0) {
            EXPECT_EQ(re.LastError(), CRegExp::kOk);
            EXPECT_EQ(Matched(re), c.matched) << c.pattern << " on " << c.text;
            EXPECT_EQ(re.groupStart[0], c.text + c.offset);
        } else {
            EXPECT_EQ(re.LastError(), CRegExp::kNoMatch) << c.pattern;
            EXPECT_EQ(re.groupStart[0], nullptr);
        }
    }
}

TEST(RegExp, GroupPositions)
{
    CRegExp re;
    ASSERT_TRUE(re.Compile("(a|b)*c"));
    const char* text = "xabac";
    EXPECT_EQ(re.Exec(text), 1);
    EXPECT_EQ(re.groupStart[1], text + 3);  // the last pass of the repetition
    EXPECT_EQ(Group(re, 1), "a");

    ASSERT_TRUE(re.Compile("(a)|(b)"));
    EXPECT_EQ(re.Exec("b"), 0);
    EXPECT_EQ(Group(re, 1), "<unset>");
    EXPECT_EQ(Group(re, 2), "b");

    // Groups count by their opening bracket: 1 is the outer one, 2 is (a), 3 is (b(c)?) and 4 is
    // (c), which "abd" skips.
    ASSERT_TRUE(re.Compile("((a)(b(c)?))d"));
    EXPECT_EQ(re.Exec("abd"), 0);
    EXPECT_EQ(Group(re, 1), "ab");
    EXPECT_EQ(Group(re, 2), "a");
    EXPECT_EQ(Group(re, 3), "b");
    EXPECT_EQ(Group(re, 4), "<unset>");

    // A failed alternative leaves no trace in the groups.
    ASSERT_TRUE(re.Compile("(a(b))c|(a)bd"));
    // The first alternative takes 'a' and 'b' into groups 1 and 2 and then meets 'd' where it
    // needs 'c', so both must be unset again before the second one is tried.
    EXPECT_EQ(re.Exec("abd"), 0);
    EXPECT_EQ(Group(re, 1), "<unset>");
    EXPECT_EQ(Group(re, 2), "<unset>");
    EXPECT_EQ(Group(re, 3), "a");

    ASSERT_TRUE(re.Compile("(x)(y)(z)(a)(b)(c)(d)(e)(f)"));
    EXPECT_EQ(re.Exec("-xyzabcdef"), 1);
    EXPECT_EQ(Group(re, 9), "f");

    EXPECT_EQ(re.Exec("xyz"), -1);
    for (int i = 0; i < CRegExp::kGroups; i++)
        EXPECT_EQ(re.groupStart[i], nullptr);
}

TEST(RegExp, SearchFromAnOffset)
{
    CRegExp re;
    ASSERT_TRUE(re.Compile("b+"));
    const char* text = "abbab";
    EXPECT_EQ(re.Exec(text, 0), 1);
    // Begins inside the run "bb", so the match is the single 'b' at 2 and ends at 3; the 'b' at 1
    // is not looked at.
    EXPECT_EQ(re.Exec(text, 2), 2);
    EXPECT_EQ(re.groupEnd[0], text + 3);
    EXPECT_EQ(re.Exec(text, 3), 4);
    EXPECT_EQ(re.Exec(text, 5), -1);
    EXPECT_EQ(re.Exec(text, 6), -1);
    EXPECT_EQ(re.Exec(text, -1), -1);
    EXPECT_EQ(re.Exec(text, 2, 5), 2);  // the length given by the caller
    EXPECT_EQ(re.Exec(text, 4, 4), -1);

    // '^' belongs to the start of the text, not to where the search begins.
    ASSERT_TRUE(re.Compile("^a"));
    EXPECT_EQ(re.Exec("aa", 0), 0);
    EXPECT_EQ(re.Exec("aa", 1), -1);
    ASSERT_TRUE(re.Compile("^x|a"));
    // The anchor binds only the first alternative, so the search has to go on to starts where ^x
    // cannot hold.
    EXPECT_EQ(re.Exec("xa", 1), 1);
    ASSERT_TRUE(re.Compile("$"));
    EXPECT_EQ(re.Exec("ab", 2), 2);
}

TEST(RegExp, Substitute)
{
    CRegExp re;
    EXPECT_EQ(re.Substitute("&"), nullptr);  // nothing matched yet
    ASSERT_TRUE(re.Compile("(b+)(c)"));
    EXPECT_EQ(re.Exec("abbcd"), 1);
    // Group 1 is "bb", group 2 is "c" and & is the whole match "bbc", so the output is "<", "c",
    // "bb", "bbc", ">".
    EXPECT_EQ(Substituted(re, "<\\2\\1&>"), "<cbbbbc>");
    EXPECT_EQ(Substituted(re, "\\x"), "\\x");
    EXPECT_EQ(Substituted(re, "\\\\1\\&\\0"), "\\1&bbc");
    EXPECT_EQ(Substituted(re, "[\\3\\9]"), "[]");  // groups that took no part
    EXPECT_EQ(Substituted(re, "end\\"), "end\\");
    EXPECT_EQ(Substituted(re, ""), "");
    EXPECT_EQ(re.Substitute(nullptr), nullptr);

    // The groups come from the kept copy, not from the caller's text.
    char* text = strdup("xxbbbcx");
    ASSERT_EQ(re.Exec(text), 2);
    // Eight bytes cover the seven letters and the terminator, so nothing of the old text is left
    // to read. After the free the group pointers dangle, and only Substitute may be used.
    std::memset(text, '#', 8);
    std::free(text);
    EXPECT_EQ(Substituted(re, "\\2-\\1"), "c-bbb");

    ASSERT_TRUE(re.Compile("a(x*)b"));
    EXPECT_EQ(re.Exec("ab"), 0);
    EXPECT_EQ(Substituted(re, "[\\1]"), "[]");  // an empty group

    EXPECT_EQ(re.Exec("zzz"), -1);
    EXPECT_EQ(re.Substitute("&"), nullptr);
}

TEST(RegExp, CompileErrors)
{
    // A quantifier may not follow another, so "a+?" is an error and not a lazy repeat. A repeated
    // operand must not be able to match nothing, since a pass that takes no characters could go on
    // forever. In "[]" the ']' is a member, which leaves the set open. For "[a-\xe9]" the ends are
    // 97 and -23.
    struct {
        const char* pattern;
        int error;
    } const cases[] = {
        {"a**", CRegExp::kErrNestedQuantifier},
        {"a+?", CRegExp::kErrNestedQuantifier},
        {"(a*)*", CRegExp::kErrEmptyOperand},
        {"(a*)*b", CRegExp::kErrEmptyOperand},
        {"()+", CRegExp::kErrEmptyOperand},
        {"(a|)*", CRegExp::kErrEmptyOperand},
        {"^*", CRegExp::kErrEmptyOperand},
        {"$+", CRegExp::kErrEmptyOperand},
        {"*a", CRegExp::kErrNothingToRepeat},
        {"a|+b", CRegExp::kErrNothingToRepeat},
        {"(?a)", CRegExp::kErrNothingToRepeat},
        {"[b-a]", CRegExp::kErrBadRange},
        {"[a-\xe9]", CRegExp::kErrBadRange},  // range ends compare as signed bytes
        {"(a", CRegExp::kErrUnmatchedParen},
        {"a)", CRegExp::kErrUnmatchedParen},
        {"(a))", CRegExp::kErrUnmatchedParen},
        {"[abc", CRegExp::kErrUnmatchedBracket},
        {"[]", CRegExp::kErrUnmatchedBracket},
        {"a\\", CRegExp::kErrTrailingBackslash},
        {"((((((((((a))))))))))", CRegExp::kErrTooManyGroups},
    };
    for (const auto& c : cases) {
        CRegExp re;
        EXPECT_EQ(re.Compile(c.pattern), nullptr) << c.pattern;
        EXPECT_EQ(re.LastError(), c.error) << c.pattern;
        EXPECT_EQ(re.Exec("aaa"), -1) << c.pattern;
    }

    CRegExp re;
    EXPECT_EQ(re.Compile(nullptr), nullptr);
    EXPECT_EQ(re.LastError(), CRegExp::kErrNullPattern);
    EXPECT_EQ(re.Exec("a"), -1);  // never compiled

    EXPECT_TRUE(re.Compile("(((((((((a)))))))))"));
    EXPECT_EQ(re.Exec("a"), 0);
    // Read as signed bytes the ends are -128 and -1, an ascending range, so this one compiles.
    EXPECT_TRUE(re.Compile("[\x80-\xff]+"));
    EXPECT_EQ(re.Exec("ab\xe9\xff"), 2);

    // A second Compile replaces the program; a failed one leaves none.
    ASSERT_TRUE(re.Compile("b"));
    EXPECT_EQ(re.Exec("ab"), 1);
    EXPECT_EQ(re.Compile("b("), nullptr);
    EXPECT_EQ(re.Exec("ab"), -1);

    std::string huge(70000, 'a');
    EXPECT_EQ(re.Compile(huge.c_str()), nullptr);
    EXPECT_EQ(re.LastError(), CRegExp::kErrTooBig);
    std::string large(60000, 'a');
    EXPECT_TRUE(re.Compile(large.c_str()));
    // The temporary text dies with this statement, so only the returned offset is looked at.
    EXPECT_EQ(re.Exec(("x" + large).c_str()), 1);
}

TEST(RegExp, StepBudgetEndsPathologicalSearches)
{
    // Exponential backtracking over a run of 'a' that ends without the 'b'.
    CRegExp nested;
    // Each of the 59 gaps between 60 letters may or may not end a pass of the outer group, which
    // makes 2^59 ways to split the run before the search could report a miss.
    ASSERT_TRUE(nested.Compile("(a+)+b"));
    std::string text = std::string(60, 'a') + "!b";
    EXPECT_EQ(nested.Exec(text.c_str()), -1);
    EXPECT_EQ(nested.LastError(), CRegExp::kTooComplex);
    EXPECT_EQ(nested.Exec("aab"), 0);  // the object stays usable
    EXPECT_EQ(nested.LastError(), CRegExp::kOk);

    CRegExp choice;
    ASSERT_TRUE(choice.Compile("(a|aa)*c"));
    text = std::string(80, 'a') + "bc";
    EXPECT_EQ(choice.Exec(text.c_str()), -1);
    EXPECT_EQ(choice.LastError(), CRegExp::kTooComplex);

    // Quadratic: every start rescans the rest of the text for the 'y'.
    CRegExp quadratic;
    ASSERT_TRUE(quadratic.Compile("x.*y"));
    // About a million starts, each scanning on average half the text, come to some 5 * 10^11
    // steps.
    text = std::string(1 << 20, 'x');
    EXPECT_EQ(quadratic.Exec(text.c_str()), -1);
    EXPECT_EQ(quadratic.LastError(), CRegExp::kTooComplex);

    // The budget is per Exec and settable.
    CRegExp limited;
    ASSERT_TRUE(limited.Compile("x[0-9]+y"));
    EXPECT_EQ(limited.StepLimit(), CRegExp::kDefaultStepLimit);
    limited.SetStepLimit(20);
    EXPECT_EQ(limited.Exec("x1x2x3x4x5x6x7x8x123y"), -1);
    EXPECT_EQ(limited.LastError(), CRegExp::kTooComplex);
    EXPECT_EQ(limited.Exec("x123y"), 0);
    limited.SetStepLimit(CRegExp::kDefaultStepLimit);
    EXPECT_EQ(limited.Exec("x1x2x3x4x5x6x7x8x123y"), 16);
    EXPECT_EQ(limited.Exec("x12"), -1);
    EXPECT_EQ(limited.LastError(), CRegExp::kNoMatch);
}

TEST(RegExp, LongTextsNeedNoDeepRecursion)
{
    // A failed try from the start of a run rules out the rest of the run,
    // so this stays linear.
    CRegExp words;
    ASSERT_TRUE(words.Compile("[a-z]+@[a-z]+\\.(ru|cn)"));
    std::string run = std::string(1 << 20, 'a') + "@example.com a@b.cn";
    EXPECT_EQ(words.Exec(run.c_str()), (1 << 20) + 13);
    EXPECT_EQ(Group(words, 1), "cn");

    // Each pass of the group leaves choice points behind; they live on the
    // matcher's own stack, not the thread's.
    CRegExp re;
    ASSERT_TRUE(re.Compile("(a|b)*c"));
    std::string text;
    for (int i = 0; i < 150000; i++)
        text += "ab";
    text += "ac";
    ASSERT_EQ(re.Exec(text.c_str()), 0);
    EXPECT_EQ(re.groupEnd[0], text.c_str() + text.size());
    EXPECT_EQ(Group(re, 1), "a");

    // Beyond what the stack may hold the search ends as too complex.
    text.clear();
    for (int i = 0; i < 600000; i++)
        text += "ab";
    text += "c";
    // The text does fit the pattern from its first character, so -1 here means that the search
    // gave up, not that there is no match.
    EXPECT_EQ(re.Exec(text.c_str()), -1);
    EXPECT_EQ(re.LastError(), CRegExp::kTooComplex);
}

// Random patterns over the syntax both engines share, checked against the
// system's POSIX extended expressions. POSIX takes the leftmost-longest
// match and this engine the leftmost-first, so the start of the match must
// agree, its end may not lie beyond the POSIX end, and the spans and group
// positions must be the same where only one way to match exists (no
// alternation, at most one quantifier).
class PatternMaker {
public:
    PatternMaker(std::mt19937& rng, bool withSets) : rng(rng), withSets(withSets) {}

    // The system's engine mishandles ^ inside groups (it misses matches),
    // so anchors stand only at the ends of the whole pattern.
    std::string Make()
    {
        alternation = false;
        quantifiers = 0;
        std::string pattern = Expr(0);
        if (Pick(6) == 0)
            pattern.insert(pattern.begin(), '^');
        if (Pick(6) == 0)
            pattern += "$";
        return pattern;
    }

    bool alternation = false;
    int quantifiers = 0;

private:
    // Shared with the caller, which draws the texts from it too, so an added or dropped call here
    // shifts the later patterns and texts.
    std::mt19937& rng;
    // Off for the runs without case: this engine does not fold sets, as MatchTable shows, while
    // REG_ICASE does.
    bool withSets;

    int Pick(int n) { return static_cast<int>(rng() % n); }
    // With sets the letters are a, b and c only, which Set relies on for its ranges.
    char Letter() { return "abcAB"[Pick(withSets ? 3 : 5)]; }

    std::string Expr(int depth)
    {
        std::string s = Branch(depth);
        while (Pick(4) == 0) {
            alternation = true;
            s += '|';
            s += Branch(depth);
        }
        return s;
    }

    std::string Branch(int depth)
    {
        std::string s;
        // One to four pieces at the top level, but none to three inside a group, so empty
        // alternatives such as (a|) do occur.
        for (int n = Pick(4) + (depth == 0); n > 0; n--)
            s += Piece(depth);
        return s;
    }

    std::string Piece(int depth)
    {
        std::string s = Atom(depth);
        // At most one quantifier per atom, since a second would be refused. One on an operand that
        // can be empty, as in (a|)*, is still made and then skipped by the caller when Compile
        // fails.
        if (Pick(3) == 0) {
            quantifiers++;
            s += "*+?"[Pick(3)];
        }
        return s;
    }

    std::string Atom(int depth)
    {
        switch (Pick(11)) {
        case 0:
            return ".";
        case 1:
        case 2:
            if (withSets)
                return Set();
            return std::string(1, Letter());
        case 3:
            // The depth limit ends the recursion: groups nest three deep at most, and deeper down
            // a letter takes their place.
            if (depth < 3)
                return std::string("(").append(Expr(depth + 1)).append(")");
            return std::string(1, Letter());
        default:
            return std::string(1, Letter());
        }
    }

    std::string Set()
    {
        std::string s = "[";
        // The order matters: '^' negates only in first place, ']' is a member only at the start or
        // right after that '^', and '-' is a member when it stands last.
        if (Pick(3) == 0)
            s += '^';
        if (Pick(8) == 0)
            s += ']';
        for (int n = Pick(3) + 1; n > 0; n--) {
            char a = Letter();
            s += a;
            // The end is drawn from a up to 'c', so the range never descends: 'a' picks among 3
            // ends, 'c' only itself.
            if (Pick(3) == 0)
                s += std::string("-") + static_cast<char>(a + Pick('c' - a + 1));
        }
        if (Pick(8) == 0)
            s += '-';
        return s + "]";
    }
};

std::string RandomText(std::mt19937& rng, const char* alphabet)
{
    std::string s;
    size_t n = std::strlen(alphabet);
    for (int length = static_cast<int>(rng() % 14); length > 0; length--)
        s += alphabet[rng() % n];
    return s;
}

void CompareWithPosix(bool caseSensitive, uint32_t seed)
{
    std::mt19937 rng(seed);
    PatternMaker maker(rng, caseSensitive);
    // The patterns never name 'd', so only a dot or a negated set can match it.
    const char* alphabet = caseSensitive ? "abcd" : "aAbBcd";
    int compared = 0, exact = 0, patterns = 0, tooComplex = 0;
    for (int i = 0; i < 4000; i++) {
        std::string pattern = maker.Make();
        CRegExp re;
        re.caseSensitive = caseSensitive;
        re.SetStepLimit(100000);
        if (!re.Compile(pattern.c_str()))
            continue;
        regex_t posix;
        int flags = REG_EXTENDED | (caseSensitive ? 0 : REG_ICASE);
        if (regcomp(&posix, pattern.c_str(), flags) != 0)
            continue;
        // The pattern as a whole text, to check that our span is a match;
        // anchors at its ends hold at the ends of any span.
        regex_t whole;
        // The brackets keep an alternation inside both anchors: ^(a|b)$ and not ^a|b$. Only yes or
        // no is wanted, hence REG_NOSUB.
        ASSERT_EQ(regcomp(&whole, ("^(" + pattern + ")$").c_str(), flags | REG_NOSUB), 0) << pattern;
        // For "(a|ab)" on "ab" POSIX ends at 2 and this engine at 1, so ends and groups are
        // compared exactly only where such a choice cannot arise.
        bool unambiguous = !maker.alternation && maker.quantifiers <= 1;
        patterns++;
        for (int t = 0; t < 12; t++) {
            std::string text = RandomText(rng, alphabet);
            regmatch_t m[10];
            bool posixFound = regexec(&posix, text.c_str(), 10, m, 0) == 0;
            int offset = re.Exec(text.c_str());
            // Must come before the comparison: -1 from an exhausted search says nothing about
            // whether a match exists.
            if (re.LastError() == CRegExp::kTooComplex) {
                tooComplex++;  // a few random patterns are exponential
                continue;
            }
            ASSERT_EQ(offset >= 0, posixFound) << "/" << pattern << "/ on \"" << text << "\"";
            compared++;
            if (!posixFound)
                continue;
            int end = static_cast<int>(re.groupEnd[0] - text.c_str());
            ASSERT_EQ(offset, m[0].rm_so) << "/" << pattern << "/ on \"" << text << "\"";
            ASSERT_LE(end, m[0].rm_eo) << "/" << pattern << "/ on \"" << text << "\"";
            std::string span = text.substr(offset, end - offset);
            ASSERT_EQ(regexec(&whole, span.c_str(), 0, nullptr, 0), 0)
                << "/" << pattern << "/ on \"" << text << "\" gave \"" << span << "\"";
            if (unambiguous) {
                exact++;
                ASSERT_EQ(end, m[0].rm_eo) << "/" << pattern << "/ on \"" << text << "\"";
                for (int g = 1; g < CRegExp::kGroups; g++) {
                    // POSIX reports an unused group as -1, so null pointers are mapped to the same
                    // value.
                    int start = re.groupStart[g] ? static_cast<int>(re.groupStart[g] - text.c_str()) : -1;
                    int stop = re.groupEnd[g] ? static_cast<int>(re.groupEnd[g] - text.c_str()) : -1;
                    ASSERT_EQ(start, m[g].rm_so) << "group " << g << " of /" << pattern << "/ on \"" << text << "\"";
                    ASSERT_EQ(stop, m[g].rm_eo) << "group " << g << " of /" << pattern << "/ on \"" << text << "\"";
                }
            }
        }
        regfree(&whole);
        regfree(&posix);
    }
    // Most patterns must have been usable by both engines.
    EXPECT_GT(patterns, 2000);
    // Guards against a run that checks too little: more than a tenth of the comparisons must have
    // been exact, and the searches cut short must stay below a thousandth of them.
    EXPECT_GT(exact, compared / 10);
    EXPECT_LT(tooComplex, compared / 1000);
}

TEST(RegExp, AgreesWithPosixExtended)
{
    CompareWithPosix(true, 1147);
}

TEST(RegExp, AgreesWithPosixExtendedWithoutCase)
{
    CompareWithPosix(false, 2024);
}

}  // namespace
