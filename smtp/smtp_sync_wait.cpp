/*
 * Links a waiting session to the pool's thread through a shared outcome that survives the wait.
 */
#include "smtp/smtp_sync_wait.h"

CSyncWait::CSyncWait() : outcome(std::make_shared<COutcome>())
{
    outcome->waiting = this;
}

CSyncWait::~CSyncWait()
{
    std::lock_guard<std::mutex> hold(outcome->lock);
    outcome->waiting = nullptr;
}

CFileSyncPool::BatchDone CSyncWait::Done()
{
    return [shared = outcome](bool synced) {
        // Stored before done, so whoever sees done also sees the batch's result.
        shared->synced = synced;
        shared->done = true;
        std::lock_guard<std::mutex> hold(shared->lock);
        if (shared->waiting)
            shared->waiting->NotifyReady();
    };
}
