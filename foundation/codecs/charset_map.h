// The maps through which text in a single-byte charset is converted to and
// from UCS-2, built from the built-in tables (single_byte_tables.h) on first
// use and kept for the life of the process.
#pragma once

#include <cstdint>

class CCharsetMap {
public:
    uint16_t forward[256];     // the UCS-2 value of each byte
    uint8_t reverse[65536];    // the byte of each UCS-2 value; 0 when none
    const uint16_t* table;     // the built-in table the map was built from

    // Fills both directions from table; where two bytes share a value the
    // higher byte is the one the value converts back to.
    explicit CCharsetMap(const uint16_t* table);
    CCharsetMap(const CCharsetMap&) = delete;
    CCharsetMap& operator=(const CCharsetMap&) = delete;
};

// The map of a charset index, built on first use (safe from any thread);
// null for a charset without a built-in table.
const CCharsetMap* GetCharsetMap(int32_t index);
