// The literal text that every match of a rule term must contain, so that a
// one-pass search for the literals of many terms tells which terms can match
// a text at all.
#pragma once

#include <cstdint>
#include <string>

// A text that, without regard to ASCII case, occurs in every text the term
// (termLength bytes of the kind of rule_kind.h) matches: the whole term of a
// word, substring or comparison; the longest run of literals of a wildcard
// pattern or of a regular expression without alternation (read up to its
// first group or set). Empty when there is none: a boolean term, a kind
// without a test of its own, a regular expression with '|', or a pattern
// made of wildcards and operators alone.
std::string RuleTermLiteral(char kind, const char* term, int32_t termLength);
