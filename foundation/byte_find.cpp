/*
 * Searches a counted byte range for a pattern, so NUL bytes are matched like others. An empty
 * pattern matches at data in both directions, not at the end for the backward search.
 */
#include "foundation/byte_find.h"

#include <cstring>

namespace sys {

const char* MemFind(const char* data, int32_t length, const char* pattern, int32_t patternLength)
{
    if (!data)
        return nullptr;
    if (!pattern || patternLength <= 0)
        return data;
    if (patternLength > length)
        return nullptr;
    return static_cast<const char*>(memmem(data, length, pattern, patternLength));
}

const char* MemFindLast(const char* data, int32_t length, const char* pattern, int32_t patternLength)
{
    if (!data)
        return nullptr;
    if (!pattern || patternLength <= 0)
        return data;
    if (patternLength > length)
        return nullptr;
    // Starts at the last place the pattern fits: offset 3 for length 5 and pattern length 2.
    for (const char* p = data + length - patternLength; p >= data; p--)
        if (std::memcmp(p, pattern, patternLength) == 0)
            return p;
    return nullptr;
}

}  // namespace sys
