/*
 * Computes two table-driven checksums and a multiplicative string hash, none of which keeps state
 * between calls. The CRC-16 tables are built at compile time, while the CRC-32 is left to zlib
 * with its inversions undone. Null or empty input gives 0 before any table is read.
 */
#include "foundation/codecs/checksum.h"

#include "foundation/text/ascii_case.h"

#include <array>

#include <zlib.h>

namespace {

constexpr std::array<uint16_t, 256> MakeCrc16Table()
{
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t value = i << 8;
        // Bits shifted past the low 16 stay in value; the test of 0x8000 ignores them and the cast
        // below drops them.
        for (int bit = 0; bit < 8; bit++)
            value = (value & 0x8000) ? (value << 1) ^ 0x1021 : value << 1;
        table[i] = static_cast<uint16_t>(value);
    }
    return table;
}

constexpr std::array<uint16_t, 256> kCrc16Table = MakeCrc16Table();

// Values that bytes from 0x80 up take in place of the CCITT table. They are
// what stored checksums were made with, so they stay as they are.
constexpr std::array<uint16_t, 256> MakeHighByteTable()
{
    std::array<uint16_t, 256> table{};
    // Entries not set here stay 0, so such a k adds nothing to the shifted register.
    for (int k = 14; k <= 18; k++)
        table[k] = 0x0101;
    table[22] = 0x0100;
    table[23] = table[24] = 0x0101;
    table[25] = 0x0001;
    table[38] = 0x0100;
    table[39] = table[40] = 0x0101;
    table[41] = 0x0001;
    table[118] = 0x3130;
    table[119] = 0x3332;
    table[120] = 0x3534;
    table[121] = 0x3736;
    table[122] = 0x3938;
    table[123] = 0x4241;
    table[124] = 0x4443;
    table[125] = 0x4645;
    for (int k = 128; k <= 151; k++)
        table[k] = 0xFFFF;
    table[152] = 0x0100;
    table[153] = 0x0302;
    table[154] = 0x0504;
    table[155] = 0x0706;
    table[156] = 0x0908;
    table[157] = table[158] = table[159] = 0xFFFF;
    table[160] = 0x0AFF;
    table[161] = 0x0C0B;
    table[162] = 0x0E0D;
    table[163] = 0xFF0F;
    for (int k = 164; k <= 255; k++)
        table[k] = 0xFFFF;
    return table;
}

constexpr std::array<uint16_t, 256> kCrc16HighTable = MakeHighByteTable();

static_assert(kCrc16Table[1] == 0x1021);

}  // namespace

uint32_t Crc16(int32_t length, const void* data)
{
    if (!data || length <= 0)
        return 0;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    uint32_t h = 0;
    for (int32_t i = 0; i < length; i++) {
        unsigned char b = p[i];
        unsigned k = (b ^ (h >> 8)) & 0xFF;
        // The byte picks the table, but k, which mixes in bits 8 to 15 of h, picks the entry. Bits
        // from 16 up stay in h without affecting later entries: byte 01 gives 0x1021, then byte 00
        // gives k = 0x10 and 0x102100 ^ 0x1231 = 0x103331.
        h = (h << 8) ^ (b < 0x80 ? kCrc16Table[k] : kCrc16HighTable[k]);
    }
    return h;
}

uint32_t Crc32(int32_t length, const void* data)
{
    if (!data || length <= 0)
        return 0;
    // zlib inverts the register on entry and on exit; starting it from all
    // ones and inverting its result gives the plain register from 0.
    return ~static_cast<uint32_t>(crc32(0xFFFFFFFFUL, static_cast<const Bytef*>(data), static_cast<uInt>(length)));
}

uint32_t HashString(const char* text, int caseSensitive, uint32_t modulus)
{
    if (!text || !*text || modulus == 0)
        return 0;
    uint32_t h = 0;
    for (const char* p = text; *p; p++) {
        char c = caseSensitive ? *p : AsciiToLower(*p);
        // Going through signed char gives the same hash whether plain char is signed or not: byte
        // 0xE9 adds -23, modulo 2^32.
        h = h * 131 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    }
    return (h + 1) % modulus;
}
