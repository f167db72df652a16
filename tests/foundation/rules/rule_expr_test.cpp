/*
 * Checks a list of rule terms from entry text to match result. The tests hand entries and a
 * default kind to Compile, which adds terms on each call until Clear, then ask Match for the first
 * term that fits and read back its position, its text or the listing. Positions number the simple
 * terms first, then the regular expressions, then the boolean terms; a substring's position is
 * that count plus a match code. Results are 0 for success, 1 for no match and -2 for bad input or
 * an entry that failed.
 */
#include "foundation/rules/rule_expr.h"
#include "foundation/containers/sz_list.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Compiles entries with kind; returns the result and leaves the errors in errors.
int CompileAll(CRuleExpr& expr, char kind, std::initializer_list<const char*> entries,
               std::string* errors = nullptr)
{
    // The list dies with this call, so matching afterwards relies on what expr keeps for itself.
    CSZList list;
    for (const char* entry : entries)
        list.AddCopy(entry);
    CStr text;
    const int result = expr.Compile(kind, &list, text);
    if (errors)
        *errors = text.data ? text.data : "";
    return result;
}

// ListTerms gives a list that the caller must delete, or null when there are no terms.
std::vector<std::string> Listed(const CRuleExpr& expr)
{
    std::vector<std::string> out;
    CSZList* list = expr.ListTerms();
    for (int32_t i = 0; list && i < list->count; ++i)
        out.push_back(list->items[i]);
    delete list;
    return out;
}

struct Hit {
    int result;
    int position;
    std::string term;
};

Hit MatchOf(CRuleExpr& expr, const char* text)
{
    Hit hit{0, 0, {}};
    // Starts with a value that must be replaced: without a match, Match has to leave the term
    // empty.
    CStr matched("stale");
    hit.result = expr.Match(text, &hit.position, &matched);
    hit.term = matched.data ? matched.data : "";
    return hit;
}

TEST(RuleExpr, CompileMessages)
{
    struct ErrorCase {
        const char* entry;
        const char* errors;  // "" for an entry that compiles
        int terms;
    };
    // The texts end in ", " because the messages of several entries are joined into one string.
    // "OFF(anything)" compiles without an error but gives no term. In "reg(.*a**)" the leading .*
    // is dropped before the expression is compiled, which is why the message names only a**.
    const ErrorCase cases[] = {
        {"OFF(anything)", "", 0},
        {"OFF(x", "", 1},  // no closing bracket: a plain entry
        {"WORD()", "Missing data, ", 0},
        {"sub()", "Missing data, ", 0},
        {" ", "Missing data, ", 0},  // blanks only: an empty word
        {"REG()", "REGEXP() expression missing, ", 0},
        {"REG(()", "REGEXP(() is an invalid expression, ", 0},
        {"reg(.*a**)", "REGEXP(a**) is an invalid expression, ", 0},
        {"BOOL()", "BOOL() missing braces, ", 0},
        {"BOOL(a AND)", "BOOL(a AND) Error missing operand, ", 0},
        {"BOOL((a)", "BOOL((a) Error mismmatched brace, ", 0},
        {"BOOL(AND x)", "BOOL(AND x) Error missing operand, ", 0},
        {"BOOL(x OR OR y)", "BOOL(x OR OR y) Error missing operand, ", 0},
        {"BOOL(BOOL x)", "BOOL(BOOL x) Error bad field, ", 0},
        {"BOOL(a OR reg [z)", "BOOL(a OR reg [z) Error bad condition, ", 0},
        {"bool(x AND y)", "", 1},
        {"Word(x)", "", 1},
    };
    for (const ErrorCase& c : cases) {
        CRuleExpr expr;
        std::string errors;
        EXPECT_EQ(CompileAll(expr, '-', {c.entry}, &errors), *c.errors ? -2 : 0) << c.entry;
        EXPECT_EQ(errors, c.errors) << c.entry;
        EXPECT_EQ(expr.GetTermCount(), c.terms) << c.entry;
    }

    // A failed entry does not stop the others.
    CRuleExpr expr;
    std::string errors;
    EXPECT_EQ(CompileAll(expr, '_', {"WORD()", "abc", "REG()"}, &errors), -2);
    EXPECT_EQ(errors, "Missing data, REGEXP() expression missing, ");
    EXPECT_EQ(Listed(expr), std::vector<std::string>{"sub(abc)"});

    CStr none;
    EXPECT_EQ(expr.Compile('_', nullptr, none), -2);
    CSZList empty;
    // An empty list fails like a null one and adds no message, but the default kind is still taken
    // over, as the last check shows.
    EXPECT_EQ(expr.Compile('~', &empty, none), -2);
    EXPECT_EQ(none.length, 0);
    EXPECT_EQ(expr.defaultKind, '~');
}

TEST(RuleExpr, EntriesBecomeTermsOfTheirKind)
{
    CRuleExpr expr;
    // The letter case of a prefix counts: "Word(x)" is not taken as one, so the whole entry
    // becomes the folded substring "word(x)". The blanks around " cat " make it a word, and the
    // stars make "*cat*" a wildcard. The listing gives the simple terms and the regular
    // expressions in entry order, then the boolean term, then the substrings sorted by their text.
    ASSERT_EQ(CompileAll(expr, '_',
                         {"WORD(x)", "REG(y)", "z", " cat ", "*cat*", "Cat", "REG(.*abc)",
                          "bool(a OR b)", "Word(x)", "CMP(Exact)", "wild(a?c)", "SUB(Abc)"}),
              0);
    EXPECT_EQ(Listed(expr),
              (std::vector<std::string>{"WORD(x)", "word(cat)", "wild(*cat*)", "CMP(Exact)",
                                        "wild(a?c)", "reg(y)", "reg(abc)", "BOOL(a OR b)",
                                        "sub(Abc)", "sub(cat)", "sub(word(x))", "sub(z)"}));
    EXPECT_EQ(expr.GetTermCount(), 12);
}

TEST(RuleExpr, MatchReportsTheFirstTermAndItsPosition)
{
    CRuleExpr expr;
    ASSERT_EQ(CompileAll(expr, '~', {"one", "two", "REG(^zz+$)", "SUB(abc)", "sub(SOME)",
                                     "BOOL(sub x AND NOT sub y)", "reg(^Q)"}),
              0);
    // Two simple terms, two regular expressions, one boolean term: 5 before
    // the substrings, whose positions carry their match codes.
    struct MatchCase {
        const char* text;
        int result;
        int position;
        const char* term;
    };
    // "abc" gives 5 + 97 = 102 and "some" gives 5 + 83 * 256 = 21253: the sub term carries its
    // code one byte higher than the SUB term. In "is Some abc" the first stands at 3 and the other
    // at 8.
    const MatchCase cases[] = {
        {"xxabcxx", 0, 5 + 'a', "abc"},
        {"is Some abc", 0, 5 + ('S' << 8), "some"},  // the earliest occurrence wins
        {"TWO", 0, 1, "two"},
        {"zzz", 0, 2, "^zz+$"},
        {"quit", 0, 3, "^Q"},  // "reg" ignores case
        {"x marks", 0, 4, "sub x AND NOT sub y"},
        {"x and y", 1, -1, ""},
        {"", -2, -1, ""},
    };
    for (const MatchCase& c : cases) {
        const Hit hit = MatchOf(expr, c.text);
        EXPECT_EQ(hit.result, c.result) << c.text;
        EXPECT_EQ(hit.position, c.position) << c.text;
        EXPECT_EQ(hit.term, c.term) << c.text;
        if (c.result == 0) {
            EXPECT_STREQ(expr.matchText.data, c.text);
            CStr text("unchanged");
            ASSERT_EQ(expr.GetTermText(hit.position, text), 0) << c.text;
            EXPECT_STREQ(text.data, c.term);
        } else if (c.result == 1) {
            EXPECT_EQ(expr.matchText.length, 0);
        }
    }
    int position = 7;
    EXPECT_EQ(expr.Match(nullptr, &position, nullptr), -2);
    EXPECT_EQ(position, -1);

    // 5 is one past the last counted term and has no code, 5 + 'b' has a code that belongs to no
    // term, and each value must fail without touching the output.
    for (int bad : {-1, 5, 5 + 'b', 5 + (1 << 16) + 'a', -7}) {
        CStr text("unchanged");
        EXPECT_EQ(expr.GetTermText(bad, text), -2) << bad;
        EXPECT_STREQ(text.data, "unchanged");
    }
}

TEST(RuleExpr, BooleanTerms)
{
    CRuleExpr expr;
    ASSERT_EQ(CompileAll(expr, '_', {"BOOL(wild *viagra* AND wild *ph?rm?cy*)"}), 0);
    // Both parts must hold, and case is ignored: *ph?rm?cy* fits "pharmacy" with an 'a' for each
    // question mark.
    EXPECT_EQ(MatchOf(expr, "Cheap VIAGRA at our pharmacy").result, 0);
    EXPECT_EQ(MatchOf(expr, "Cheap VIAGRA").result, 1);

    CRuleExpr negated;
    ASSERT_EQ(CompileAll(negated, '_', {"BOOL(NOT word spam)"}), 0);
    // "spammers" holds "spam" but not as a word, so the negation is true.
    EXPECT_EQ(MatchOf(negated, "ham, eggs and spammers").result, 0);
    EXPECT_EQ(MatchOf(negated, "ham, eggs and SPAM").result, 1);
}

TEST(RuleExpr, PlainEntriesOfOtherDefaultKinds)
{
    struct KindCase {
        char kind;
        const char* entry;
        const char* text;
        int result;
    };
    const KindCase cases[] = {
        {'-', "Abc", "xAbcx", 0},
        {'-', "Abc", "xabcx", 1},
        {'~', "Abc", "aBC", 0},
        {'~', "Abc", "aBCd", 1},
        {'*', "Abc", "abc", 0},
        {':', "cat", "a cat!", 0},
        {'R', "^ab", "abc", 0},  // a regular expression as a simple term
        {'R', "^b", "abc", 1},
        {'%', "whatever", "any text", 0},  // kinds without a test match everything
        {'x', "whatever", "any text", 0},
    };
    for (const KindCase& c : cases) {
        CRuleExpr expr;
        ASSERT_EQ(CompileAll(expr, c.kind, {c.entry}), 0);
        EXPECT_EQ(MatchOf(expr, c.text).result, c.result) << c.kind << " " << c.entry;
    }
}

TEST(RuleExpr, CompileAddsAndClearEmpties)
{
    CRuleExpr expr;
    ASSERT_EQ(CompileAll(expr, '_', {"first"}), 0);
    ASSERT_EQ(CompileAll(expr, '~', {"second"}), 0);
    EXPECT_EQ(MatchOf(expr, "the first one").result, 0);
    EXPECT_EQ(MatchOf(expr, "SECOND").position, 0);
    // The first entry is still a substring, since it matched inside "the first one", yet after a
    // Compile with '~' it is listed as cmp. The label therefore does not tell how such a term
    // matches.
    EXPECT_EQ(Listed(expr), (std::vector<std::string>{"cmp(second)", "cmp(first)"}));
    const int32_t used = expr.GetMemoryUse();
    EXPECT_GT(used, 40);

    expr.Clear();
    EXPECT_EQ(expr.GetTermCount(), 0);
    EXPECT_EQ(expr.ListTerms(), nullptr);
    EXPECT_EQ(MatchOf(expr, "first").result, 1);
    EXPECT_LT(expr.GetMemoryUse(), used);
    EXPECT_EQ(expr.defaultKind, '~');
}

// A text built to exhaust one regular expression does not keep the other
// terms from being tested.
TEST(RuleExpr, ExhaustedRegularExpressionsLeaveTheRestWorking)
{
    CRuleExpr expr;
    ASSERT_EQ(CompileAll(expr, '_', {"REG((a+)+b)", "BOOL(wild *hit*)"}), 0);
    const std::string text = std::string(60, 'a') + "!b hit";
    const Hit hit = MatchOf(expr, text.c_str());
    // The search for (a+)+b gives up and counts as no match for that term, so position 0 is passed
    // over and the boolean term at 1 answers.
    EXPECT_EQ(hit.result, 0);
    EXPECT_EQ(hit.position, 1);
    EXPECT_EQ(hit.term, "wild *hit*");
}

}  // namespace
