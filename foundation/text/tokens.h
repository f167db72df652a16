// Token reading and cursor skipping over zero-terminated text.
//
// The cursor functions take the address of a text pointer, move it, and
// return the new position. Case-insensitive forms fold ASCII letters only.
#pragma once

#include <cstdint>

class CBinStr;
class CSZListBase;

// Re-entrant token reader (the strtok_r contract): a null text continues at
// *state; leading delimiters are skipped; the token is cut with a NUL at the
// next delimiter and *state points after it. Null when no token is left.
char* NextToken(char* text, const char* delimiters, char** state);

// Adds copies of the non-empty pieces between occurrences of separator to
// list (of either string family). 1, or 0 when an argument is null or empty.
int SplitBySubstring(const char* text, const char* separator, CSZListBase* list);

// Advances past characters of set.
const char* SkipChars(const char** cursor, const char* set);
// Advances to the first character of stopSet that is not inside quotes (every
// character of quoteSet toggles "inside quotes"), or to the end of the text.
const char* SkipToCharsOutsideQuotes(const char** cursor, const char* stopSet,
                                     const char* quoteSet);
// While the current character is open, advances past the next close character
// (to the end of the text when there is none).
const char* SkipBracketed(const char** cursor, char open, char close);
// Advances past prefix (length bytes) when the text begins with it; with
// repeat nonzero, as often as it repeats.
const char* SkipPrefix(const char** cursor, int32_t length, const char* prefix, int repeat);
const char* SkipPrefixNoCase(const char** cursor, int32_t length, const char* prefix, int repeat);

// Cuts (with a NUL) the first of count suffixes that ends the text, ignoring
// case, when the text is longer than that suffix plus one byte. lengths[i] is
// the length of suffixes[i]. Returns the new length.
int32_t StripSuffixNoCase(int32_t length, char* buffer, int count, const int32_t* lengths,
                          const char* const* suffixes);

// Removes a leading prefix of text (as often as it repeats with repeat
// nonzero), ignoring case; returns how many were removed.
int32_t StripPrefixNoCase(CBinStr& text, int32_t prefixLength, const char* prefix, int repeat);
