// The layout of a pack (packs/<n>.pack): records, each
//   magic "OSP1" | type u8 | codec u8 | 0 u16 | key [32] | raw length u64 |
//   stored length u64 | 0 u32 | stored bytes | CRC-32C u32 of header and stored bytes
// Types: 'B' a blob (the raw message, key = SHA-256 of it), 'E' an arrival
// (key = ArrivalKeyOf the blob key, envelope sender and recipients), 'X' an attachment record
// (key = SHA-256 of the file). Integers are little-endian. Packs are only
// appended to, sealed at their size limit and never rewritten.
#pragma once

#include <cstdint>

inline constexpr uint32_t kPackRecordMagic = 0x3150534Fu;  // "OSP1"
inline constexpr int32_t kPackRecordHeader = 60;
inline constexpr int32_t kPackRecordTrailer = 4;

enum PackRecordType : char {
    kPackBlob = 'B',
    kPackArrival = 'E',
    kPackAttachment = 'X',
};

enum PackCodec : uint8_t {
    kCodecRaw = 0,
    kCodecZstd = 1,
};
