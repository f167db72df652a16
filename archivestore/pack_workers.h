// The packer's helper threads: each file of a spool batch is made ready
// (prepared_file.h) on one of them, independently of the others, so that
// the packer thread only has to append the prepared records and index them
// in order; likewise the arrivals read back from the packs when the index
// is made again. One batch is prepared at a time, while the packer writes
// the one before.
#pragma once

#include "archivestore/pack_compressor.h"
#include "platform/thread.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <stop_token>
#include <vector>

// Workers preparing files: configured when above 0, else one per processor
// the calling thread may run on but the packer's own, from 1 to 8.
int PackWorkerCount(int32_t configured);

class CPackWorkers {
public:
    // Runs a piece of a batch on a worker, with the worker's compressor.
    using Piece = std::function<void(size_t, CPackCompressor&)>;

    // Starts threads workers at priority nice.
    CPackWorkers(int threads, int nice);
    CPackWorkers(const CPackWorkers&) = delete;
    CPackWorkers& operator=(const CPackWorkers&) = delete;
    // Waits for the batch in hand, then ends the threads.
    ~CPackWorkers();

    // Starts piece(i) for every i below count and returns at once (runs
    // them all first when no thread could be started);
    // whatever the pieces use must stay until Wait returns. The batch
    // before must have been waited for.
    void Begin(size_t count, Piece piece);
    // Returns once every piece of the last Begin has run.
    void Wait();

private:
    void Work(std::stop_token stop, int nice);

    std::mutex lock;
    std::condition_variable_any wake;
    std::condition_variable done;
    Piece piece;          // guarded by lock; empty when no batch is in hand
    size_t count = 0;     // guarded by lock; pieces of the batch
    size_t next = 0;      // guarded by lock; the next piece to run
    size_t finished = 0;  // guarded by lock
    std::vector<std::unique_ptr<CThread>> threads;
};
