// Require(condition): stops the run, naming the line of the property that
// broke. Harnesses of code with a Check of its own use it alone; the others
// take the Check of fuzz_check.h, which is the same.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void RequireAt(bool condition, int line)
{
    if (!condition) {
        std::fprintf(stderr, "property at line %d failed\n", line);
        std::abort();
    }
}
#define Require(condition) RequireAt((condition), __LINE__)
