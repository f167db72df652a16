// The 32-bit FNV-1 hash of a text, used where a compact key of a name is
// stored (the greylist's sender keys), so every bit of it is fixed.
#pragma once

#include <cstddef>
#include <cstdint>

// FNV-1: h starts at 0x811C9DC5; for each byte, h = h * 16777619 (wrapping at
// 32 bits), then h ^= the byte (ASCII letters lower-cased first unless
// caseSensitive). The result is h modulo modulus; a modulus of 0 gives h
// itself. A null text counts as empty (0x811C9DC5 before the modulus).
uint32_t HashStringFNV(const char* text, int caseSensitive, uint32_t modulus);
// The same over length bytes, which need no terminator (a NUL among them
// is hashed like any other byte).
uint32_t HashBytesFNV(const char* bytes, size_t length, int caseSensitive, uint32_t modulus);
