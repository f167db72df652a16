// The arrival payload: index u8 | arrived u64 | ref u64 | name length u16 | name |
// blob key [32] | envelope (the rest).
#include "archivestore/pack_record.h"

#include <cstring>

// Turns an ArrivalPayload into one flat byte string and back. EncodeArrival writes its numbers
// least significant byte first, whatever the machine's own order, and DecodeArrival takes them
// from the same positions, so a change to one must be matched in the other. The envelope has no
// length of its own: it runs to the end of the bytes, so nothing can follow it.
std::string EncodeArrival(const ArrivalPayload& arrival)
{
    std::string out;
    out.push_back(static_cast<char>(arrival.index));
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((static_cast<uint64_t>(arrival.arrived) >> (8 * i)) & 0xFF));
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((static_cast<uint64_t>(arrival.ref) >> (8 * i)) & 0xFF));
    // The length field has two bytes, so a longer name is cut to 65535. The append below must use
    // this same figure, or the blob key would be looked for in the wrong place.
    size_t nameLength = std::min<size_t>(arrival.name.size(), 0xFFFF);
    out.push_back(static_cast<char>(nameLength & 0xFF));
    out.push_back(static_cast<char>(nameLength >> 8));
    out.append(arrival.name, 0, nameLength);
    out.append(reinterpret_cast<const char*>(arrival.blob.data()), arrival.blob.size());
    out += arrival.envelope;
    return out;
}

bool DecodeArrival(std::string_view bytes, ArrivalPayload& arrival)
{
    constexpr size_t kFixed = 19;
    if (bytes.size() < kFixed)
        return false;
    auto word = [&](size_t at) {
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i)
            value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
        return static_cast<int64_t>(value);
    };
    arrival.index = static_cast<uint8_t>(bytes[0]);
    arrival.arrived = word(1);
    arrival.ref = word(9);
    size_t nameLength = static_cast<uint8_t>(bytes[17]) | (static_cast<size_t>(static_cast<uint8_t>(bytes[18])) << 8);
    // A 5-byte name needs at least 19 + 5 + 32 = 56 bytes; exactly 56 give an empty envelope. When
    // this fails, index, arrived and ref have already been overwritten.
    if (bytes.size() < kFixed + nameLength + 32)
        return false;
    arrival.name.assign(bytes.substr(kFixed, nameLength));
    std::memcpy(arrival.blob.data(), bytes.data() + kFixed + nameLength, 32);
    arrival.envelope.assign(bytes.substr(kFixed + nameLength + 32));
    return true;
}
