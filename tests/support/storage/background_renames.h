// Moves files into a folder from a thread of its own, as another program
// would while a reader walks that folder: for tests that the reader of a
// watched folder misses no file that arrives.
#pragma once

#include <sched.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class BackgroundRenames {
public:
    // Each file to rename (first) and its new path (second), in order.
    using Moves = std::vector<std::pair<std::string, std::string>>;

    // Starts renaming at once, yielding the processor every few files so
    // that the reader's steps fall between them.
    explicit BackgroundRenames(Moves list) : moves(std::move(list)), thread([this] { Run(); }) {}

    // Whether every rename has been made.
    bool Done() const { return done; }
    // Waits for the last rename (the destructor waits too).
    void Join()
    {
        if (thread.joinable())
            thread.join();
    }

private:
    void Run()
    {
        for (size_t i = 0; i < moves.size(); ++i) {
            std::error_code error;
            std::filesystem::rename(moves[i].first, moves[i].second, error);
            if (i % 4 == 0)
                sched_yield();
        }
        done = true;
    }

    Moves moves;
    std::atomic<bool> done{false};
    std::jthread thread;  // last: it starts once the rest is made
};
