// How often the system ran a thread: the sum of its voluntary and
// involuntary context switches from /proc. An idle thread that waits on an
// event adds none; one that sleeps in short slices adds one per slice.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <unistd.h>

// The switches of the thread tid of this process so far; -1 when it is gone.
// voluntaryOnly counts only the waits the thread went into itself, not the
// preemptions a loaded machine adds while it runs.
inline int64_t ThreadSwitches(uint32_t tid, bool voluntaryOnly = false)
{
    std::ifstream status("/proc/" + std::to_string(getpid()) + "/task/" + std::to_string(tid) + "/status");
    if (!status)
        return -1;
    int64_t total = 0;
    int found = 0;
    for (std::string line; std::getline(status, line);) {
        for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
            if (line.rfind(key, 0) == 0) {
                if (voluntaryOnly && key[0] == 'n') {
                    ++found;
                    continue;
                }
                total += std::stoll(line.substr(std::string(key).size()));
                ++found;
            }
        }
    }
    return found == 2 ? total : -1;
}
