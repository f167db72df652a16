// The code tables of the multibyte charsets (GB2312, Big5, KS_C_5601-1987,
// Shift_JIS), read from their files in the code-table folder on first use.
//
// A file has one line per code: the code, '-' and its UCS-2 value, each
// number in hexadecimal after "0x" or else in decimal; a double-byte code is
// lead byte * 256 + trail byte. scripts/gen-charset-tables writes them from
// glibc iconv.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

class CFileTable {
public:
    uint16_t forward[65536];   // code -> UCS-2 value; 0 when none
    uint16_t reverse[65536];   // UCS-2 value -> code; 0 when none

    CFileTable();
    CFileTable(const CFileTable&) = delete;
    CFileTable& operator=(const CFileTable&) = delete;

    // Reads the lines of the file at path over the tables. Lines without '-',
    // longer than 99 bytes or with a number above 0xFFFF are skipped. For
    // GB2312 and Big5 a value whose code has a trail byte outside the
    // charset's range gets no reverse entry; for Shift_JIS U+30FB always
    // converts to 0x8145. False when the file cannot be read.
    bool Load(const char* path, int32_t charset);
};

// The file name of a multibyte charset's table ("shiftjis_ucs2.tbl"); null
// for any other index.
const char* FileTableName(int32_t charset);
// The table of a multibyte charset, loaded from folder on first use and
// kept for the process; null when the folder is empty, the file cannot be
// read (tried again at the next call) or the index has no file table. Safe
// from any thread.
const CFileTable* GetFileTable(const char* folder, int32_t charset);
// Whether byte starts a double-byte character in the multibyte charset.
bool IsLeadByte(int32_t charset, unsigned char byte);
