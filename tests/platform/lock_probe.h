// Tries a synchronisation object from a second thread, for the lock tests.
#pragma once

#include "platform/single_lock.h"
#include "platform/thread.h"

#include <cstdint>

// What CSingleLock::Lock(timeoutMs) returned in a thread of its own.
inline int TryFromOtherThread(CSyncObject* object, int32_t timeoutMs)
{
    int taken = -1;
    CThread other("Other");
    other.StartBody([&](std::stop_token) {
        CSingleLock lock(object, 0);
        taken = lock.Lock(timeoutMs);
    });
    other.Join();
    return taken;
}
