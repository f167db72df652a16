#include "host/run_flags.h"

#include "platform/single_lock.h"

namespace {

// Takes the flag: its value, and it is 0 afterwards.
int TakeFlag(int& flag)
{
    int value = flag;
    flag = 0;
    return value;
}

}  // namespace

CRunFlags::State CRunFlags::Read()
{
    CSingleLock hold(&lock, 1);
    return State{stopRequested, paused, stopDone};
}

void CRunFlags::SetFinished(int flag)
{
    CSingleLock hold(&lock, 1);
    finished = flag;
}

int CRunFlags::IsFinished()
{
    CSingleLock hold(&lock, 1);
    return finished;
}

int CRunFlags::IsNotStopped()
{
    CSingleLock hold(&lock, 1);
    return stopRequested ? 0 : 1;
}

void CRunFlags::SetStopRequested()
{
    CSingleLock hold(&lock, 1);
    stopRequested = 1;
}

void CRunFlags::SetStopDone()
{
    CSingleLock hold(&lock, 1);
    stopDone = 1;
}

void CRunFlags::SetPaused()
{
    CSingleLock hold(&lock, 1);
    paused = 1;
}

void CRunFlags::ClearPaused()
{
    CSingleLock hold(&lock, 1);
    paused = 0;
    pendingContinue = 0;
}

int CRunFlags::IsPaused()
{
    CSingleLock hold(&lock, 1);
    return paused;
}

void CRunFlags::SetPendingPause()
{
    CSingleLock hold(&lock, 1);
    pendingPause = 1;
}

void CRunFlags::SetPendingContinue()
{
    CSingleLock hold(&lock, 1);
    pendingContinue = 1;
}

int CRunFlags::TakePendingPause()
{
    CSingleLock hold(&lock, 1);
    return TakeFlag(pendingPause);
}

int CRunFlags::TakePendingContinue()
{
    CSingleLock hold(&lock, 1);
    return TakeFlag(pendingContinue);
}
