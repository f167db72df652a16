// Conversion through the C library's iconv, for the charsets the code
// tables (code_tables.h) do not hold: ISO-2022-JP, GBK, EUC-KR and the rest
// of what the system's iconv knows.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

// Converts length bytes of data from the charset named from to the one named
// to (names as iconv knows them, any case) into out (replaced). Bytes that
// are not valid in from are dropped, as are characters to cannot hold; a
// sequence cut off by the end is dropped. False, with out empty, when iconv
// knows either name not, or a name has other characters than letters,
// digits and "-_.:" or more than 40.
bool IconvConvert(const char* from, const char* to, const char* data, int32_t length, CBinStr& out);
