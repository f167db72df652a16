// Matching counted text against lists of names and flag names, ignoring
// ASCII case. The CSZBuf members of the same names apply these to their
// own text.
#pragma once

#include <cstdint>

// Index of the first of count names equal to the text; 0 when none is (or
// the text is empty).
int32_t IndexOfNameIn(const char* data, int32_t length, int count, const char* const* names);
// "All" gives 0xFFFFFF and "None" 0; otherwise bit i + 1 for each names[i]
// equal to a piece of the text cut at any of + , . - _ | & blank ; : ( ) and
// the double quote.
uint32_t ParseFlagNamesIn(const char* data, int32_t length, int count, const char* const* names);
