// Folding and comparison of item names.
#include "foundation/containers/name_buckets.h"

#include "foundation/text/ascii_case.h"

void FoldNameInPlace(char* name)
{
    if (!name)
        return;
    for (char* p = name; *p; ++p)
        *p = AsciiToLower(*p);
}

bool NamesEqualNoCase(const char* a, const char* b)
{
    if (!a || !b)
        return a == b;
    while (*a && AsciiEqualNoCase(*a, *b)) {
        ++a;
        ++b;
    }
    // The loop also stops at the end of b, so this last comparison is true only when both texts
    // ended together.
    return AsciiEqualNoCase(*a, *b);
}
