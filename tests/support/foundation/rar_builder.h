// RAR archives assembled byte by byte from the published layout of the
// format (stored entries only), since no program on this system creates
// them: RAR 4 and RAR 5, with entries that may continue a previous volume.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rar_builder {

struct RarFile {
    std::string name;
    std::string data;
    bool continued = false;  // the entry's data began in a previous volume
};

inline uint32_t Crc(const std::string& bytes)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

inline void Little(std::string& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// RAR 4: blocks of CRC16 (the low half of the CRC32 of the rest), type,
// flags and size, the file blocks followed by their data.
inline std::string Rar4Block(uint8_t type, uint16_t flags, const std::string& fields)
{
    std::string rest;
    rest += static_cast<char>(type);
    Little(rest, flags, 2);
    Little(rest, 7 + fields.size(), 2);
    rest += fields;
    std::string block;
    Little(block, Crc(rest) & 0xFFFF, 2);
    return block + rest;
}

inline std::string Rar4(const std::vector<RarFile>& files)
{
    std::string archive("Rar!\x1a\x07\x00", 7);
    bool volume = false;
    for (const auto& file : files)
        volume = volume || file.continued;
    archive += Rar4Block(0x73, volume ? 0x0001 : 0, std::string(6, '\0'));  // a volume: part of a set
    for (const auto& file : files) {
        std::string fields;
        Little(fields, file.data.size(), 4);  // packed size
        Little(fields, file.data.size(), 4);  // unpacked size
        fields += '\x02';                     // host: Windows
        Little(fields, Crc(file.data), 4);
        Little(fields, 0x5A8F5000, 4);        // DOS time
        fields += '\x14';                     // version 2.0 to extract
        fields += '\x30';                     // stored
        Little(fields, file.name.size(), 2);
        Little(fields, 0x20, 4);              // archive attribute
        fields += file.name;
        const uint16_t flags = 0x8000 | (file.continued ? 0x01 : 0);
        archive += Rar4Block(0x74, flags, fields) + file.data;
    }
    return archive + Rar4Block(0x7B, 0x4000, "");
}

// RAR 5: blocks of CRC32, size and fields in variable-length integers.
inline void VarInt(std::string& out, uint64_t value)
{
    do {
        char byte = static_cast<char>(value & 0x7F);
        value >>= 7;
        if (value)
            byte |= '\x80';
        out += byte;
    } while (value);
}

inline std::string Rar5Block(uint64_t type, uint64_t flags, const std::string& fields)
{
    std::string body;
    VarInt(body, type);
    VarInt(body, flags);
    body += fields;
    std::string sized;
    VarInt(sized, body.size());
    sized += body;
    std::string block;
    Little(block, Crc(sized), 4);
    return block + sized;
}

inline std::string Rar5(const std::vector<RarFile>& files)
{
    std::string archive("Rar!\x1a\x07\x01\x00", 8);
    archive += Rar5Block(1, 0, std::string(1, '\0'));  // main: no archive flags
    for (const auto& file : files) {
        std::string fields;
        VarInt(fields, file.data.size());  // data size (block flag 2)
        VarInt(fields, 0x04);              // file flags: CRC32 present
        VarInt(fields, file.data.size());  // unpacked size
        VarInt(fields, 0x20);              // attributes
        Little(fields, Crc(file.data), 4);
        VarInt(fields, 0);                 // compression: stored
        VarInt(fields, 0);                 // host: Windows
        VarInt(fields, file.name.size());
        fields += file.name;
        archive += Rar5Block(2, 0x02 | (file.continued ? 0x08 : 0), fields) + file.data;
    }
    return archive + Rar5Block(5, 0, std::string(1, '\0'));
}

}  // namespace rar_builder
