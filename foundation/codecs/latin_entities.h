// The named Latin-1 character references of HTML, turned into bytes.
#pragma once

#include <cstdint>

// The ISO-8859-1 code of each of the 64 references, in their order (see
// latin_entities.cpp); callers may pass another table, for example one that
// folds to unaccented letters.
extern const unsigned char kLatin1EntityBytes[64];

// Replaces, in place, every named reference of the list by table[index] and
// every decimal reference "&#N" (N from 1 to 255, an optional ';' after) by
// that byte; other '&' stay. A null table means kLatin1EntityBytes. Writes a
// NUL after the result and returns its length.
int32_t DecodeLatinEntities(int32_t length, char* buffer, const unsigned char* table);

// When text (remaining bytes long) begins with entity, its first byte becomes
// byte and the rest of the entity is cut out, the bytes after it moved down;
// *removed = entityLength - 1 and the result is 1. Otherwise 0, *removed = 0.
int ReplacePrefixWithChar(int32_t* removed, int32_t remaining, char* text, int32_t entityLength,
                          const char* entity, char byte);
