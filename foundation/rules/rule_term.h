// Tests a text against one simple rule term: a whole word, a wildcard
// pattern, a substring, an exact comparison or a regular expression, each
// with and without regard to case (rule_kind.h).
#pragma once

#include <cstdint>

class CBinStr;
class CRegExp;

// The bytes that bound a whole word: blanks, line ends, tab, punctuation,
// brackets, the at sign and the Windows-1252 right quote, pound, euro and
// not signs.
extern const char kRuleWordDelimiters[];

// 1 when text matches the term (termLength bytes) by the test of kind, else 0.
// A term without text never matches; a kind without a test of its own
// (kRuleBool, or a character that is no kind) matches every text. regex is
// the term compiled for a regular-expression kind; with null it is compiled
// for this call. Substring tests of texts of 1024 bytes or more use the skip
// search.
int MatchRuleTerm(char kind, const char* term, int32_t termLength, const CBinStr& text,
                  CRegExp* regex);
