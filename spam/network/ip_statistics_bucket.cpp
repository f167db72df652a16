/*
 * Keeps one bucket's records as a vector sorted by key and moves them to and from a file of
 * fixed-size records. Load has to come before Add, whose binary search relies on the file having
 * been written in key order, as Save does. The byte counts returned by Load, Add and Unload let
 * the owner keep a running memory total without asking each bucket.
 */
#include "spam/network/ip_statistics_bucket.h"

#include "foundation/files/atomic_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

constexpr uint32_t kCountLimit = 65535;

uint32_t ReadLittleEndian32(const unsigned char* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void AppendLittleEndian32(std::string& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>(value >> shift & 0xff);
}

uint16_t SaturatedCount(uint32_t count, uint32_t add)
{
    // The sum is formed in 64 bits so that a large addition cannot wrap round before it is capped.
    return static_cast<uint16_t>(std::min<uint64_t>(uint64_t{count} + add, kCountLimit));
}

}  // namespace

CIPStatisticsBucket::CIPStatisticsBucket(std::string path) : path_(std::move(path)) {}

int64_t CIPStatisticsBucket::Load()
{
    if (loaded_)
        return 0;
    // Set before the file is opened, so that a missing file counts as a loaded, empty bucket and
    // is not tried again until after an Unload.
    loaded_ = true;
    std::ifstream file(path_, std::ios::binary);
    if (!file)
        return 0;
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    records_.reserve(bytes.size() / kRecordBytes);
    // A trailing piece shorter than a record is ignored: 20 bytes give two records.
    for (size_t at = 0; at + kRecordBytes <= bytes.size(); at += kRecordBytes) {
        // Spam is the upper half of the second number and non-spam the lower: 3 spam and 5
        // non-spam are 0x00030005, stored as the bytes 05 00 03 00.
        const uint32_t counts = ReadLittleEndian32(data + at + 4);
        records_.push_back(Record{ReadLittleEndian32(data + at), static_cast<uint16_t>(counts >> 16),
                                  static_cast<uint16_t>(counts & 0xffff)});
    }
    return Bytes();
}

void CIPStatisticsBucket::Touch()
{
    usage_ = std::min(usage_ + 1, 9);
}

int64_t CIPStatisticsBucket::Add(uint32_t key, uint32_t spam, uint32_t nonSpam)
{
    const auto at = std::lower_bound(records_.begin(), records_.end(), key,
                                     [](const Record& record, uint32_t value) { return record.key < value; });
    if (at != records_.end() && at->key == key) {
        at->spam = SaturatedCount(at->spam, spam);
        at->nonSpam = SaturatedCount(at->nonSpam, nonSpam);
        return 0;
    }
    records_.insert(at, Record{key, SaturatedCount(0, spam), SaturatedCount(0, nonSpam)});
    return kRecordBytes;
}

bool CIPStatisticsBucket::Save() const
{
    // An unloaded bucket must not be written, as its empty vector would replace the counts in the
    // file.
    if (!loaded_ || records_.empty())
        return true;
    std::string bytes;
    bytes.reserve(records_.size() * kRecordBytes);
    for (const Record& record : records_) {
        AppendLittleEndian32(bytes, record.key);
        AppendLittleEndian32(bytes, uint32_t{record.spam} << 16 | record.nonSpam);
    }
    return WriteFileAtomic(path_, bytes, 0640, kAtomicSyncData);
}

int64_t CIPStatisticsBucket::Unload()
{
    const int64_t bytes = Bytes();
    // Assigning a new vector gives the memory back, where clear() would keep the allocation. The
    // usage count stays, so the trim order can still draw on it.
    records_ = std::vector<Record>();
    loaded_ = false;
    return bytes;
}
