// A send source that sends nothing and turns ready once a batch of the sync
// pool is through: a session waiting for its message to reach the disk sits
// out the loop's passes without holding the loop, and the loop wakes the
// moment the batch ends (CSendSource's wake event).
#pragma once

#include "net/send_buffer.h"
#include "storage/file_sync_pool.h"

#include <atomic>
#include <memory>
#include <mutex>

class CSyncWait : public CSendSource {
public:
    // What the batch came to, kept by the waiting session after the wait
    // itself has gone with its send buffer.
    class COutcome {
    public:
        bool Done() const { return done.load(); }
        bool Synced() const { return synced.load(); }

    private:
        friend class CSyncWait;
        std::atomic<bool> done{false};
        std::atomic<bool> synced{false};
        std::mutex lock;
        CSyncWait* waiting = nullptr;  // guarded by lock; null once the wait is gone
    };

    CSyncWait();
    ~CSyncWait() override;
    CSyncWait(const CSyncWait&) = delete;
    CSyncWait& operator=(const CSyncWait&) = delete;

    // What the pool calls at the batch's end (on its own thread); safe to
    // call after the wait is gone.
    CFileSyncPool::BatchDone Done();
    std::shared_ptr<const COutcome> Outcome() const { return outcome; }

    int Fill(CStr&) override { return 0; }
    int IsReady() override { return outcome->Done() ? 1 : 0; }

private:
    std::shared_ptr<COutcome> outcome;
};
