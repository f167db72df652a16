/*
 * Fills the keyword table of the boolean term parser: the operators first, then, for each kind in
 * kRuleKindOrder, its name followed by its one-character form.
 */
#include "foundation/rules/rule_expr_parser.h"

#include "foundation/rules/rule_kind.h"

CRuleExprParser::CRuleExprParser()
{
    defaultOperator = kJuxtaposed;
    AddKeyword(kExprAnd, kExprValueRaw, 0, "AND");
    AddKeyword(kExprOr, kExprValueRaw, 0, "OR");
    AddKeyword(kExprNot, kExprValueRaw, 0, "NOT");
    for (const char* kind = kRuleKindOrder; *kind; ++kind) {
        const char kindName[2] = {*kind, 0};
        AddKeyword(*kind, kExprValueRaw, 0, RuleKindName(*kind));
        AddKeyword(*kind, kExprValueRaw, 0, kindName);
    }
}
