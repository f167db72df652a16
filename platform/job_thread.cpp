/*
 * Begin stores a job under the lock and wakes the thread; Work runs it and then clears pending,
 * which Wait is waiting for.
 */
#include "platform/job_thread.h"

#include <utility>

CJobThread::CJobThread(const char* name) : thread(name)
{
}

CJobThread::~CJobThread()
{
    Wait();
    thread.Stop();
}

void CJobThread::Begin(Job next)
{
    if (!started) {
        started = true;
        // Tried only once: after a failure each later job runs inside Begin, in the caller.
        running = thread.StartBody([this](std::stop_token stop) { Work(stop); }) == 1;
    }
    if (!running) {
        next();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        job = std::move(next);
        pending = true;
    }
    wake.notify_one();
}

void CJobThread::Wait()
{
    std::unique_lock<std::mutex> guard(lock);
    done.wait(guard, [this] { return !pending; });
}

void CJobThread::Work(std::stop_token stop)
{
    std::unique_lock<std::mutex> guard(lock);
    while (wake.wait(guard, stop, [this] { return pending; })) {
        Job current = std::move(job);
        job = nullptr;
        // The job runs without the lock, but pending stays true until it has finished, so Wait
        // cannot return early.
        guard.unlock();
        current();
        guard.lock();
        pending = false;
        done.notify_all();
    }
}
