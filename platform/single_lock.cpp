/*
 * Forwards to one sync object and remembers in locked whether it was taken, so the destructor
 * releases only a lock this object took.
 */
#include "platform/single_lock.h"

CSingleLock::CSingleLock(CSyncObject* syncObject, int lockNow) : object(syncObject)
{
    if (lockNow)
        Lock();
}

CSingleLock::~CSingleLock()
{
    Unlock();
}

int CSingleLock::Lock(int32_t timeoutMs)
{
    if (!locked && object)
        locked = object->Lock(timeoutMs);
    return locked;
}

int CSingleLock::Unlock()
{
    if (!locked)
        return 0;
    locked = 0;
    return object->Unlock();
}
