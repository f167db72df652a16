// The packer's helper threads.
#include "archivestore/pack_workers.h"

#include "foundation/system/system_services.h"

#include <algorithm>
#include <sys/resource.h>
#include <unistd.h>

// Runs the pieces of one batch on a fixed set of threads that share a function, a count and two
// progress counters under one lock. Begin sets these and wakes the threads; each Work loop takes
// the next index and runs it with the lock released; the last piece to finish wakes Wait, which
// clears the function. Begin resets the counters, so a Wait must come between two batches.
int PackWorkerCount(int32_t configured)
{
    if (configured > 0)
        return configured;
    return std::clamp(AllowedProcessorCount() - 1, 1, 8);
}

CPackWorkers::CPackWorkers(int threads, int nice)
{
    for (int i = 0; i < std::max(threads, 1); ++i) {
        auto thread = std::make_unique<CThread>("PackWorker");
        // Only threads that did start are kept, so an empty list tells Begin to run the pieces
        // itself.
        if (thread->StartBody([this, nice](std::stop_token stop) { Work(stop, nice); }) == 1)
            this->threads.push_back(std::move(thread));
    }
}

CPackWorkers::~CPackWorkers()
{
    Wait();
    for (std::unique_ptr<CThread>& thread : threads)
        thread->RequestStop();
    for (std::unique_ptr<CThread>& thread : threads)
        thread->Stop();
}

void CPackWorkers::Begin(size_t pieces, Piece run)
{
    if (threads.empty()) {
        // No thread could be started: the caller's thread runs the pieces.
        CPackCompressor compressor;
        for (size_t i = 0; i < pieces; ++i)
            run(i, compressor);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        piece = std::move(run);
        count = pieces;
        next = 0;
        finished = 0;
    }
    wake.notify_all();
}

void CPackWorkers::Wait()
{
    std::unique_lock<std::mutex> guard(lock);
    // Returns at once when no batch is in hand or the batch has no pieces, so the destructor may
    // call it after an earlier Wait.
    done.wait(guard, [this] { return !piece || finished == count; });
    piece = nullptr;
}

void CPackWorkers::Work(std::stop_token stop, int nice)
{
    // On Linux a nice value belongs to a thread, so passing the thread's own id leaves the others
    // as they are.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
    CPackCompressor compressor;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        // A stop request ends this wait too, even with no piece to run.
        wake.wait(guard, stop, [this] { return piece && next < count; });
        if (stop.stop_requested())
            return;
        size_t at = next++;
        // The function stays until every piece has finished.
        const Piece* run = &piece;
        // Released so that others can take pieces meanwhile; next has moved on already, so no
        // index runs twice.
        guard.unlock();
        (*run)(at, compressor);
        guard.lock();
        if (++finished == count)
            done.notify_all();
    }
}
