// The spool's committed batches not yet packed, kept in memory so that the
// packer finds the next ones without listing the folder: filled from the
// folder once when the store opens, added to by the intake once a batch is
// durable, and taken from by the packer once a batch is indexed or set
// aside. Shared by those threads.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

struct SpoolBatchEntry {
    uint64_t number = 0;
    int64_t arrived = 0;  // when it was spooled, in seconds
    int64_t files = 0;    // its records, as the queue counts them
};

class CSpoolIndex {
public:
    // Forgets every batch.
    void Clear();
    void Add(const SpoolBatchEntry& batch);
    // The batch with the lowest number above after; false when there is none.
    bool Next(uint64_t after, SpoolBatchEntry& next) const;
    // Forgets the batch numbered number; nothing when it is not there.
    void Remove(uint64_t number);

private:
    mutable std::mutex lock;
    std::map<uint64_t, SpoolBatchEntry> batches;  // guarded by lock: by number
};
