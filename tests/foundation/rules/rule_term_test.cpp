#include "foundation/rules/bool_term.h"
#include "foundation/rules/rule_expr_parser.h"
#include "foundation/rules/rule_kind.h"
#include "foundation/rules/rule_term.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

int Match(char kind, const char* term, const char* text)
{
    CStr subject(text);
    return MatchRuleTerm(kind, term, static_cast<int32_t>(std::strlen(term)), subject, nullptr);
}

struct TermCase {
    char kind;
    const char* term;
    const char* text;
    int expected;
};

TEST(RuleTerm, EachKindsTest)
{
    const TermCase cases[] = {
        {'#', "a*c", "abbc", 1},
        {'#', "a*c", "ABBC", 0},
        {'*', "a*c", "ABBC", 1},
        {'*', "a?c", "abbc", 0},  // the whole text must match
        {'-', "bc", "abcd", 1},
        {'-', "BC", "abcd", 0},
        {'_', "BC", "abcd", 1},
        {'_', "\xC9", "\xE9", 0},  // only ASCII letters fold
        {':', "cat", "the cat sat", 1},
        {':', "cat", "concatenate", 0},
        {':', "cat", "concat cat", 1},  // the search goes on after an unbounded hit
        {':', "cat", "cat", 1},
        {':', "cat", "(cat)", 1},
        {':', "cat", "cat's", 1},
        {':', "cat", "x@cat\x92s", 1},
        {':', "cat", "cat-like", 0},  // '-', '<' and '&' bound no word
        {':', "cat", "<cat>", 0},
        {':', "CAT", "the cat", 0},
        {';', "CAT", "the cat.", 1},
        {'=', "abc", "abc", 1},
        {'=', "abc", "abcd", 0},
        {'=', "abc", "ABC", 0},
        {'~', "abc", "ABC", 1},
        {'~', "abc", "ab", 0},
        {'R', "b+c$", "abbc", 1},
        {'R', "B", "abc", 0},
        {'r', "B", "abc", 1},
        {'R', "(", "(", 0},  // a pattern that does not compile finds nothing
        {'%', "x", "anything", 1},  // kinds without a test of their own
        {'?', "x", "anything", 1},
        {'%', "", "anything", 0},  // a term without text never matches
        {'-', "", "anything", 0},
    };
    for (const TermCase& c : cases)
        EXPECT_EQ(Match(c.kind, c.term, c.text), c.expected)
            << c.kind << " " << c.term << " in " << c.text;
}

// Around the length where substring tests switch to the skip search, both
// searches agree with a plain one.
TEST(RuleTerm, SubstringSearchesAgreeAcrossTheSkipSearchLength)
{
    std::mt19937 random(7);
    auto fold = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (int round = 0; round < 300; ++round) {
        const size_t length = 1000 + random() % 60;
        std::string text(length, 'a');
        for (char& c : text)
            c = "abAB"[random() % 4];
        std::string term(2 + random() % 5, 'a');
        for (char& c : term)
            c = "abAB"[random() % 4];
        if (round % 3 == 0)
            text.replace(length - term.size(), term.size(), term);  // at the very end
        EXPECT_EQ(Match('-', term.c_str(), text.c_str()), text.find(term) != std::string::npos)
            << length;
        EXPECT_EQ(Match('_', term.c_str(), text.c_str()),
                  fold(text).find(fold(term)) != std::string::npos)
            << length;
    }
}

TEST(RuleTerm, RegularExpressionsStopAtTheirBudget)
{
    // Backtracks exponentially: must give up as no match, not hang, both
    // compiled per call and compiled once inside a boolean term.
    const std::string text = std::string(60, 'a') + "!b";
    EXPECT_EQ(Match('R', "(a+)+b", text.c_str()), 0);
    CRuleExprParser parser;
    CBoolTerm term;
    ASSERT_EQ(term.Parse(parser, "reg a*a*a*a*a*a*a*a*b OR sub !"), kExprOk);
    CStr subject(text.c_str());
    EXPECT_EQ(term.Matches(subject), 1);  // the budget ended one term, not the evaluation
    CStr small("aab");
    EXPECT_EQ(term.Matches(small), 1);
}

TEST(RuleKind, NamesAndEntryKinds)
{
    const char* const names[] = {"WORD", "word", "WILD", "wild", "SUB", "sub",
                                 "CMP",  "cmp",  "REG",  "reg",  "BOOL"};
    const char kinds[] = {':', ';', '#', '*', '-', '_', '=', '~', 'R', 'r', '%'};
    for (size_t i = 0; i < sizeof kinds; ++i)
        EXPECT_STREQ(RuleKindName(kinds[i]), names[i]);
    EXPECT_STREQ(RuleKindName('x'), "OFF");
    EXPECT_STREQ(RuleKindName(0), "OFF");

    struct EntryCase {
        const char* entry;
        char defaultKind;
        const char* name;
    };
    const EntryCase cases[] = {
        {nullptr, '_', "sub"},
        {"", '~', "cmp"},
        {"OFF(x)", '_', "disabled"},
        {"REG(a", '_', "REG"},  // no closing bracket needed
        {"reg(a)", '_', "reg"},
        {"bOoL(a AND b)", '_', "BOOL"},
        {"Word(x)", '_', "sub"},  // only BOOL ignores case
        {"WORD(x)", '_', "WORD"},
        {"cmp(x)", '_', "cmp"},
        {"SUB(*)", '_', "SUB"},
        {"a*b", '_', "wild"},
        {"a?b", '~', "wild"},
        {" cat ", '_', "word"},
        {" cat", '_', "sub"},
        {"cat", '~', "cmp"},
        {"REG", '_', "sub"},
    };
    for (const EntryCase& c : cases)
        EXPECT_STREQ(GetRuleTermKind(c.entry, c.defaultKind), c.name)
            << (c.entry ? c.entry : "(null)");
}

struct BoolCase {
    const char* expression;
    const char* text;
    int expected;
};

TEST(BoolTerm, Matches)
{
    const BoolCase cases[] = {
        {"wild *viagra* AND wild *ph?rm?cy*", "Cheap VIAGRA at our pharmacy", 1},
        {"wild *viagra* AND wild *ph?rm?cy*", "Cheap VIAGRA", 0},
        {"NOT word spam", "ham and eggs", 1},
        {"NOT word spam", "more SPAM!", 0},
        {"NOT word spam", "spammer", 1},
        {"WORD Spam", "SPAM", 1},  // "WORD" finds the case-insensitive kind first
        {": Spam", "SPAM", 0},     // the kind character reaches the exact one
        {"reg ^a OR reg z$", "abc", 1},
        {"reg ^a OR reg z$", "xyz", 1},
        {"reg ^a OR reg z$", "xyx", 0},
        {"reg ^A", "abc", 0},  // "reg" finds the case-sensitive kind first
        {"sub x AND (sub y OR sub z)", "x..z", 1},
        {"sub x AND (sub y OR sub z)", "y..z", 0},
        {"exact", "exact", 1},  // a plain value compares the whole text
        {"exact", "exactly", 0},
        {"*act*", "exactly", 1},
        {"wild *a* wild *b*", "ab", 0},  // operands side by side never combine
        {"sub a OR wild", "b", 0},       // a kind without its value never matches
    };
    for (const BoolCase& c : cases) {
        CRuleExprParser parser;
        CBoolTerm term;
        ASSERT_EQ(term.Parse(parser, c.expression), kExprOk) << c.expression;
        EXPECT_STREQ(term.text.data, c.expression);
        CStr subject(c.text);
        EXPECT_EQ(term.Matches(subject), c.expected) << c.expression << " on " << c.text;
    }
}

TEST(BoolTerm, MalformedExpressionsAreRefused)
{
    struct ErrorCase {
        const char* expression;
        int result;
    };
    const ErrorCase cases[] = {
        {"a AND", kExprMissingOperand},
        {"AND a", kExprMissingOperand},  // parses, but AND has one operand
        {"a OR OR b", kExprMissingOperand},
        {"NOT", kExprMissingOperand},
        {"(a", kExprUnbalanced},
        {"a) OR (b", kExprUnbalanced},
        {"BOOL a", kExprBadField},  // would match every text
        {"sub a OR % b", kExprBadField},
        {"reg (", kExprBadCondition},
        {"REG a** OR sub b", kExprBadCondition},
    };
    CRuleExprParser parser;  // one parser serves many terms
    for (const ErrorCase& c : cases) {
        CBoolTerm term;
        EXPECT_EQ(term.Parse(parser, c.expression), c.result) << c.expression;
        EXPECT_EQ(term.text.length, 0);
        CStr subject("a b");
        EXPECT_EQ(term.Matches(subject), 0) << c.expression;
    }
}

}  // namespace
