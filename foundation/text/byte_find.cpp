/*
 * Answers empty patterns with the start of non-null data and passes the rest to the global
 * namesakes.
 */
#include "foundation/text/byte_find.h"

#include "foundation/text/search.h"

namespace sys {

const char* MemFind(const char* data, int32_t length, const char* pattern, int32_t patternLength)
{
    if (data && (!pattern || patternLength <= 0))
        return data;
    // The leading :: picks the global function; without it this one would call itself forever.
    return ::MemFind(data, length, pattern, patternLength);
}

const char* MemFindLast(const char* data, int32_t length, const char* pattern, int32_t patternLength)
{
    if (data && (!pattern || patternLength <= 0))
        return data;
    return ::MemFindLast(data, length, pattern, patternLength);
}

}  // namespace sys
