// Regular-expression search and replace on the counted string (syntax in
// regexp.h).
#pragma once

#include <cstdint>

class CBinStr;

// Flags of RegexReplace and RegexFind.
constexpr int kRegexNoCase = 1;

// Replaces every match in text by the expansion of replacement (& and \0 to
// \9, CRegExp::Substitute). The search goes on after each match (one byte
// further after an empty one) and never sees inserted text; '^' matches only
// at the start of the string. Returns the number replaced (0 for a malformed
// pattern).
int RegexReplace(CBinStr& text, const char* pattern, const char* replacement, int flags);

// The first match at or after from (a pointer into text; null: the start);
// sets position (from the start of text) and matchLength. No match: null,
// with position and matchLength 0.
const char* RegexFind(const CBinStr& text, const char* pattern, int32_t* position, int32_t* matchLength,
                      const char* from, int flags);
