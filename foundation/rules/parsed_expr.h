// A parsed boolean expression: the nodes a CParenParser produces, in the
// order a stack evaluator runs them, and that evaluator.
//
// A node is an operator (NOT, AND, OR, XOR) or a term of a kind its
// keyword table gave it; the evaluator asks its caller for the truth of
// each term.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/containers/extendible_list.h"

#include <cstdint>
#include <vector>

// Operator kinds; every other kind is a term.
enum : char {
    kExprNot = '!',
    kExprAnd = '&',
    kExprOr = '|',
    kExprXor = '^',
    kExprGroup = '(',  // group marker, only ever on a parser's operator stack
};

constexpr bool IsExprBinary(char kind)
{
    return kind == kExprAnd || kind == kExprOr || kind == kExprXor;
}

constexpr bool IsExprOperator(char kind)
{
    return kind == kExprNot || IsExprBinary(kind);
}

// Parse results, shared with the callers that turn them into messages.
enum : int {
    kExprOk = 0,
    kExprUnknown = -1,
    kExprNotImplemented = -2,   // a mode or a construct the parser does not have
    kExprBadFormat = -4,
    kExprUnexpectedTerm = -5,   // a term where no operand is expected (flat prefix)
    kExprMissingOperand = -6,   // an operator without its operands
    kExprUnbalanced = -7,       // brackets do not pair up
    kExprTooDeep = -8,          // groups nested deeper than kExprMaxDepth
    kExprOpenBracket = -9,      // token reader: "("
    kExprCloseBracket = -10,    // token reader: ")"; nested parse: unmatched ")"
    kExprEnd = -11,             // token reader: end of the text
    kExprBadCondition = -12,
    kExprBadField = -13,        // a term the caller cannot evaluate
};

class CExprNode {
public:
    char kind;
    uint16_t id;
    CStr text;               // null data until set
    CStr text2;              // second text of key-and-string terms
    int32_t number = 0;      // number and date terms
    int32_t length = 0;      // length of text

    explicit CExprNode(char nodeKind, uint16_t nodeId = 0) : kind(nodeKind), id(nodeId) {}
    CExprNode(const CExprNode&) = delete;
    CExprNode& operator=(const CExprNode&) = delete;

    // Copies the bytes as text (replacing any); false when memory ran out.
    bool SetText(const char* bytes, int32_t count);
    bool SetText2(const char* bytes, int32_t count);
};

// The truth of one term: nonzero for true.
typedef int (*ExprTermTest)(void* context, const CExprNode& term);

class CParsedExpr {
public:
    int postfix = 1;                   // 1: nodes in postfix order; 0: prefix order
    CExtendibleList<CExprNode> nodes;  // owning
    std::vector<int32_t> values;       // the evaluator's value stack

    CParsedExpr() = default;
    ~CParsedExpr() { nodes.DeleteAll(); }
    CParsedExpr(const CParsedExpr&) = delete;
    CParsedExpr& operator=(const CParsedExpr&) = delete;

    void Append(CExprNode* node) { nodes.SetAt(-1, node); }

    // kExprOk when every operator finds its operands on the value stack and
    // the list leaves a value, else kExprMissingOperand. A list that passes
    // evaluates without touching anything below the stack's bottom.
    int CheckOperands() const;

    // 1 when the expression holds, else 0. Postfix lists skip the test of a
    // term whose value cannot change a pending AND (a false value on top and
    // AND next); prefix lists run from the last node to the first. Should an
    // operator find too few values, the expression is false.
    int Evaluate(ExprTermTest test, void* context);

private:
    bool Apply(const CExprNode& node, ExprTermTest test, void* context);
};
