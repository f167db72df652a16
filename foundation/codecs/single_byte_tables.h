// The built-in byte-to-Unicode tables of the single-byte charsets, generated
// from glibc iconv by scripts/gen-charset-tables with the system's own
// assignments laid over the published code pages.
#pragma once

#include <cstdint>

// The 256 UCS-2 values of the bytes of a charset index (charset_table.h), or
// null for a charset without a built-in table (UTF-8, UCS-2, UTF-7, the
// multibyte charsets, index 29). Bytes below 0x80 map to themselves; a
// position the code page leaves undefined maps to the byte value unless the
// system assigns it a private-use value. An ISO table is its Windows twin's
// table with the ISO part's assignments from 0xA0 up.
const uint16_t* SingleByteTable(int32_t index);
