/*
 * Answers each test by a C library call or an ASCII-folding helper, one byte at a time.
 */
#include "foundation/text/mb_text.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"

#include <cstring>

int MbsCompare(const char* a, const char* b)
{
    return std::strcmp(a, b);
}

int MbsCompareNoCase(const char* a, const char* b)
{
    return AsciiCompareNoCase(a, b);
}

// A terminator reached in both texts ends the comparison early, so length may exceed them; a
// length of 0 compares equal.
int MbsCompareN(const char* a, const char* b, size_t length)
{
    return std::strncmp(a, b, length);
}

int MbsCompareNoCaseN(const char* a, const char* b, size_t length)
{
    return AsciiCompareNoCaseN(a, b, length);
}

const char* MbsFindChar(const char* text, char character)
{
    return std::strchr(text, character);
}

const char* MbsFind(const char* text, const char* pattern)
{
    return std::strstr(text, pattern);
}

// Null when no character of set occurs, hence also for an empty set.
const char* MbsFindCharOf(const char* text, const char* set)
{
    return std::strpbrk(text, set);
}

const char* StrFindNoCaseSzMb(const char* text, const char* pattern)
{
    return StrFindNoCaseSz(text, pattern);
}
