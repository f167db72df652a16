// A re-entrant lock for the threads of this process.
#pragma once

#include "platform/sync_object.h"

#include <mutex>

class CCriticalSection : public CSyncObject {
public:
    int Lock(int32_t timeoutMs = kWaitForever) override;
    // Must be called by the thread that took the lock.
    int Unlock() override;

private:
    std::recursive_timed_mutex mutex;
};
