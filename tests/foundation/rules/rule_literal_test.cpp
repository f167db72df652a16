// The literals that matches of rule terms must contain, and the rule lists
// that pass over the terms whose literal a text lacks.
#include "foundation/rules/rule_literal.h"

#include "foundation/containers/sz_list.h"
#include "foundation/rules/rule_expr.h"
#include "foundation/rules/rule_kind.h"
#include "foundation/rules/rule_term.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

// tolower is undefined for negative values other than EOF, so each byte passes through unsigned
// char first.
std::string Folded(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

struct LiteralCase {
    char kind;
    const char* term;
    const char* literal;
};

// Between equal runs the first wins: "cheap" and "pills" both have 5 letters. A letter that may be
// absent ends a run, so "colou?r scheme" leaves "r scheme". In these rows nothing after a set or
// group counts, which gives "ing " and not " dollars", and an alternation leaves no literal. An
// empty literal means that the term cannot be ruled out this way.
constexpr LiteralCase kLiteralCases[] = {
    {kRuleWordNoCase, "Viagra", "Viagra"},
    {kRuleSub, "cheap pills", "cheap pills"},
    {kRuleCmpNoCase, "Exact", "Exact"},
    {kRuleWildNoCase, "*cheap*pills?now*", "cheap"},
    {kRuleWild, "a**bcd", "bcd"},
    {kRuleWild, "***", ""},
    {kRuleRegNoCase, "win+ing [0-9]+ dollars", "ing "},
    {kRuleReg, "lotter(y|ies) winner", ""},
    {kRuleReg, "lotter(y)? winner", "lotter"},
    {kRuleReg, "colou?r scheme", "r scheme"},
    {kRuleReg, "ab*cdef", "cdef"},
    {kRuleReg, "\\.exe\\$$", ".exe$"},
    {kRuleReg, "^gr.at ", "at "},
    {kRuleReg, "viagra|cialis", ""},
    {kRuleReg, "(viagra)", ""},
    {kRuleBool, "word x AND word y", ""},
    {'?', "anything", ""},
};

TEST(RuleTermLiteral, IsTheLongestRunEveryMatchNeeds)
{
    for (const LiteralCase& c : kLiteralCases)
        EXPECT_EQ(RuleTermLiteral(c.kind, c.term, static_cast<int32_t>(std::strlen(c.term))), c.literal)
            << c.kind << c.term;
    // A null term gives an empty literal even when the length claims 3 characters.
    EXPECT_EQ(RuleTermLiteral(kRuleSub, nullptr, 3), "");
    EXPECT_EQ(RuleTermLiteral(kRuleSub, "abc", 0), "");
}

// Every text a term matches holds its literal: checked on texts that the
// terms of the table match and miss.
TEST(RuleTermLiteral, OccursInEveryTextTheTermMatches)
{
    const char* texts[] = {
        "viagra", "VIAGRA now", "cheap pills", "so CHEAP PILLS!now", "exact", "xa*bcd", "abcd",
        "winnning 100 dollars", "lotteries winner", "lottery winner", "color scheme", "colour scheme",
        "acdef", "abbbcdef", "run.exe$", "great ", "grxat  ", "cialis", "viagra|cialis",
    };
    int matches = 0;
    for (const LiteralCase& c : kLiteralCases) {
        const int32_t length = static_cast<int32_t>(std::strlen(c.term));
        // Literals keep the case of the term, so both sides are folded: "Viagra" would not be
        // found in "VIAGRA now", which its term matches.
        const std::string literal = Folded(RuleTermLiteral(c.kind, c.term, length));
        // An empty literal is found in any text and would prove nothing.
        if (literal.empty())
            continue;
        for (const char* text : texts) {
            if (!MatchRuleTerm(c.kind, c.term, length, CStr(text), nullptr))
                continue;
            ++matches;
            EXPECT_NE(Folded(text).find(literal), std::string::npos) << c.term << " on " << text;
        }
    }
    // Without this floor the loops could pass with no term matching at all.
    EXPECT_GE(matches, 12) << "the texts must exercise the terms";
}

// A list whose first terms lack their literal in the text still answers
// with the first term that matches, at its own position: simple terms
// (here 0 to 2) before regular expressions (3, 4) and boolean terms (5).
TEST(RuleExprPrefilter, AnswersAsTryingEveryTermInOrder)
{
    CSZList entries;
    for (const char* entry : {"*alpha*beta*", " gamma ", "REG(del+ta [0-9]+)", "BOOL(word x OR word y)",
                              "REG(e|f)", "epsilon"})
        entries.AddCopy(entry);
    CRuleExpr expr;
    CStr errors;
    ASSERT_EQ(expr.Compile('~', &entries, errors), 0) << errors.data;
    // Positions go by the kind of term, not by entry order: "epsilon" is entered last but stands
    // at 2. "beta alpha" holds both words of the first term in the wrong order, so the answer is
    // "e|f" at 4, which the 'e' in "beta" satisfies. "gammas delllta 42" lacks the word gamma and
    // is answered at 3, ahead of "e|f".
    const struct {
        const char* text;
        int position;
        const char* term;
    } cases[] = {
        {"beta alpha", 4, "e|f"},
        {"alpha and beta", 0, "*alpha*beta*"},
        {"GAMMA ray", 1, "gamma"},
        {"gammas delllta 42", 3, "del+ta [0-9]+"},
        {"y", 5, "word x OR word y"},
        {"epsilon", 2, "epsilon"},
        {"zzz", -1, ""},
    };
    for (const auto& c : cases) {
        // Starts at -2, so the -1 expected for "zzz" must have been written by Match.
        int position = -2;
        CStr matched;
        expr.Match(c.text, &position, &matched);
        EXPECT_EQ(position, c.position) << c.text;
        EXPECT_EQ(std::string(matched.View()), c.term) << c.text;
    }
    std::vector<std::string> literals;
    EXPECT_FALSE(expr.GetLiterals(literals)) << "a boolean term has no literal";

    CSZList plain;
    for (const char* entry : {"SUB(Cheap)", "*pills*", " now "})
        plain.AddCopy(entry);
    CRuleExpr other;
    ASSERT_EQ(other.Compile('_', &plain, errors), 0);
    // The refused call above may have left entries behind, so the vector is emptied first.
    literals.clear();
    ASSERT_TRUE(other.GetLiterals(literals));
    // Sorted because the order in which GetLiterals returns them is not part of the check.
    std::sort(literals.begin(), literals.end());
    EXPECT_EQ(literals, (std::vector<std::string>{"Cheap", "now", "pills"}));
}

} // namespace
