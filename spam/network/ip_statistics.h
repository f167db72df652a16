// The per-IP spam counts: for every sending IPv4 address, how many of its
// messages were spam and how many were not, kept in 512 bucket files that
// are loaded on use and written back when memory grows past a limit and
// when the store is destroyed.
#pragma once

#include "spam/network/ip_statistics_bucket.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CIPStatistics {
public:
    static constexpr int kBucketCount = 512;
    // The least memory limit; a trim unloads buckets until the records
    // loaded take at most the limit less this.
    static constexpr int64_t kMinimumLimit = 2097152;

    // An empty store without buckets: Update counts nothing until Open.
    CIPStatistics();
    // Writes every loaded bucket that holds records to its file.
    ~CIPStatistics();
    CIPStatistics(const CIPStatistics&) = delete;
    CIPStatistics& operator=(const CIPStatistics&) = delete;

    // Creates folder when it is missing and makes the 512 buckets, unloaded,
    // whose files are folder/<name><bucket in lower-case hex>.isi. The memory
    // limit is the larger of limit and kMinimumLimit. false, leaving the
    // store without buckets, when the folder cannot be created.
    bool Open(const std::string& folder, const std::string& name, int64_t limit);
    // Adds spam and non-spam to the counts of the dotted-quad IPv4 address
    // ipText; each count saturates at 65,535. A null or empty text, or one
    // that is not a dotted-quad IPv4 address, counts nowhere.
    void Update(const char* ipText, uint32_t spam, uint32_t nonSpam);

    // Bytes of the records loaded in all buckets (8 per record).
    int64_t MemoryUsed() const { return memoryUsed_; }

private:
    // Unloads the least used buckets other than keep, saving each, until
    // the records loaded take at most the limit less kMinimumLimit; nothing
    // while they take at most the limit.
    void Trim(const CIPStatisticsBucket* keep);

    // In bucket-number order.
    std::vector<std::unique_ptr<CIPStatisticsBucket>> buckets_;
    // The order a trim unloads in, from the back: by usage, highest first,
    // sorted once at the first trim.
    std::vector<CIPStatisticsBucket*> trimOrder_;
    bool trimOrderSorted_ = false;
    int64_t memoryUsed_ = 0;
    int64_t limit_ = kMinimumLimit;
};
