// Quoting with backslash escapes, as configuration values are stored: a value
// that holds a CR, LF, TAB, double quote or backslash is written between
// double quotes with those characters escaped; Unquote reverses it.
#pragma once

#include <cstdint>

class CBinStr;

// When the first length bytes of *text hold a character that needs escaping,
// replaces the malloc'd *text by a new malloc'd quoted copy and frees the old
// one; otherwise (or when memory runs out) *text is left alone. Returns the
// length of *text afterwards, 0 for a null text.
int32_t QuoteEscape(int32_t length, char** text);

// When the text is longer than one byte and begins and ends with a double
// quote: in place, drops every double quote that is not escaped and resolves
// the escapes (\n, \r, \t give LF, CR, TAB; a backslash before any other
// character gives that character), and writes a NUL after the result.
// Returns the new length; other texts are left as they are.
int32_t Unquote(int32_t length, char* buffer);

// QuoteEscape and Unquote on a counted string; both return the new length.
int32_t QuoteEscape(CBinStr& text);
int32_t Unquote(CBinStr& text);
