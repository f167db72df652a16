// One pack record's header as read back, the payload of an arrival record
// (which index, when it arrived, the name it came under, the blob it refers
// to and the envelope that came with it), and a place in the packs.
#pragma once

#include "archivestore/store_key.h"

#include <cstdint>
#include <string>
#include <string_view>

struct PackRecordInfo {
    char type = 0;
    uint8_t codec = 0;
    StoreKey key{};
    uint64_t rawLength = 0;
    uint64_t storedLength = 0;
    uint64_t offset = 0;  // of the record's header in its pack
};

// A byte position in the packs: an offset in pack number pack.
struct PackPosition {
    uint32_t pack = 0;
    uint64_t offset = 0;
};

struct ArrivalPayload {
    int index = 0;
    int64_t arrived = 0;  // seconds since 1970
    int64_t ref = 0;      // the message's reference in the index
    std::string name;
    StoreKey blob{};
    std::string envelope;
};

std::string EncodeArrival(const ArrivalPayload& arrival);
// False when bytes are too short for what they announce.
bool DecodeArrival(std::string_view bytes, ArrivalPayload& arrival);
