// Runs a piece of a test on a thread of its own, for what must be seen from
// a second thread (thread-local state, locks held by the test's thread), or
// on several threads at once (a benchmark's clients).
#pragma once

#include "platform/thread.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

// Runs work on a new thread and returns once that thread has ended.
inline void RunOnOtherThread(const std::function<void()>& work)
{
    CThread other("Other");
    other.StartBody([&work](std::stop_token) { work(); });
    other.Join();
}

// Runs work(0) … work(count - 1), each on a new thread of the given name,
// and returns once all have ended: false when a thread could not be started
// (its work is not done; the others are still waited for).
inline bool RunOnThreads(int count, const char* name, const std::function<void(int)>& work)
{
    std::vector<std::unique_ptr<CThread>> threads;
    bool started = true;
    for (int i = 0; i < count; ++i) {
        threads.push_back(std::make_unique<CThread>(name));
        started = threads.back()->StartBody([&work, i](std::stop_token) { work(i); }) == 1 && started;
    }
    for (const std::unique_ptr<CThread>& thread : threads)
        thread->Join();
    return started;
}
