// The charset converter: every conversion between the charsets of the
// charset table (charset_table.h) runs through a CCodeTables, with UCS-2 as
// the pivot. Single-byte charsets use built-in maps (charset_map.h), the
// Chinese, Korean and Shift_JIS charsets tables read from the code-table
// folder (file_table.h), JIS and EUC-JP the Shift_JIS table and row-cell
// arithmetic (japanese_text.h), UTF-8 and UTF-7 are computed. The XML
// parser also takes expat's byte maps for unknown encodings from here.
#pragma once

#include "foundation/text/binstr.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Results of the conversions.
enum CharsetResult : int {
    kCharsetOk = 0,
    kCharsetUnsupported = -2,  // IsConversionSupported: the pair is refused
    kCharsetNoTable = -3,      // a file table the conversion needs cannot be read
    kCharsetRefused = -4,      // the conversion is not supported; nothing changed
};

class CCodeTables {
public:
    CStr folder;                       // where the file tables of the multibyte charsets lie
    std::atomic<int32_t> source{-1};   // charset index last converted from
    std::atomic<int32_t> target{-2};   // charset index last converted to
    int entities = 1;                  // 1: references in, entities out (see ConvertBuffer)

    CCodeTables(const char* folder, int32_t source, int entities = 1);
    CCodeTables(const CCodeTables&) = delete;
    CCodeTables& operator=(const CCodeTables&) = delete;
    virtual ~CCodeTables() = default;

    // Converts text in place from one charset index to another. On success
    // text holds the result; on failure (kCharsetNoTable, kCharsetRefused) it
    // is unchanged. Records both indexes as the last source and target.
    int Convert(int32_t from, int32_t to, CStr& text);
    // Convert with the source found by its Windows code page.
    int ConvertFromCodePage(int32_t codePage, int32_t to, CStr& text);
    // Converts length bytes of data into out (replaced; NUL-terminated).
    // Length 0 gives kCharsetOk and an empty out. Pairs IsConversionSupported
    // refuses, and index 29 (no conversion path), give kCharsetRefused;
    // a missing file table kCharsetNoTable; out is then empty.
    // With the entity flag set, numeric references to entity codes
    // (entity_code_set.h) in single-byte text become their characters, and
    // text converted to ISO-8859-1 gets "&name;" for characters with a named
    // HTML entity and "&#N;" for others it cannot hold.
    int ConvertBuffer(int32_t from, int32_t to, const char* data, int32_t length, CStr& out);

    // kCharsetOk when the pair may be converted, else kCharsetUnsupported:
    // the same index; to or from UTF-8 or UCS-2; within one family (Greek,
    // Hebrew, Arabic, Cyrillic, Central European, Baltic, Chinese, Japanese);
    // among ISO-8859-1, IBM850, windows-1252 and the second Central European
    // table as listed in the implementation.
    static int IsConversionSupported(int32_t from, int32_t to);
    // True for the charsets converted through a single-byte map.
    static bool IsTableCharset(int32_t index);

    // Fills map[b] with the Unicode value of each byte b of the last source
    // charset and returns 1; 0 (map untouched) when that charset has no
    // single-byte table.
    int GetExpatMap(int* map) const;
};

// The folder the multibyte code tables are read from, found at the first
// call: the first of "./codetables" in the working folder, "codetables"
// beside the executable, "../share/quarn/codetables" from the executable's
// folder and "codetables" in the installed data folder that holds a table
// file. When none does, one error notice (foundation/system/notice.h) names the
// folders searched and "" is returned: the conversions that need a file
// table then give kCharsetNoTable. No folder is ever made.
const char* CodeTableFolder();
// The first of folders that holds one of the table files; "" when none.
std::string FindCodeTableFolder(const std::vector<std::string>& folders);

// The process-wide converter for message text (CCharsetStr); it writes no
// entities and reads no references. Both read CodeTableFolder().
CCodeTables& TextCodeTables();
// The process-wide converter of the web interface; its entity flag is set.
CCodeTables& WebCodeTables();

// The byte-to-Unicode table of a single-byte charset: 1, or 0 when the
// charset has none (single_byte_tables.h).
int GetSingleByteTable(int32_t charset, uint32_t* table);
