// The layout of a spool batch (spool/<seq>.batch): records, each
//   magic "OSR1" | index u8 | 0 u8 | name length u16 | length u64 |
//   name | bytes | CRC-32C u32 of (index byte, name, bytes)
// then a trailer
//   magic "OSRT" | record count u32 | CRC-32C u32 of the records' CRCs | 0 u32.
// Integers are little-endian.
#pragma once

#include <cstdint>

inline constexpr uint32_t kSpoolRecordMagic = 0x3152534Fu;   // "OSR1"
inline constexpr uint32_t kSpoolTrailerMagic = 0x5452534Fu;  // "OSRT"
inline constexpr int32_t kSpoolRecordHeader = 16;
inline constexpr int32_t kSpoolTrailerSize = 16;
inline constexpr int32_t kSpoolMaxName = 255;
