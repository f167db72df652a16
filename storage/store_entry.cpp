/*
 * Translates an entry between its fields in memory and the byte layout of its kind. For writing,
 * PayloadSize gives the buffer size and Encode then fills exactly that many bytes, so both must
 * cut names alike and follow one layout. For reading, StoredPayload finds the whole size from the
 * fixed part alone, and Decode calls it before it touches a field. The bytes do not carry the
 * kind, so an entry must be constructed with the right one before Decode.
 */
#include "storage/store_entry.h"

#include "storage/file_io.h"
#include "storage/storage_result.h"

#include <cstring>

namespace {

constexpr int32_t kBlobFixed = 24;
constexpr int32_t kNamedFixed = 21;
constexpr size_t kMaxName = 255;
constexpr size_t kMaxMessageName = 254;
// Value, name length, the longest name, time, data length.
constexpr int32_t kMessageFixed = 8 + 1 + static_cast<int32_t>(kMaxMessageName) + 4 + 4;

// Caps the name at 254 bytes: 253 gives 253, 254 gives 254 and 300 gives 254. PayloadSize and
// Encode both use it, so the announced size and the bytes copied agree.
int32_t MessageNameLength(const std::string& name)
{
    return static_cast<int32_t>(name.size() > kMaxMessageName - 1 ? kMaxMessageName : name.size());
}

}  // namespace

int32_t CStoreEntry::FixedPayload(EntryKind kind)
{
    switch (kind) {
    case EntryKind::kValue:
        return 8;
    case EntryKind::kBlob:
        return kBlobFixed;
    case EntryKind::kNamed:
        return kNamedFixed;
    case EntryKind::kMessage:
        return kMessageFixed;
    }
    return 8;
}

int32_t CStoreEntry::PayloadSize() const
{
    switch (kind) {
    case EntryKind::kValue:
        return 8;
    case EntryKind::kBlob:
        return kBlobFixed + static_cast<int32_t>(data.size());
    case EntryKind::kNamed:
        return kNamedFixed + static_cast<int32_t>(data.size() > kMaxName ? kMaxName : data.size());
    case EntryKind::kMessage:
        // 17 is the value (8), the name length (1), the third value (4) and the data length (4); a
        // 5-byte name with 100 data bytes takes 122.
        return 17 + MessageNameLength(name) + static_cast<int32_t>(data.size());
    }
    return 8;
}

void CStoreEntry::Encode(uint8_t* out) const
{
    switch (kind) {
    case EntryKind::kValue:
        PutLE64(out, value);
        break;
    case EntryKind::kBlob:
        PutLE64(out, value);
        PutLE64(out + 8, second);
        PutLE32(out + 16, third);
        PutLE32(out + 20, static_cast<uint32_t>(data.size()));
        std::memcpy(out + kBlobFixed, data.data(), data.size());
        break;
    case EntryKind::kNamed: {
        size_t length = data.size() > kMaxName ? kMaxName : data.size();
        PutLE64(out, next);
        PutLE64(out + 8, value);
        PutLE32(out + 16, third);
        out[20] = static_cast<uint8_t>(length);
        std::memcpy(out + kNamedFixed, data.data(), length);
        break;
    }
    case EntryKind::kMessage: {
        int32_t length = MessageNameLength(name);
        PutLE64(out, value);
        out[8] = static_cast<uint8_t>(length);
        std::memcpy(out + 9, name.data(), static_cast<size_t>(length));
        PutLE32(out + 9 + length, third);
        PutLE32(out + 13 + length, static_cast<uint32_t>(data.size()));
        std::memcpy(out + 17 + length, data.data(), data.size());
        break;
    }
    }
}

int32_t CStoreEntry::StoredPayload(EntryKind kind, const uint8_t* at, int32_t available)
{
    switch (kind) {
    case EntryKind::kValue:
        return available >= 8 ? 8 : kEntryIncomplete;
    case EntryKind::kBlob: {
        if (available < kBlobFixed)
            return kEntryIncomplete;
        uint32_t length = GetLE32(at + 20);
        // The length is compared while still unsigned, so a damaged one cannot turn negative in
        // the cast, and the sum stays within int32_t.
        return length > kMaxBlob ? kEntryIncomplete : kBlobFixed + static_cast<int32_t>(length);
    }
    case EntryKind::kNamed:
        return available >= kNamedFixed ? kNamedFixed + at[20] : kEntryIncomplete;
    case EntryKind::kMessage: {
        // The test for 9 bytes must come first, as at[8] is readable only from there on. With a
        // 5-byte name 22 bytes are needed, since the data length lies at offsets 18 to 21.
        if (available < 9 || available < 17 + at[8])
            return kEntryIncomplete;
        uint32_t length = GetLE32(at + 13 + at[8]);
        return length > kMaxBlob ? kEntryIncomplete : 17 + at[8] + static_cast<int32_t>(length);
    }
    }
    return kEntryIncomplete;
}

bool CStoreEntry::Decode(const uint8_t* at, int32_t available)
{
    int32_t payload = StoredPayload(kind, at, available);
    // A size above available means that the fixed part is whole but the variable part is cut
    // short. Returning here leaves the fields as they were.
    if (payload < 0 || payload > available)
        return false;
    switch (kind) {
    case EntryKind::kValue:
        value = GetLE64(at);
        break;
    case EntryKind::kBlob:
        value = GetLE64(at);
        second = GetLE64(at + 8);
        third = GetLE32(at + 16);
        data.assign(reinterpret_cast<const char*>(at + kBlobFixed), static_cast<size_t>(payload - kBlobFixed));
        break;
    case EntryKind::kNamed:
        next = GetLE64(at);
        value = GetLE64(at + 8);
        third = GetLE32(at + 16);
        data.assign(reinterpret_cast<const char*>(at + kNamedFixed), static_cast<size_t>(payload - kNamedFixed));
        break;
    case EntryKind::kMessage: {
        int32_t length = at[8];
        value = GetLE64(at);
        name.assign(reinterpret_cast<const char*>(at + 9), static_cast<size_t>(length));
        third = GetLE32(at + 9 + length);
        data.assign(reinterpret_cast<const char*>(at + 17 + length), static_cast<size_t>(payload - 17 - length));
        break;
    }
    }
    return true;
}
