#include "platform/sleep_ms.h"

#include <cerrno>
#include <ctime>
#include <sched.h>

void SleepMs(int32_t ms)
{
    if (ms <= 0) {
        sched_yield();
        return;
    }
    timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // A signal handler may cut the sleep short; sleep the rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
