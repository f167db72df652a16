/*
 * Owns one lock at a time; a replacement deletes the old one, so no thread may hold it then.
 */
#include "foundation/system/lock_holder.h"

#include "platform/critical_section.h"

#include <new>

CLockHolder::CLockHolder()
{
    CLockHolder::SetLock(nullptr);
}

CLockHolder::~CLockHolder()
{
    delete lock;
}

void CLockHolder::SetLock(CSyncObject* given)
{
    if (given && given == lock)
        return;
    delete lock;
    lock = given ? given : new (std::nothrow) CCriticalSection;
}
