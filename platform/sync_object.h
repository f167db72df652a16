// The lock interface shared by critical sections and shared mutexes, so that
// a scoped lock or a lock holder can take either.
#pragma once

#include <cstdint>

// Time-out that waits without limit.
constexpr int32_t kWaitForever = -1;

class CSyncObject {
public:
    CSyncObject() = default;
    CSyncObject(const CSyncObject&) = delete;
    CSyncObject& operator=(const CSyncObject&) = delete;
    virtual ~CSyncObject() = default;

    // Takes the lock for the calling thread, waiting up to timeoutMs
    // (0 = only try, kWaitForever = no limit); 1 when taken, else 0.
    // A thread that holds the lock may take it again.
    virtual int Lock(int32_t timeoutMs = kWaitForever) = 0;
    // Releases one taking by the calling thread; 1 when released, else 0.
    virtual int Unlock() = 0;
};
