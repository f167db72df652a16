// The parser of boolean rule terms ("wild *a* AND NOT word b"): a
// CParenParser whose keywords are AND, OR, NOT and the rule term kinds, by
// name ("wild") and by kind character ("*").
//
// Lookup ignores case and takes the first entry, so "WORD", "WILD", "SUB"
// and "CMP" select the case-insensitive kinds and "reg" the case-sensitive
// regular expression; the kind characters reach every kind. Two operands
// side by side get the default operator '~', which is no operator: the
// evaluator sees a term without text, which is false.
#pragma once

#include "foundation/rules/paren_parser.h"
#include "foundation/rules/rule_kind.h"

class CRuleExprParser : public CParenParser {
public:
    static constexpr char kJuxtaposed = kRuleCmpNoCase;

    CRuleExprParser();
};
