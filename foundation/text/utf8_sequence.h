// Reading one UTF-8 sequence out of mixed 8-bit and UTF-8 text.
#pragma once

#include <cstdint>

// Length (2 to 4) of the well-formed UTF-8 sequence at p, with its code point
// in *codePoint; 0 when the bytes at p are not one (a stray or missing
// continuation byte, an overlong form, a surrogate, a value above 0x10FFFF).
// Reads at most available bytes.
int ReadUtf8Sequence(const unsigned char* p, int32_t available, uint32_t* codePoint);

// A byte that begins no well-formed UTF-8 sequence, as ReadUtf8Character
// gives it.
inline constexpr uint32_t kNotUtf8 = 0xFFFFFFFF;

// Length (1 to 4) of the character at p, with its code point in *codePoint:
// an ASCII byte is itself; a byte that begins no well-formed sequence is one
// byte with the code point kNotUtf8. Reads at most available bytes (at least
// one).
int ReadUtf8Character(const unsigned char* p, int32_t available, uint32_t* codePoint);

// Whether codePoint is a control character: C0 (below 0x20), DEL or C1
// (0x80 to 0x9F).
bool IsControlCharacter(uint32_t codePoint);
