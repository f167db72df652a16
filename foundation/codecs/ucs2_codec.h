// The conversions between text in one charset and the UCS-2 pivot through
// which the code tables (code_tables.h) convert. Characters the target
// cannot hold are dropped; nothing is replaced by a substitute character.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <string>

class CCharsetMap;
class CFileTable;

// UTF-8 to UCS-2. A lead byte below 0xC0 (a stray continuation byte too) is
// its own value; 0xC0 to 0xDF starts two bytes, 0xE0 to 0xEF three, 0xF0 and
// up four, which become a UTF-16 surrogate pair (no single-byte or multibyte
// charset has a byte for either half, so there they are dropped). A lead
// byte whose continuation bytes (0x80 to 0xBF) are missing, cut off by the
// end or otherwise, is its own value and decoding goes on after it.
void Utf8ToUcs2(const unsigned char* data, int32_t length, std::u16string& out);
// UCS-2 to UTF-8: one to three bytes per value, four for a surrogate pair; a
// lone surrogate half is dropped, so the result is always well-formed.
void Ucs2ToUtf8(const std::u16string& text, CBinStr& out);

// UCS-2 bytes, little-endian, to values; a leading byte-order mark FF FE is
// skipped, and after FE FF the bytes are read big-endian. An odd last byte
// is dropped.
void Ucs2BytesToText(const unsigned char* data, int32_t length, std::u16string& out);
// Values to little-endian UCS-2 bytes, without a byte-order mark.
void Ucs2TextToBytes(const std::u16string& text, CBinStr& out);

// UTF-7 (RFC 2152) to UCS-2: '+' opens a base64 run of UTF-16 that any
// other byte ends ('-' is then absorbed); "+-" is '+'.
void Utf7ToUcs2(const unsigned char* data, int32_t length, std::u16string& out);
// UCS-2 to UTF-7: letters, digits, blanks, line ends and the usual
// punctuation direct; '+' as "+-"; everything else in base64 runs closed by '-'.
void Ucs2ToUtf7(const std::u16string& text, CBinStr& out);

// Single-byte text to UCS-2 through a charset map: each byte its forward
// value, a NUL byte nothing. With references set, "&#N;" or "&#xH;" whose
// value is an entity code (entity_code_set.h) gives that value instead.
void SingleByteToUcs2(const CCharsetMap& map, const unsigned char* data, int32_t length, bool references,
                      std::u16string& out);
// UCS-2 to single-byte text through a charset map; a value without a byte
// gives nothing. With entities set, a value with a named HTML entity is
// written as "&name;" and any other value above 127 without a byte as "&#N;".
void Ucs2ToSingleByte(const CCharsetMap& map, const std::u16string& text, bool entities, CBinStr& out);

// Multibyte text to UCS-2 through its file table: "&#N;" (up to five digits)
// or "&#xH;" (up to four hex digits) gives that value; otherwise a lead byte
// and the next byte, or a single byte, are looked up; a code without value
// gives nothing.
void MultibyteToUcs2(const CFileTable& table, int32_t charset, const unsigned char* data, int32_t length,
                     std::u16string& out);
// UCS-2 to multibyte text: each value's one or two bytes, none when the
// table has no code for it.
void Ucs2ToMultibyte(const CFileTable& table, const std::u16string& text, CBinStr& out);
