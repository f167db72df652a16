// Hashing and comparison of item names.
#include "foundation/name_buckets.h"

namespace {

inline unsigned char FoldAscii(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

}  // namespace

uint32_t NameBucket(const char* name, int keepCase, uint32_t bucketCount)
{
    if (!name || !*name || bucketCount == 0)
        return 0;
    uint32_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        unsigned char c = keepCase ? *p : FoldAscii(*p);
        // Bytes above 127 count as negative values, as a signed char does.
        h = h * 131u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    }
    return (h + 1u) % bucketCount;
}

void FoldNameInPlace(char* name)
{
    if (!name)
        return;
    for (unsigned char* p = reinterpret_cast<unsigned char*>(name); *p; ++p)
        *p = FoldAscii(*p);
}

bool NamesEqualNoCase(const char* a, const char* b)
{
    if (!a || !b)
        return a == b;
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    while (*x && FoldAscii(*x) == FoldAscii(*y)) {
        ++x;
        ++y;
    }
    return FoldAscii(*x) == FoldAscii(*y);
}
