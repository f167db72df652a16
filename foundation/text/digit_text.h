// Number digits written backwards into the end of a caller's buffer, so both
// string types can append a number in one step.
#pragma once

#include <cstdint>

// Decimal digits of value, ending just before end (20 bytes of room); returns the first.
inline char* DecimalDigitsBefore(char* end, uint64_t value)
{
    char* p = end;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    return p;
}

// Upper-case hex digits of value, none for zero, ending just before end (16 bytes of room).
inline char* HexDigitsBefore(char* end, uint64_t value)
{
    char* p = end;
    for (; value; value >>= 4)
        *--p = "0123456789ABCDEF"[value & 15];
    return p;
}
