// The per-thread cached seconds clock and the millisecond clock.
#include "foundation/time/time_clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace {

constexpr int kCacheCalls = 32;

// Process-wide: the clock behind every cached read; tests replace it.
std::atomic<ClockSource> cachedClockReader{SystemSeconds};

// Per thread: the cache of GetTimeCached needs no lock.
thread_local uint8_t cacheCalls = 0;
// Per thread: the cache of GetTimeCached needs no lock.
thread_local time_t cachedTime = 0;

// Process-wide: the millisecond clock starts once per process.
std::once_flag millisecondBaseOnce;
// Process-wide: written once under millisecondBaseOnce, then only read.
int64_t baseMilliseconds = 0;
// Process-wide: written once under millisecondBaseOnce, then only read.
std::chrono::steady_clock::time_point baseCounter;

}  // namespace

time_t GetTimeCached()
{
    if (cacheCalls % kCacheCalls == 0)
        cachedTime = cachedClockReader.load(std::memory_order_relaxed)();
    cacheCalls++;
    return cachedTime;
}

ClockSource SetCachedClockReader(ClockSource reader)
{
    return cachedClockReader.exchange(reader ? reader : SystemSeconds);
}

void InitMillisecondTimer()
{
    std::call_once(millisecondBaseOnce, [] {
        tzset();
        baseCounter = std::chrono::steady_clock::now();
        baseMilliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    });
}

int64_t GetMillisecondTime()
{
    InitMillisecondTimer();
    auto elapsed = std::chrono::steady_clock::now() - baseCounter;
    return baseMilliseconds + std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}
