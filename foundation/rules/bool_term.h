// A boolean rule term: rule terms combined with AND, OR, NOT and brackets,
// as in "wild *viagra* AND NOT word pharmacy".
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/containers/extendible_list.h"
#include "foundation/rules/parsed_expr.h"
#include "foundation/rules/regexp.h"

class CRuleExprParser;

class CBoolTerm : public CParsedExpr {
public:
    CStr text;  // the expression as written

    CBoolTerm() = default;
    ~CBoolTerm() { regexps.DeleteAll(); }

    // Parses expression (infix, brackets on, blank-separated, no quotes) and
    // compiles its regular expressions. kExprOk, or the parser's result, or:
    // kExprMissingOperand when an operator lacks an operand ("AND x"),
    // kExprBadCondition for a regular expression that does not compile,
    // kExprBadField for a BOOL term inside the expression. Keeps the text on
    // success; after a failure the term matches nothing.
    int Parse(CRuleExprParser& parser, const char* expression);

    // 1 when the expression holds for text.
    int Matches(const CBinStr& subject);

private:
    // The compiled regular expressions; each regular-expression node holds
    // the index of its own in its number.
    CExtendibleList<CRegExp> regexps;

    // The parse result, checked further and the regular expressions compiled.
    int Check(int parsed);
    static int TestTerm(void* context, const CExprNode& term);
};
