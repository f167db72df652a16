// Reading one UTF-8 sequence out of mixed 8-bit and UTF-8 text.
#pragma once

#include <cstdint>

// Length (2 to 4) of the well-formed UTF-8 sequence at p, with its code point
// in *codePoint; 0 when the bytes at p are not one (a stray or missing
// continuation byte, an overlong form, a surrogate, a value above 0x10FFFF).
// Reads at most available bytes.
int ReadUtf8Sequence(const unsigned char* p, int32_t available, uint32_t* codePoint);
