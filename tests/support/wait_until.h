// Waiting in tests for a condition that another thread brings about,
// bounded in time.
#pragma once

#include <chrono>
#include <thread>

// Polls condition every pauseMs until it holds (true) or limitMs passed
// (false).
template <class Condition>
bool WaitUntil(Condition&& condition, int limitMs = 10000, int pauseMs = 2)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    return true;
}
