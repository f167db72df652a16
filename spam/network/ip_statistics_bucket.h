// One bucket file of the per-IP spam counts: the sorted records of the IPv4
// addresses whose first octet and lowest bit of the second octet it holds,
// read from its file on first use and written back whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CIPStatisticsBucket {
public:
    // One address and its two counts. The key is the address's four octets
    // read as a little-endian number (first octet least significant), the
    // order the records are kept in; each count stops at 65,535.
    struct Record {
        uint32_t key;
        uint16_t spam;
        uint16_t nonSpam;
    };

    explicit CIPStatisticsBucket(std::string path);
    CIPStatisticsBucket(const CIPStatisticsBucket&) = delete;
    CIPStatisticsBucket& operator=(const CIPStatisticsBucket&) = delete;

    // Reads the file into the records when they are not loaded yet (a file
    // that is missing or unreadable gives none) and returns the bytes it
    // loaded (8 per record; 0 when it was loaded already).
    int64_t Load();
    // Raises the usage count by one, up to 9.
    void Touch();
    // Adds the counts to the record of key, inserting the record where it
    // belongs when there is none; each count saturates at 65,535. Returns
    // the bytes the records grew by (8 for a new record, else 0). The bucket
    // must be loaded.
    int64_t Add(uint32_t key, uint32_t spam, uint32_t nonSpam);
    // Writes the records as the file's whole new content when the bucket is
    // loaded and holds any; the old file stays whole when that fails. false
    // only on a failed write.
    bool Save() const;
    // Frees the records; returns the bytes freed.
    int64_t Unload();

    bool Loaded() const { return loaded_; }
    int64_t Bytes() const { return static_cast<int64_t>(records_.size()) * kRecordBytes; }
    int Usage() const { return usage_; }

    static constexpr int64_t kRecordBytes = 8;

private:
    std::string path_;
    std::vector<Record> records_;
    bool loaded_ = false;
    int usage_ = 0;
};
