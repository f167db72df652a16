// Fixed-width copies into record fields.
#pragma once

#include <cstdint>

// Copies count bytes of source to destination; when source ends (a NUL)
// within them, the rest of the count is filled with zeros.
void StrNCopyPad(char* destination, const char* source, int32_t count);
