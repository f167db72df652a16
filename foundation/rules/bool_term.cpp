/*
 * Turns an infix expression into nodes and evaluates them against a subject. Parse has the parser
 * fill the nodes, and Check then compiles the regular expressions and verifies the operands.
 * Matches evaluates the nodes, calling TestTerm for single terms with the subject and compiled
 * expressions in a TermContext.
 */
#include "foundation/rules/bool_term.h"

#include "foundation/rules/rule_expr_parser.h"
#include "foundation/rules/rule_term.h"

#include <cstring>

namespace {

struct TermContext {
    CExtendibleList<CRegExp>* regexps;
    const CBinStr* subject;
};

}  // namespace

int CBoolTerm::Parse(CRuleExprParser& parser, const char* expression)
{
    const int result = Check(parser.Parse(expression, *this, kParseInfix, 1, ' ', ' ', 0));
    if (result == kExprOk) {
        text.Set(static_cast<int32_t>(std::strlen(expression)), expression);
    } else {
        // Nodes refer to regexps by index, so both lists are emptied together.
        nodes.DeleteAll();
        regexps.DeleteAll();
    }
    return result;
}

int CBoolTerm::Check(int parsed)
{
    if (parsed != kExprOk)
        return parsed;
    for (int32_t i = 0; i < nodes.count; ++i) {
        CExprNode* node = nodes.items[i];
        // Only the rule list itself holds boolean terms; one inside would
        // match every text.
        if (node->kind == kRuleBool)
            return kExprBadField;
        if ((node->kind == kRuleReg || node->kind == kRuleRegNoCase) && node->text.data) {
            // The list takes the object before it is compiled, so a failed one is still freed by
            // DeleteAll.
            CRegExp* regex = new CRegExp();
            regex->caseSensitive = node->kind == kRuleReg;
            node->number = regexps.SetAt(-1, regex);
            if (!regex->Compile(node->text.data))
                return kExprBadCondition;
        }
    }
    return CheckOperands();
}

int CBoolTerm::TestTerm(void* context, const CExprNode& term)
{
    auto* c = static_cast<TermContext*>(context);
    // The number is an index only under the condition Check used when setting it.
    CRegExp* regex = term.text.data && (term.kind == kRuleReg || term.kind == kRuleRegNoCase)
                         ? c->regexps->GetAt(term.number)
                         : nullptr;
    return MatchRuleTerm(term.kind, term.text.data, term.length, *c->subject, regex);
}

int CBoolTerm::Matches(const CBinStr& subject)
{
    TermContext context{&regexps, &subject};
    return Evaluate(TestTerm, &context);
}
