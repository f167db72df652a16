// Percent encoding of URL parts and form values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CBinStr;

// Decodes a zero-terminated text in place: "%XX" (either case) becomes the
// byte, with plusIsSpace '+' becomes a blank, a '%' without two hexadecimal
// digits stays. Returns the new length (null text: 0).
int32_t URLDecode(char* text, int plusIsSpace);

// The same over length bytes; a NUL is written after the result.
int32_t URLDecodeN(int32_t length, char* buffer, int plusIsSpace);
// The same of a text, as a new string.
std::string URLDecoded(std::string_view text, int plusIsSpace);

// A new heap text (freed by the caller) in which ASCII letters and digits
// stay and every other byte is '%' and two upper-case hexadecimal digits;
// null when it cannot be allocated.
char* URLEncode(int32_t length, const void* data);

// Appends in to out in the form URLEncode above gives; returns out's new
// length (unchanged when the room cannot be had).
int32_t URLEncode(std::string_view in, CBinStr& out);
