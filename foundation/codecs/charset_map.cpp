/*
 * Builds, for one single-byte charset, a byte-to-UCS-2 array and its inverse, then keeps the
 * finished map by index for later callers.
 */
#include "foundation/codecs/charset_map.h"

#include "foundation/codecs/charset_table.h"
#include "foundation/codecs/single_byte_tables.h"

#include <memory>
#include <mutex>

CCharsetMap::CCharsetMap(const uint16_t* builtIn) : forward{}, reverse{}, table(builtIn)
{
    for (int b = 0; b < 256; ++b) {
        forward[b] = table[b];
        reverse[table[b]] = static_cast<uint8_t>(b);
    }
}

const CCharsetMap* GetCharsetMap(int32_t index)
{
    static std::once_flag built[kCharsetCount];
    static std::unique_ptr<CCharsetMap> maps[kCharsetCount];
    if (index < 0 || index >= kCharsetCount)
        return nullptr;
    const uint16_t* table = SingleByteTable(index);
    if (!table)
        return nullptr;
    // Each index has its own flag, so threads asking for one charset wait for its single build
    // without holding up other charsets.
    std::call_once(built[index], [index, table] { maps[index] = std::make_unique<CCharsetMap>(table); });
    return maps[index].get();
}
