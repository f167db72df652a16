// One record of the entry store in memory: its kind's fields, its place in
// the slot files (id and slot count) and its cache state. The kinds and
// their stored fields (little-endian):
//   value: 8-byte value;
//   blob:  8-byte value, 8-byte second value, 4-byte third value, 4-byte
//          length n, n bytes;
//   named: 8-byte id of the next entry of the same name hash (0 ends the
//          chain), 8-byte value, 4-byte third value, 1-byte length n, n
//          name bytes (a longer name is cut to 255);
//   message: 8-byte value, 1-byte name length n (254 when the name is
//          longer than 253 bytes), n name bytes, 4-byte third value, 4-byte
//          length t, t data bytes.
#pragma once

#include <cstdint>
#include <string>

enum class EntryKind : int32_t { kValue = 0, kBlob = 1, kNamed = 2, kMessage = 3 };

class CStoreEntry {
public:
    // The longest blob the store reads back; a larger stored length is damage.
    static constexpr uint32_t kMaxBlob = 16 * 1024 * 1024;

    explicit CStoreEntry(EntryKind kind) : kind(kind) {}

    EntryKind kind;
    uint64_t id = 0;
    uint32_t slots = 0;
    int32_t useCount = 0;
    bool modified = true;    // a new entry is modified
    int32_t cacheCost = 0;   // bytes counted by the cache that holds it
    uint64_t next = 0;       // named: the chain
    uint64_t value = 0;
    uint64_t second = 0;     // blob
    uint32_t third = 0;      // blob and named
    std::string data;        // blob or message bytes, or name
    std::string name;        // message

    // Bytes of the stored fields.
    int32_t PayloadSize() const;
    // Writes the fields (PayloadSize bytes).
    void Encode(uint8_t* out) const;
    // Bytes of a kind's fields before its variable part (for a message: the
    // most its fields before the data can take).
    static int32_t FixedPayload(EntryKind kind);
    // Payload size of the fields at `at`, from their fixed part: kEntryIncomplete when
    // fewer than the fixed bytes are available or a length is damaged.
    static int32_t StoredPayload(EntryKind kind, const uint8_t* at, int32_t available);
    // Reads the fields; false when available is short of them.
    bool Decode(const uint8_t* at, int32_t available);
};
