/*
 * Spreads the counts of addresses over bucket files and holds in memory only what recent use has
 * loaded. Update turns an address into a key, picks the bucket by it, loads that bucket if needed
 * and adds the counts. The running total memoryUsed_ follows each load, insert and unload, and
 * Trim decides by it when buckets have to go.
 */
#include "spam/network/ip_statistics.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <filesystem>

CIPStatistics::CIPStatistics() = default;

CIPStatistics::~CIPStatistics()
{
    for (const auto& bucket : buckets_)
        bucket->Save();
}

bool CIPStatistics::Open(const std::string& folder, const std::string& name, int64_t limit)
{
    // Buckets do not save themselves when destroyed, so the records of an earlier Open are written
    // before the buckets are dropped.
    for (const auto& bucket : buckets_)
        bucket->Save();
    buckets_.clear();
    trimOrder_.clear();
    trimOrderSorted_ = false;
    memoryUsed_ = 0;
    limit_ = std::max(limit, kMinimumLimit);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder, error))
        return false;
    const std::string prefix = (std::filesystem::path(folder) / name).string();
    for (int number = 0; number < kBucketCount; ++number) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%x.isi", number);
        buckets_.push_back(std::make_unique<CIPStatisticsBucket>(prefix + suffix));
        trimOrder_.push_back(buckets_.back().get());
    }
    return true;
}

void CIPStatistics::Update(const char* ipText, uint32_t spam, uint32_t nonSpam)
{
    in_addr address{};
    if (buckets_.empty() || !ipText || inet_pton(AF_INET, ipText, &address) != 1)
        return;
    // s_addr holds the octets in network order: read as a little-endian
    // number, the first octet is its least significant byte.
    const auto* octets = reinterpret_cast<const unsigned char*>(&address.s_addr);
    const uint32_t key = static_cast<uint32_t>(octets[0]) | static_cast<uint32_t>(octets[1]) << 8 |
                         static_cast<uint32_t>(octets[2]) << 16 | static_cast<uint32_t>(octets[3]) << 24;
    CIPStatisticsBucket& bucket = *buckets_[key % kBucketCount];
    if (!bucket.Loaded()) {
        memoryUsed_ += bucket.Load();
        // The bucket just loaded is exempt, because Add below needs it loaded.
        Trim(&bucket);
    }
    bucket.Touch();
    const int64_t grown = bucket.Add(key, spam, nonSpam);
    if (grown) {
        memoryUsed_ += grown;
        // No bucket is exempt here: the new counts are already in the records, and Trim saves a
        // bucket before unloading it.
        Trim(nullptr);
    }
}

void CIPStatistics::Trim(const CIPStatisticsBucket* keep)
{
    if (memoryUsed_ <= limit_)
        return;
    if (!trimOrderSorted_) {
        // The sort is stable, so among buckets of equal usage the one with the highest number is
        // unloaded first.
        std::stable_sort(trimOrder_.begin(), trimOrder_.end(),
                         [](const CIPStatisticsBucket* a, const CIPStatisticsBucket* b) { return a->Usage() > b->Usage(); });
        trimOrderSorted_ = true;
    }
    // Going well below the limit keeps the next inserts from trimming again at once. A limit of
    // 3,000,000 trims to 902,848 bytes; the minimum limit trims to 0, which unloads every bucket
    // with records except keep.
    for (auto at = trimOrder_.rbegin(); at != trimOrder_.rend() && memoryUsed_ > limit_ - kMinimumLimit; ++at) {
        CIPStatisticsBucket* bucket = *at;
        if (bucket == keep || !bucket->Loaded() || bucket->Bytes() == 0)
            continue;
        bucket->Save();
        memoryUsed_ -= bucket->Unload();
    }
}
