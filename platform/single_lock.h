// Scoped lock over a CSyncObject: whatever it holds is released when it goes
// out of scope, so every way out of a critical region releases the lock.
#pragma once

#include "platform/sync_object.h"

class CSingleLock {
public:
    // With lockNow set, waits without limit for the lock.
    CSingleLock(CSyncObject* object, int lockNow);
    CSingleLock(const CSingleLock&) = delete;
    CSingleLock& operator=(const CSingleLock&) = delete;
    ~CSingleLock();

    // 1 when the lock is held afterwards; a lock already held by this
    // object is not taken a second time. A null object is never locked.
    int Lock(int32_t timeoutMs = kWaitForever);
    // Releases the lock when this object holds it; a second call does nothing.
    int Unlock();
    int IsLocked() const { return locked; }

private:
    CSyncObject* object;
    int locked = 0;
};
