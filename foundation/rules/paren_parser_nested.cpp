// The nested prefix mode of CParenParser: "OR (AND X a Y b) NOT Z c".
//
// Operators and the terms that wait for a sibling are kept on the operator
// stack; a group moves them to the output once its pending operands are
// complete, so the output comes out in postfix order. Each bracket level is
// one call of ParseGroup, and the depth is capped, so hostile input cannot
// run the stack out.
#include "foundation/rules/paren_parser.h"

namespace {

// +1 per binary operator, -1 per term, 0 per NOT: -1 for a complete list.
int32_t OperandBalance(const CParsedExpr& output)
{
    int32_t balance = 0;
    for (int32_t i = 0; i < output.nodes.count; ++i) {
        const char kind = output.nodes.items[i]->kind;
        if (IsExprBinary(kind))
            ++balance;
        else if (kind != kExprNot)
            --balance;
    }
    return balance;
}

}  // namespace

int CParenParser::ParseNestedPrefix(CParsedExpr& output)
{
    CExprTokenReader reader(text.data, ' ', 0);
    const int code = ParseGroup(reader, output);
    // One binary operator short: the top level held two operands side by side.
    if (OperandBalance(output) == -2)
        output.Append(new CExprNode(defaultOperator));
    if (operators.count > 0)
        return kExprMissingOperand;
    const int result = code == kExprEnd ? kExprOk : code;
    return result == kExprOk && depth != 0 ? kExprUnbalanced : result;
}

void CParenParser::MoveNots(int32_t base, CParsedExpr& output)
{
    while (operators.count > base && operators.items[operators.count - 1]->kind == kExprNot)
        MoveTop(output);
}

// Moves the nodes above base to the output, topmost first. A final flush
// empties the group, joining each two operands that no operator combines
// with the default operator; otherwise only as much moves as completes the
// operands now in the output.
void CParenParser::FlushGroup(int32_t base, CParsedExpr& output, bool final)
{
    int32_t count = final || output.nodes.count == 0 ? 0 : 1;
    while (operators.count > base && (final || count > 0)) {
        const char kind = operators.items[operators.count - 1]->kind;
        MoveTop(output);
        if (IsExprBinary(kind))
            count -= 2;
        else if (kind != kExprNot)
            ++count;
        if (final && count == 2) {
            MoveNots(base, output);
            output.Append(new CExprNode(defaultOperator));
            count = 1;
        }
    }
    MoveNots(base, output);
}

int CParenParser::ParseGroup(CExprTokenReader& reader, CParsedExpr& output)
{
    const int32_t base = operators.count;
    int32_t pending = 0;
    int32_t tokenLength = 0;
    const char* token = nullptr;
    int code = reader.NextToken(&tokenLength, &token);
    for (;;) {
        if (code == kExprEnd || code == kExprCloseBracket || code == kExprTooDeep ||
            code == kExprMissingOperand) {
            FlushGroup(base, output, true);
            return code;
        }
        if (code == kExprOpenBracket) {
            if (depth >= kExprMaxDepth) {
                code = kExprTooDeep;
                continue;
            }
            ++depth;
            const int inner = ParseGroup(reader, output);
            if (inner == kExprCloseBracket)
                --depth;
            else if (inner != kExprOk) {
                code = inner;
                continue;
            }
            code = reader.NextToken(&tokenLength, &token);
            if (--pending == -2) {
                FlushGroup(base, output, false);
                output.Append(new CExprNode(defaultOperator));
            }
            continue;
        }
        const CExprKeyword* keyword = FindKeyword(token, tokenLength);
        if (keyword && keyword->kind == kExprNot) {
            operators.SetAt(-1, new CExprNode(kExprNot, keyword->id));
        } else if (keyword && IsExprBinary(keyword->kind)) {
            operators.SetAt(-1, new CExprNode(keyword->kind, keyword->id));
            pending = 2;
        } else if (keyword) {
            CExprNode* node = keyword->valueType == kExprValueNone
                                  ? new CExprNode(keyword->kind, keyword->id)
                                  : reader.MakeTerm(keyword->kind, keyword->valueType, keyword->id);
            if (node) {
                if (--pending == 0) {
                    output.Append(node);
                    FlushGroup(base, output, false);
                } else {
                    operators.SetAt(-1, node);
                }
            }
        }
        code = reader.NextToken(&tokenLength, &token);
    }
}
