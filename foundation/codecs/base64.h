// Base64 (the standard alphabet, '=' fill) as MIME bodies and tokens use it.
#pragma once

#include <cstdint>
#include <string_view>

class CBinStr;

// Encodes length bytes into a new heap text (*out, NUL-terminated, freed by
// the caller). The input is cut into lines of 51 bytes (68 characters); with
// lineBreaks every line, the last included, ends with CR LF. Returns the
// encoded length; length <= 0 gives 0 and an empty text.
int32_t Base64Encode(const void* data, int32_t length, char** out, int lineBreaks);

// Decodes a zero-terminated text into a new heap buffer (*out, NUL after the
// bytes). Characters outside the alphabet are skipped; a '=' ends decoding;
// an incomplete last group is ignored. *consumed (when given) receives the
// text position after the last complete group. A null or empty text gives 0
// and no buffer.
int32_t Base64DecodeEx(const char* text, char** out, int32_t* consumed);
int32_t Base64Decode(const char* text, char** out);

// Appends the encoding of in to out, in the lines of Base64Encode above.
// Returns out's new length (unchanged when the room cannot be had).
int32_t Base64Encode(std::string_view in, CBinStr& out, int lineBreaks);

// Appends the decoding of in to out as Base64DecodeEx decodes a text: in
// ends at its first NUL as a zero-terminated text does, and *consumed (when
// given) receives the position after the last complete group. Returns out's
// new length (unchanged when the room cannot be had).
int32_t Base64Decode(std::string_view in, CBinStr& out, int32_t* consumed = nullptr);

// The 6-bit value of a character; -1 for '=', -2 for any other character.
int Base64Value(char character);
