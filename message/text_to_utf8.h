// Decoded text of a known charset turned into valid UTF-8, for pages and
// indexes that hold UTF-8 only.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <string>
#include <string_view>

// bytes with every byte that does not belong to a well-formed UTF-8
// sequence (and every NUL) replaced by a blank.
std::string ValidUtf8(std::string_view bytes);

// The charset of this index (charset_table.h) reads every byte below 0x80
// as that ASCII character, so that ASCII text is its own UTF-8 (not so
// UCS-2, UTF-7, ISO-2022-JP, the multibyte Asian charsets).
bool AsciiCompatibleCharset(int32_t index);

// The text in charset converted to UTF-8; text of an unknown (or no)
// charset is read as ISO-8859-1, and what is still no valid UTF-8 is
// replaced. text may be changed.
std::string TextToUtf8(CStr& text, const char* charset);
