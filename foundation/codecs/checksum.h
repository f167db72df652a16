// The table checksums and the string hash. Their values are stored in file
// names, tokens and hash-table layouts, so every bit of them is fixed.
#pragma once

#include <cstdint>

// CRC-16/CCITT (polynomial 0x1021) in an unmasked 32-bit register; bytes from
// 0x80 up take a second table. The whole 32-bit register is the result.
uint32_t Crc16(int32_t length, const void* data);

// Reflected CRC-32 (0xEDB88320) starting from 0, without the final inversion
// of the zip form.
uint32_t Crc32(int32_t length, const void* data);

// Bucket index of a name: h = h * 131 + c over signed bytes (ASCII letters
// lower-cased unless caseSensitive), plus 1 for a non-empty text, modulo
// modulus. A null or empty text, and a modulus of 0, give 0.
uint32_t HashString(const char* text, int caseSensitive, uint32_t modulus);
