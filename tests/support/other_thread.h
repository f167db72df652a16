// Runs a piece of a test on a thread of its own, for what must be seen from
// a second thread (thread-local state, locks held by the test's thread).
#pragma once

#include "platform/thread.h"

#include <functional>
#include <stop_token>

// Runs work on a new thread and returns once that thread has ended.
inline void RunOnOtherThread(const std::function<void()>& work)
{
    CThread other("Other");
    other.StartBody([&work](std::stop_token) { work(); });
    other.Join();
}
