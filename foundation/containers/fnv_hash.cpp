/*
 * Hashes the bytes in order, multiplying before the XOR; the zero-terminated form only measures
 * its text first.
 */
#include "foundation/containers/fnv_hash.h"

#include "foundation/text/ascii_case.h"

#include <cstring>

uint32_t HashBytesFNV(const char* bytes, size_t length, int caseSensitive, uint32_t modulus)
{
    constexpr uint32_t kOffsetBasis = 0x811C9DC5u;
    constexpr uint32_t kPrime = 16777619u;
    uint32_t h = kOffsetBasis;
    for (size_t i = 0; i < length; i++) {
        char c = caseSensitive ? bytes[i] : AsciiToLower(bytes[i]);
        // The cast stops bytes above 127 from sign-extending into the upper 24 bits. With modulus
        // 0, "a" gives 0x050C5D7E.
        h = (h * kPrime) ^ static_cast<unsigned char>(c);
    }
    return modulus ? h % modulus : h;
}

uint32_t HashStringFNV(const char* text, int caseSensitive, uint32_t modulus)
{
    return HashBytesFNV(text, text ? std::strlen(text) : 0, caseSensitive, modulus);
}
