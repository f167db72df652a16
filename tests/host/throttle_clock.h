// A clock the login throttle tests set by hand.
#pragma once

#include <atomic>
#include <ctime>

// What ThrottleClock answers; each test sets it before it counts on it. A
// server thread may read it while the test moves it on.
inline std::atomic<time_t> throttleNow{1000000};

inline time_t ThrottleClock()
{
    return throttleNow.load();
}
