// Hashing and comparison of item names.
#include "foundation/name_buckets.h"

#include "foundation/ascii_case.h"

uint32_t NameBucket(const char* name, int keepCase, uint32_t bucketCount)
{
    if (!name || !*name || bucketCount == 0)
        return 0;
    uint32_t h = 0;
    for (const char* p = name; *p; ++p) {
        char c = keepCase ? *p : AsciiToLower(*p);
        // Bytes above 127 count as negative values, as a signed char does.
        h = h * 131u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    }
    return (h + 1u) % bucketCount;
}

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
    return AsciiEqualNoCase(*a, *b);
}
