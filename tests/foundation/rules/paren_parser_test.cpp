#include "foundation/rules/paren_parser.h"
#include "foundation/rules/rule_expr_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Operators as their characters, terms as their text (or their kind when
// they have none), blank-separated.
std::string Render(const CParsedExpr& parsed)
{
    std::string out;
    for (int32_t i = 0; i < parsed.nodes.count; ++i) {
        const CExprNode* node = parsed.nodes.items[i];
        if (!out.empty())
            out += ' ';
        if (node->text.data)
            out += node->text.data;
        else
            out += node->kind;
    }
    return out;
}

// A parser of AND, OR, XOR and NOT; other words are values.
class LogicParser : public CParenParser {
public:
    LogicParser()
    {
        AddKeyword(kExprAnd, kExprValueNone, 0, "AND");
        AddKeyword(kExprOr, kExprValueNone, 0, "OR");
        AddKeyword(kExprXor, kExprValueNone, 0, "XOR");
        AddKeyword(kExprNot, kExprValueNone, 0, "NOT");
    }
};

// Truth of a value term: its one-letter text names a bit of the assignment.
int BitOf(void* context, const CExprNode& term)
{
    const unsigned bits = *static_cast<unsigned*>(context);
    return term.text.data && term.text.data[0] >= 'a' && term.text.data[0] <= 'z' && !term.text.data[1]
               ? (bits >> (term.text.data[0] - 'a')) & 1
               : 0;
}

struct ParseCase {
    const char* text;
    int result;
    const char* nodes;
};

// Each case parsed by a new Parser in mode: its result and its nodes.
template <class Parser, size_t N>
void ExpectParses(const ParseCase (&cases)[N], int mode)
{
    for (const ParseCase& c : cases) {
        Parser parser;
        CParsedExpr parsed;
        EXPECT_EQ(parser.Parse(c.text, parsed, mode, 1, ' ', ' ', 0), c.result) << c.text;
        EXPECT_EQ(Render(parsed), c.nodes) << c.text;
        EXPECT_EQ(parsed.postfix, mode == kParseFlatPrefix && *c.text ? 0 : 1) << c.text;
    }
}

struct Formula {
    const char* text;
    bool (*truth)(bool a, bool b, bool c);
};

// Each formula parses in mode and evaluates as it reads, for every
// assignment of its letters a, b and c.
template <class Parser, size_t N>
void ExpectFormulas(const Formula (&formulas)[N], int mode)
{
    for (const Formula& f : formulas) {
        Parser parser;
        CParsedExpr parsed;
        ASSERT_EQ(parser.Parse(f.text, parsed, mode, 1, ' ', ' ', 0), kExprOk) << f.text;
        ASSERT_EQ(parsed.CheckOperands(), kExprOk) << f.text << ": " << Render(parsed);
        for (unsigned bits = 0; bits < 8; ++bits) {
            const bool expected = f.truth(bits & 1, bits & 2, bits & 4);
            EXPECT_EQ(parsed.Evaluate(BitOf, &bits), expected ? 1 : 0) << f.text << " " << bits;
        }
    }
}

TEST(ParenParser, InfixOrderAndErrors)
{
    const ParseCase cases[] = {
        {"a OR b AND c", kExprOk, "a b | c &"},  // equal precedence, from the left
        {"NOT a AND b", kExprOk, "a ! b &"},
        {"a AND NOT b", kExprOk, "a b ! &"},
        {"NOT (a OR b)", kExprOk, "a b | !"},
        {"a xor (b or c)", kExprOk, "a b c | ^"},  // keywords ignore case
        {"((a AND b)) OR c", kExprOk, "a b & c |"},
        {"(a)(b)", kExprOk, "a b &"},  // the default operator joins groups
        {"a (b)", kExprOk, "a b &"},
        {"a b", kExprOk, "a b"},       // but not two plain values
        {"AND a", kExprOk, "a &"},     // accepted, operand missing on the left
        {"(a", kExprUnbalanced, "a"},
        {"a)", kExprUnbalanced, "a"},
        {"a) OR (b", kExprUnbalanced, "a"},  // a stray ")" is not repaired by a later "("
        {"a AND", kExprMissingOperand, "a &"},
        {"NOT", kExprMissingOperand, "!"},
        {"   ", kExprMissingOperand, ""},
        {"", kExprOk, ""},
    };
    ExpectParses<LogicParser>(cases, kParseInfix);
}

TEST(ParenParser, InfixValueKindsAndAppending)
{
    LogicParser parser;
    CParsedExpr parsed;
    ASSERT_EQ(parser.Parse("*.exe OR a?c OR plain", parsed, kParseInfix, 1, ' ', ' ', 0), kExprOk);
    ASSERT_EQ(parsed.nodes.count, 5);
    EXPECT_EQ(parsed.nodes.items[0]->kind, '*');
    EXPECT_EQ(parsed.nodes.items[1]->kind, '*');
    EXPECT_EQ(parsed.nodes.items[3]->kind, '=');
    EXPECT_EQ(parsed.nodes.items[3]->length, 5);
    // A second parse appends; a null text changes nothing.
    ASSERT_EQ(parser.Parse("x", parsed, kParseInfix, 1, ' ', ' ', 0), kExprOk);
    ASSERT_EQ(parser.Parse(nullptr, parsed, kParseInfix, 1, ' ', ' ', 0), kExprOk);
    EXPECT_EQ(Render(parsed), "*.exe a?c | plain | x");
    // Without brackets they are ordinary characters of the words.
    CParsedExpr flat;
    ASSERT_EQ(parser.Parse("(a OR b)", flat, kParseInfix, 0, ' ', ' ', 0), kExprOk);
    EXPECT_EQ(Render(flat), "(a b) |");
    // Other modes.
    CParsedExpr other;
    EXPECT_EQ(parser.Parse("a", other, 2, 1, ' ', ' ', 0), kExprNotImplemented);
    EXPECT_EQ(parser.Parse("a", other, kParseCustom, 1, ' ', ' ', 0), kExprNotImplemented);
    EXPECT_EQ(parser.Parse("a", other, 9, 1, ' ', ' ', 0), kExprOk);
    EXPECT_EQ(other.nodes.count, 0);
}

// Every parse that succeeds evaluates like the formula it spells, for every
// assignment of its letters.
TEST(ParenParser, InfixEvaluatesAsWritten)
{
    const Formula formulas[] = {
        {"a OR b AND c", [](bool a, bool b, bool c) { return (a || b) && c; }},
        {"a AND (b OR c)", [](bool a, bool b, bool c) { return a && (b || c); }},
        {"NOT a OR NOT (b AND c)", [](bool a, bool b, bool c) { return !a || !(b && c); }},
        {"a XOR b XOR c", [](bool a, bool b, bool c) { return (a != b) != c; }},
        {"NOT NOT a AND NOT b", [](bool a, bool b, bool) { return a && !b; }},
        {"(a AND b) OR (NOT a AND c)", [](bool a, bool b, bool c) { return a ? b : c; }},
    };
    ExpectFormulas<LogicParser>(formulas, kParseInfix);
}

TEST(ParenParser, EvaluateSkipsTermsThatCannotChangeAnAnd)
{
    LogicParser parser;
    CParsedExpr parsed;
    ASSERT_EQ(parser.Parse("a AND b AND c", parsed, kParseInfix, 1, ' ', ' ', 0), kExprOk);
    struct Count {
        unsigned bits;
        int tests;
    } count{0, 0};
    auto counting = [](void* context, const CExprNode& term) {
        auto* c = static_cast<Count*>(context);
        ++c->tests;
        return BitOf(&c->bits, term);
    };
    EXPECT_EQ(parsed.Evaluate(counting, &count), 0);
    EXPECT_EQ(count.tests, 1);  // a was false: b and c were never tested
    count = {7, 0};
    EXPECT_EQ(parsed.Evaluate(counting, &count), 1);
    EXPECT_EQ(count.tests, 3);
}

// Lists whose operators lack operands (as "AND a" parses) are refused by
// CheckOperands and evaluate false without reading below the value stack.
TEST(ParenParser, OperandsMissingFromTheListAreCaughtAndNeverRead)
{
    const char* texts[] = {"AND a", "OR a", "a AND AND b", "NOT AND a", "XOR NOT a"};
    for (const char* text : texts) {
        LogicParser parser;
        CParsedExpr parsed;
        ASSERT_EQ(parser.Parse(text, parsed, kParseInfix, 1, ' ', ' ', 0), kExprOk) << text;
        EXPECT_EQ(parsed.CheckOperands(), kExprMissingOperand) << text;
        unsigned all = ~0u;
        EXPECT_EQ(parsed.Evaluate(BitOf, &all), 0) << text;
    }
    CParsedExpr empty;
    EXPECT_EQ(empty.CheckOperands(), kExprMissingOperand);
    unsigned none = 0;
    EXPECT_EQ(empty.Evaluate(BitOf, &none), 0);
}

// Keywords of every value type, as a search vocabulary uses them.
class SearchParser : public CParenParser {
public:
    SearchParser()
    {
        AddKeyword(kExprOr, kExprValueNone, 0, "OR");
        AddKeyword(kExprNot, kExprValueNone, 0, "NOT");
        AddKeyword('*', kExprValueNone, 1, "ALL");
        AddKeyword('S', kExprValueString, 2, "SUBJECT");
        AddKeyword('H', kExprValueKeyString, 3, "HEADER");
        AddKeyword('>', kExprValueNumber, 4, "LARGER");
        AddKeyword(']', kExprValueDate, 5, "SINCE");
        AddKeyword('w', kExprValueRaw, 6, "RAW");
        AddKeyword('?', 'Q', 7, "ODD");  // a value type no term is made of
    }
};

TEST(ParenParser, InfixKeywordValues)
{
    SearchParser parser;
    CParsedExpr parsed;
    ASSERT_EQ(parser.Parse("subject \"hello (big) world\" HEADER X-Tag \"a b\" LARGER 1,500 "
                           "SINCE 1-Feb-2004 RAW \"q\" ALL",
                           parsed, kParseInfix, 1, ' ', ' ', '"'),
              kExprOk);
    ASSERT_EQ(Render(parsed), "hello (big) world X-Tag & > & ] & \"q\" & * &");
    const CExprNode* subject = parsed.nodes.items[0];
    EXPECT_EQ(subject->kind, 'S');
    EXPECT_EQ(subject->id, 2);
    EXPECT_EQ(subject->length, 17);
    const CExprNode* header = parsed.nodes.items[1];
    EXPECT_STREQ(header->text2.data, "a b");
    EXPECT_EQ(parsed.nodes.items[3]->number, 1500);
    EXPECT_EQ(parsed.nodes.items[5]->number, 1075593600);  // 2004-02-01 00:00 UTC
    EXPECT_EQ(parsed.nodes.items[7]->kind, 'w');           // raw values keep their quotes

    // A keyword with no value left, or before a bracket, gets none.
    CParsedExpr trailing;
    ASSERT_EQ(parser.Parse("(ALL OR SUBJECT) OR HEADER", trailing, kParseInfix, 1, ' ', ' ', '"'),
              kExprOk);
    EXPECT_EQ(Render(trailing), "* S | H |");
    // With no separator the whole text is one word, and the text's end is
    // never skipped as if it were one.
    CParsedExpr whole;
    ASSERT_EQ(parser.Parse("SUBJECT", whole, kParseInfix, 1, 0, 0, '"'), kExprOk);
    ASSERT_EQ(parser.Parse("a OR b", whole, kParseInfix, 1, 0, 0, '"'), kExprOk);
    ASSERT_EQ(parser.Parse("OR", whole, kParseFlatPrefix, 1, 0, 0, '"'), kExprMissingOperand);
    EXPECT_EQ(Render(whole), "S a OR b |");
    // An unknown value type makes no term and supplies no operand.
    CParsedExpr odd;
    EXPECT_EQ(parser.Parse("ALL OR ODD", odd, kParseInfix, 1, ' ', ' ', '"'), kExprMissingOperand);
}

TEST(ParenParser, RuleTableKeywords)
{
    struct RuleCase {
        const char* text;
        const char* postfix;
        const char* kinds;
    };
    const RuleCase cases[] = {
        {"wild *x* wild *y*", "*x* *y* ~", "**~"},  // side by side: the '~' node is false
        {"*x* *y*", "*x* *y*", "**"},
        {"WORD a OR reg b OR : c OR # d", "a b | c | d |", ";R|:|#|"},
        {"NOT CMP x", "x !", "~!"},
        {"a AND wild", "a * &", "=*&"},  // a kind keyword without its value
        {"(sub x)AND (sub y)", "x y &", "__&"},
    };
    for (const RuleCase& c : cases) {
        CRuleExprParser parser;
        CParsedExpr parsed;
        ASSERT_EQ(parser.Parse(c.text, parsed, kParseInfix, 1, ' ', ' ', 0), kExprOk) << c.text;
        EXPECT_EQ(Render(parsed), c.postfix) << c.text;
        std::string kinds;
        for (int32_t i = 0; i < parsed.nodes.count; ++i)
            kinds += parsed.nodes.items[i]->kind;
        EXPECT_EQ(kinds, c.kinds) << c.text;
    }
}

// Terms of kind X and Y with string values, for the prefix modes.
class PrefixParser : public LogicParser {
public:
    PrefixParser()
    {
        AddKeyword('X', kExprValueString, 1, "X");
        AddKeyword('Y', kExprValueString, 2, "Y");
        AddKeyword('Z', kExprValueNone, 3, "Z");
    }
};

TEST(ParenParser, FlatPrefix)
{
    const ParseCase cases[] = {
        {"AND X a Y b", kExprOk, "& a b"},
        {"AND X a junk Y b", kExprOk, "& a b"},  // words that are no keyword are skipped
        {"OR AND X a Y b NOT X c", kExprOk, "| & a b ! c"},
        {"X a", kExprUnexpectedTerm, ""},
        {"AND X a", kExprMissingOperand, "& a"},
        {"AND (X a) Y b", kExprNotImplemented, "& a b"},
    };
    ExpectParses<PrefixParser>(cases, kParseFlatPrefix);
    // Prefix lists evaluate from their last node to their first.
    const Formula formulas[] = {
        {"OR AND X a Y b NOT X c", [](bool a, bool b, bool c) { return (a && b) || !c; }},
        {"XOR X a AND X b X c", [](bool a, bool b, bool c) { return a != (b && c); }},
    };
    ExpectFormulas<PrefixParser>(formulas, kParseFlatPrefix);
}

TEST(ParenParser, NestedPrefix)
{
    const Formula formulas[] = {
        {"AND X a Y b", [](bool a, bool b, bool) { return a && b; }},
        {"OR (AND X a X b) NOT X c", [](bool a, bool b, bool c) { return (a && b) || !c; }},
        {"OR X a NOT Y b", [](bool a, bool b, bool) { return a || !b; }},
        {"(X a) (X b) (X c)", [](bool a, bool b, bool c) { return a && b && c; }},
        {"X a X b", [](bool a, bool b, bool) { return a && b; }},
        {"NOT (OR X a X b)", [](bool a, bool b, bool) { return !(a || b); }},
    };
    ExpectFormulas<PrefixParser>(formulas, kParseNestedPrefix);
}

TEST(ParenParser, NestedPrefixDepthAndBrackets)
{
    const std::string twelve = std::string(12, '(') + "X a" + std::string(12, ')');
    const std::string thirteen = "(" + twelve + ")";
    const std::string deep = std::string(100000, '(') + "X a";
    const ParseCase cases[] = {
        {twelve.c_str(), kExprOk, "a"},
        {thirteen.c_str(), kExprTooDeep, ""},
        {deep.c_str(), kExprTooDeep, ""},
        {"(X a", kExprUnbalanced, "a"},
        {"X a)", kExprCloseBracket, "a"},
        {"Z", kExprOk, "Z"},
    };
    ExpectParses<PrefixParser>(cases, kParseNestedPrefix);
}

TEST(ExprTokenReader, Tokens)
{
    struct Token {
        int code;
        const char* text;
    };
    struct ReaderCase {
        const char* text;
        char quote;
        Token tokens[6];
    };
    const ReaderCase cases[] = {
        {"\"a b\" c", '"', {{kExprOk, "\"a b\""}, {kExprOk, "c"}, {kExprEnd, nullptr}}},
        {"\"a b\" c", 0, {{kExprOk, "\"a"}, {kExprOk, "b\""}, {kExprOk, "c"}, {kExprEnd, nullptr}}},
        {"(a b) c",
         '"',
         {{kExprOpenBracket, "a b) c"},
          {kExprOk, "a"},
          {kExprOk, "b"},
          {kExprCloseBracket, ")"},
          {kExprOk, "c"},
          {kExprEnd, nullptr}}},
        {"  abc))  ", '"', {{kExprOk, "abc"}, {kExprCloseBracket, ")"}, {kExprCloseBracket, ")"},
                            {kExprEnd, nullptr}}},
        {"", '"', {{kExprEnd, nullptr}}},
    };
    for (const ReaderCase& c : cases) {
        CExprTokenReader reader(c.text, ' ', c.quote);
        for (const Token& expected : c.tokens) {
            int32_t length = -1;
            const char* start = nullptr;
            const int code = reader.NextToken(&length, &start);
            ASSERT_EQ(code, expected.code) << c.text;
            if (!expected.text)
                break;
            EXPECT_EQ(std::string(start, length), expected.text) << c.text;
        }
    }
    CExprTokenReader none(nullptr);
    int32_t length = 0;
    const char* start = nullptr;
    EXPECT_EQ(none.NextToken(&length, &start), kExprEnd);
}

TEST(ExprTokenReader, MakeTermReadsTheWordsAfterTheKeyword)
{
    CExprTokenReader reader("\"x y\" Subject \"re: hi\" 12,345 (rest", ' ', '"');
    CExprNode* text = reader.MakeTerm('S', kExprValueString, 9);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text->text.data, "x y");
    EXPECT_EQ(text->length, 3);
    EXPECT_EQ(text->id, 9);
    CExprNode* keyed = reader.MakeTerm('H', kExprValueKeyString, 0);
    ASSERT_NE(keyed, nullptr);
    EXPECT_STREQ(keyed->text.data, "Subject");
    EXPECT_STREQ(keyed->text2.data, "re: hi");
    CExprNode* number = reader.MakeTerm('>', kExprValueNumber, 0);
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->number, 12345);
    // The bracket where a value belongs stays for the parser.
    CExprNode* missing = reader.MakeTerm('S', kExprValueString, 0);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->text.data, nullptr);
    int32_t length = 0;
    const char* start = nullptr;
    EXPECT_EQ(reader.NextToken(&length, &start), kExprOpenBracket);
    EXPECT_EQ(reader.MakeTerm('w', kExprValueRaw, 0), nullptr);
    EXPECT_EQ(reader.MakeTerm('q', 'Q', 0), nullptr);
    delete text;
    delete keyed;
    delete number;
    delete missing;
}

}  // namespace
