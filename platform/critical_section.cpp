/*
 * The sign of the timeout picks the wait: negative blocks until the lock is taken, zero tries
 * once, positive gives up after that many milliseconds.
 */
#include "platform/critical_section.h"

#include <chrono>

int CCriticalSection::Lock(int32_t timeoutMs)
{
    if (timeoutMs < 0) {
        mutex.lock();
        return 1;
    }
    if (timeoutMs == 0)
        return mutex.try_lock() ? 1 : 0;
    return mutex.try_lock_for(std::chrono::milliseconds(timeoutMs)) ? 1 : 0;
}

int CCriticalSection::Unlock()
{
    mutex.unlock();
    return 1;
}
