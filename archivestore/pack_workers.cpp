// The packer's helper threads.
#include "archivestore/pack_workers.h"

#include <algorithm>
#include <sys/resource.h>
#include <unistd.h>

CPackWorkers::CPackWorkers(int threads, int nice)
{
    for (int i = 0; i < std::max(threads, 1); ++i)
        this->threads.emplace_back([this, nice] { Work(nice); });
}

CPackWorkers::~CPackWorkers()
{
    Wait();
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

void CPackWorkers::Begin(size_t pieces, Piece run)
{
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
    done.wait(guard, [this] { return !piece || finished == count; });
    piece = nullptr;
}

void CPackWorkers::Work(int nice)
{
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
    CPackCompressor compressor;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        wake.wait(guard, [this] { return stopping || (piece && next < count); });
        if (stopping)
            return;
        size_t at = next++;
        // The function stays until every piece has finished.
        const Piece* run = &piece;
        guard.unlock();
        (*run)(at, compressor);
        guard.lock();
        if (++finished == count)
            done.notify_all();
    }
}
