// Pinning a benchmark's servers and its load to cores of their own, so that
// two servers compared share the same cores and the load generator takes
// none of theirs.
#pragma once

#include <sched.h>

#include <cstdlib>
#include <string>

// The processors a list such as "2-3" or "0,2,4-5" names (as taskset -c
// reads it), from the environment variable or else fallback.
inline cpu_set_t BenchCores(const char* variable, const char* fallback)
{
    const char* given = std::getenv(variable);
    std::string list = given && *given ? given : fallback;
    cpu_set_t cores;
    CPU_ZERO(&cores);
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find(',', at);
        if (end == std::string::npos)
            end = list.size();
        const std::string range = list.substr(at, end - at);
        const size_t dash = range.find('-');
        const int first = atoi(range.c_str());
        const int last = dash == std::string::npos ? first : atoi(range.c_str() + dash + 1);
        for (int core = first; core <= last && core < CPU_SETSIZE; ++core)
            CPU_SET(core, &cores);
        at = end + 1;
    }
    return cores;
}

// Moves the calling thread onto the cores that variable names (fallback
// without it); what it starts from then on (threads, processes) runs there.
inline void RunOnBenchCores(const char* variable, const char* fallback)
{
    const cpu_set_t cores = BenchCores(variable, fallback);
    sched_setaffinity(0, sizeof cores, &cores);
}
