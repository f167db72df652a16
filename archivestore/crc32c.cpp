// CRC-32C by the processor's instruction or by a slicing table.
#include "archivestore/crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace {

// Computes the checksum eight bytes at a time and finishes the last zero to seven bytes singly. A
// run-time check picks the processor's instruction if it is there, and tables otherwise. Crc32c
// inverts the value on the way in and out, so a result can be passed back to continue over the
// next block; the two helpers work on the inverted form.
constexpr uint32_t kCastagnoliReflected = 0x82F63B78u;

struct Crc32cTables {
    std::array<std::array<uint32_t, 256>, 8> t{};
    Crc32cTables()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ kCastagnoliReflected : c >> 1;
            t[0][i] = c;
        }
        // t[s][i] is the effect of byte i followed by s zero bytes, so each table needs the
        // previous one and a complete t[0].
        for (uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s)
                t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
};

uint32_t Crc32cByTable(uint32_t crc, const unsigned char* p, size_t n)
{
    static const Crc32cTables tables;
    const auto& t = tables.t;
    while (n >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        word ^= crc;
        // The first byte in memory sits in the low bits and has seven bytes after it, hence t[7];
        // the last uses t[0].
        crc = t[7][word & 0xFF] ^ t[6][(word >> 8) & 0xFF] ^ t[5][(word >> 16) & 0xFF] ^ t[4][(word >> 24) & 0xFF] ^
              t[3][(word >> 32) & 0xFF] ^ t[2][(word >> 40) & 0xFF] ^ t[1][(word >> 48) & 0xFF] ^ t[0][word >> 56];
        p += 8;
        n -= 8;
    }
    while (n--)
        crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t Crc32cByInstruction(uint32_t crc, const unsigned char* p, size_t n)
{
    uint64_t c = crc;
    while (n >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        c = _mm_crc32_u64(c, word);
        p += 8;
        n -= 8;
    }
    uint32_t c32 = static_cast<uint32_t>(c);
    while (n--)
        c32 = _mm_crc32_u8(c32, *p++);
    return c32;
}
#endif

}  // namespace

uint32_t Crc32c(uint32_t crc, const void* data, size_t length)
{
    const auto* p = static_cast<const unsigned char*>(data);
    crc = ~crc;
#if defined(__x86_64__)
    static const bool hardware = __builtin_cpu_supports("sse4.2");
    if (hardware)
        return ~Crc32cByInstruction(crc, p, length);
#endif
    return ~Crc32cByTable(crc, p, length);
}
