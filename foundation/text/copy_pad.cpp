/*
 * Copies at most count bytes, zero-filling the rest; a source of count bytes or more leaves no
 * terminator.
 */
#include "foundation/text/copy_pad.h"

#include <cstring>

void StrNCopyPad(char* destination, const char* source, int32_t count)
{
    if (!destination || count <= 0)
        return;
    size_t n = static_cast<size_t>(count);
    size_t copied = source ? strnlen(source, n) : 0;
    std::memcpy(destination, source ? source : "", copied);
    std::memset(destination + copied, 0, n - copied);
}
