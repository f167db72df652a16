#include "foundation/containers/fnv_hash.h"

#include "foundation/text/ascii_case.h"

uint32_t HashStringFNV(const char* text, int caseSensitive, uint32_t modulus)
{
    constexpr uint32_t kOffsetBasis = 0x811C9DC5u;
    constexpr uint32_t kPrime = 16777619u;
    uint32_t h = kOffsetBasis;
    for (const char* p = text; p && *p; p++) {
        char c = caseSensitive ? *p : AsciiToLower(*p);
        h = (h * kPrime) ^ static_cast<unsigned char>(c);
    }
    return modulus ? h % modulus : h;
}
