// Tries a synchronisation object from a second thread, for the lock tests.
#pragma once

#include "platform/single_lock.h"

#include <cstdint>
#include <thread>

// What CSingleLock::Lock(timeoutMs) returned in a thread of its own.
inline int TryFromOtherThread(CSyncObject* object, int32_t timeoutMs)
{
    int taken = -1;
    std::thread other([&] {
        CSingleLock lock(object, 0);
        taken = lock.Lock(timeoutMs);
    });
    other.join();
    return taken;
}
