// The one sleep of the system.
#pragma once

#include <cstdint>

// Suspends the calling thread for ms milliseconds; 0 or less only yields.
void SleepMs(int32_t ms);
