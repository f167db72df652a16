/*
 * Stores the texts of expression nodes, checks a node list and computes its truth on a value
 * stack. CheckOperands replays the list by counting alone, while Evaluate runs the same order for
 * real, handing nodes to Apply, which combines the topmost values or asks the caller's test. Both
 * read a prefix list from its last node to its first, which puts operands ahead of their operator.
 */
#include "foundation/rules/parsed_expr.h"

#include "foundation/text/binstr_take.h"

namespace {

// Replaces slot's text by a copy of count bytes (an empty copy too has a
// buffer); false, with slot unchanged, when memory ran out.
bool CopyInto(CStr& slot, const char* bytes, int32_t count)
{
    CStr copy(count, bytes);
    if (!copy.data)
        return false;
    TakeBuffer(slot, copy);
    return true;
}

}  // namespace

bool CExprNode::SetText(const char* bytes, int32_t count)
{
    if (!CopyInto(text, bytes, count))
        return false;
    length = count < 0 ? 0 : count;
    return true;
}

bool CExprNode::SetText2(const char* bytes, int32_t count)
{
    return CopyInto(text2, bytes, count);
}

int CParsedExpr::CheckOperands() const
{
    int32_t depth = 0;
    for (int32_t i = 0; i < nodes.count; ++i) {
        const CExprNode* node = nodes.items[postfix ? i : nodes.count - 1 - i];
        if (!node)
            return kExprMissingOperand;
        if (node->kind == kExprNot) {
            if (depth < 1)
                return kExprMissingOperand;
        } else if (IsExprBinary(node->kind)) {
            if (depth < 2)
                return kExprMissingOperand;
            --depth;
        } else {
            ++depth;
        }
    }
    // More than one value may be left; Evaluate takes only the topmost as its result.
    return depth > 0 ? kExprOk : kExprMissingOperand;
}

bool CParsedExpr::Apply(const CExprNode& node, ExprTermTest test, void* context)
{
    if (node.kind == kExprNot) {
        if (values.empty())
            return false;
        values.back() = !values.back();
        return true;
    }
    if (IsExprBinary(node.kind)) {
        if (values.size() < 2)
            return false;
        // In a prefix list the operand written first is on top, which does not matter because the
        // three operators are symmetric.
        const int32_t right = values.back();
        values.pop_back();
        int32_t& left = values.back();
        if (node.kind == kExprAnd)
            left = left && right;
        else if (node.kind == kExprOr)
            left = left || right;
        else
            left = !left != !right;
        return true;
    }
    values.push_back(test(context, node) ? 1 : 0);
    return true;
}

int CParsedExpr::Evaluate(ExprTermTest test, void* context)
{
    values.clear();
    const int32_t count = nodes.count;
    for (int32_t i = 0; i < count; ++i) {
        const CExprNode* node = nodes.items[postfix ? i : count - 1 - i];
        if (!node)
            return 0;
        // In a b & with a false, b is not tested; the 0 stands in for it so that the AND still
        // finds two values. Only a single term directly before the AND qualifies: in a b ! & the
        // test of b runs.
        if (postfix && i + 1 < count && !IsExprOperator(node->kind) && nodes.items[i + 1] &&
            nodes.items[i + 1]->kind == kExprAnd && !values.empty() && !values.back()) {
            values.push_back(0);
            continue;
        }
        if (!Apply(*node, test, context))
            return 0;
    }
    return !values.empty() && values.back() ? 1 : 0;
}
