// Owner of one lock: a critical section of its own, or a lock given to it
// (a CSharedMutex for a store shared with other processes). Callers take it
// through a CSingleLock on GetLock().
#pragma once

class CSyncObject;

class CLockHolder {
public:
    CLockHolder();
    CLockHolder(const CLockHolder&) = delete;
    CLockHolder& operator=(const CLockHolder&) = delete;
    virtual ~CLockHolder();

    // Deletes the held lock and adopts the given one, or a new critical
    // section when lock is null. Giving the held lock again changes nothing.
    virtual void SetLock(CSyncObject* lock);
    CSyncObject* GetLock() const { return lock; }

protected:
    CSyncObject* lock = nullptr;
};
