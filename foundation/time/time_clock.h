// The clocks that components read many times a second: the per-thread cached
// seconds clock and the millisecond clock.
#pragma once

#include "foundation/time/clock_source.h"

#include <cstdint>

// The current time from the calling thread's cache, which re-reads the clock
// on the thread's first call and then on every 32nd, so a value can lag by up
// to 31 calls. Has the ClockSource shape: pass it wherever one is taken.
time_t GetTimeCached();
// Sets the clock the cache reads (SystemSeconds unless changed) and returns
// the previous one; for tests that count or drive the reads.
ClockSource SetCachedClockReader(ClockSource reader);

// Records the base of the millisecond clock and loads the zone settings; runs
// once, on the first call of this or of GetMillisecondTime.
void InitMillisecondTimer();
// Milliseconds since 1970: the base time plus the steady clock's progress
// since, so it never steps back when the system clock is set.
int64_t GetMillisecondTime();
