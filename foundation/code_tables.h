// The code tables of the character sets (charset_table.h): for now the
// byte-to-Unicode tables of the single-byte charsets, which the XML parser
// hands to expat for encodings it does not know itself. The charset
// conversions of the message model are built on this class.
#pragma once

#include "foundation/binstr.h"

#include <cstdint>

class CCodeTables {
public:
    CStr folder;            // where the file tables of the multibyte charsets lie
    int32_t mode = -1;      // restriction mode; -1 none
    int32_t source = -1;    // charset index converted from
    int32_t target = -2;    // charset index converted to
    int entities = 1;       // 1: characters without a byte become references

    CCodeTables(const char* folder, int32_t source);
    CCodeTables(const CCodeTables&) = delete;
    CCodeTables& operator=(const CCodeTables&) = delete;
    virtual ~CCodeTables() = default;

    // Fills map[b] with the Unicode value of each byte b of the source
    // charset and returns 1; 0 (map untouched) when the source charset has no
    // single-byte table.
    int GetExpatMap(int* map) const;
};

// The byte-to-Unicode table of a single-byte charset: 1, or 0 when the
// charset has none (UTF-8, UCS-2, UTF-7, the multibyte charsets, index 29).
// Bytes below 0x80 map to themselves; positions the code page leaves
// undefined map to the byte value unless the system assigns them a
// private-use value.
int GetSingleByteTable(int32_t charset, uint32_t* table);
