// Search criteria of the webmail message list: a plain phrase (searched in
// subjects) or criteria in the words of the IMAP SEARCH command (SUBJECT,
// FROM, BEFORE, UNSEEN ..., OR, NOT, parentheses), compiled into postfix
// tokens.
#pragma once

#include "web/search_expression.h"

class CIMAPSearch : public CSearchExpression {
public:
    // The IMAP keys after OR and NOT, quote '"'.
    CIMAPSearch();

    // name becomes name + ".search". criteria that do not begin with "TO ",
    // "FROM ", "SUBJECT ", "TEXT ", "BODY " or "DATE " (any case) are a
    // phrase: one SUBJECT token whose argument is the phrase as it is (a
    // phrase of blanks only compiles to nothing, kSearchOperandExpected).
    // Other criteria compile as CompileInfix. A SearchCompileResult.
    int Compile(std::string_view searchName, std::string_view criteria);
};
