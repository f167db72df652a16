// Waiting in tests for a condition that another thread brings about,
// bounded in time.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

// Polls condition until it holds (true) or limitMs passed (false). The
// pause between polls starts at 1 ms and doubles up to pauseMs: a quick
// event is seen at once, and a long wait costs few polls (conditions often
// read a whole log or folder).
template <class Condition>
bool WaitUntil(Condition&& condition, int limitMs = 10000, int pauseMs = 25)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    const std::chrono::milliseconds longest(std::max(pauseMs, 1));
    std::chrono::milliseconds pause(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, longest);
    }
    return true;
}
