// The harnesses' own checks: Check(condition) stops the run, naming the
// line of the check that failed, so that a finding says which property broke.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void CheckAt(bool condition, int line)
{
    if (!condition) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}
#define Check(condition) CheckAt((condition), __LINE__)
