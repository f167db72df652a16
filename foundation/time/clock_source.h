// Where time-keeping code reads "now" (seconds since 1970). Holders of a
// ClockSource call it instead of time() so that tests can drive the clock.
#pragma once

#include <ctime>

using ClockSource = time_t (*)();

inline time_t SystemSeconds()
{
    return std::time(nullptr);
}
