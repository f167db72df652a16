// A named lock shared with other processes: an flock on the lock file
// "<name>.lock" in a folder (by default "data" below the working folder).
// The system drops the lock when its process ends, however it ends.
//
// Ownership belongs to a thread and is re-entrant, and every CSharedMutex of
// the same file in one process shares it, so a second object of the same name
// does not block the thread that already holds the lock. The lock file is
// opened close-on-exec, so programs started from here do not keep the lock.
// A child forked without exec shares the parent's lock and must not use it.
#pragma once

#include "platform/sync_object.h"

struct SharedLockFile;

class CSharedMutex : public CSyncObject {
public:
    // Opens the lock file, creating it and a missing folder; with
    // initiallyOwned the calling thread takes the lock when it is free.
    // A name that is empty, "." or "..", or holds a slash or backslash,
    // gives no lock at all.
    CSharedMutex(int initiallyOwned, const char* name, const char* folder = nullptr);
    ~CSharedMutex() override;

    // 0 (never taken) when the lock file could not be opened: callers read
    // that as held by another process.
    int Lock(int32_t timeoutMs = kWaitForever) override;
    int Unlock() override;
    // 1 when the lock file is open.
    int IsCreated() const { return shared != nullptr; }

private:
    // Shared by every mutex on the same file through the registry; the last
    // one to go deletes it.
    SharedLockFile* shared = nullptr;
};
