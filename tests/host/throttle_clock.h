// A clock the login throttle tests set by hand.
#pragma once

#include <ctime>

// What ThrottleClock answers; each test sets it before it counts on it.
inline time_t throttleNow = 1000000;

inline time_t ThrottleClock()
{
    return throttleNow;
}
