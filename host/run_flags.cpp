#include "host/run_flags.h"

#include "platform/single_lock.h"

CRunFlags::State CRunFlags::Read()
{
    CSingleLock hold(&lock, 1);
    return State{stopRequested, paused, stopDone};
}

int CRunFlags::Get(const int& flag)
{
    CSingleLock hold(&lock, 1);
    return flag;
}

int CRunFlags::Exchange(int& flag, int value)
{
    CSingleLock hold(&lock, 1);
    int before = flag;
    flag = value;
    return before;
}

void CRunFlags::SetFinished(int flag)
{
    Exchange(finished, flag);
}

int CRunFlags::IsFinished()
{
    return Get(finished);
}

int CRunFlags::IsNotStopped()
{
    return Get(stopRequested) ? 0 : 1;
}

void CRunFlags::SetStopRequested()
{
    Exchange(stopRequested, 1);
}

void CRunFlags::SetStopDone()
{
    Exchange(stopDone, 1);
}

void CRunFlags::SetPaused()
{
    Exchange(paused, 1);
}

void CRunFlags::ClearPaused()
{
    CSingleLock hold(&lock, 1);
    paused = 0;
    pendingContinue = 0;
    // A pause asked for before this continue is done with too.
    pendingPause = 0;
}

int CRunFlags::IsPaused()
{
    return Get(paused);
}

void CRunFlags::SetPendingPause()
{
    // A pause while paused does nothing; kept, it would pause the service
    // again right after the next continue.
    CSingleLock hold(&lock, 1);
    if (!paused)
        pendingPause = 1;
}

void CRunFlags::SetPendingContinue()
{
    Exchange(pendingContinue, 1);
}

int CRunFlags::TakePendingPause()
{
    return Exchange(pendingPause, 0);
}

int CRunFlags::TakePendingContinue()
{
    return Exchange(pendingContinue, 0);
}
