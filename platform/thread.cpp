#include "platform/thread.h"

#include "foundation/text/binstr_take.h"
#include "platform/com_scope.h"
#include "platform/crash_handler.h"
#include "platform/critical_section.h"
#include "platform/single_lock.h"
#include "platform/sleep_ms.h"

#include <climits>
#include <cstring>
#include <new>
#include <unistd.h>

namespace {

constexpr int32_t kDelaySliceMs = 100;  // initial delay checks for a stop this often
constexpr int32_t kSliceMs = 50;        // long pauses check for a stop this often
constexpr int32_t kLoopSleepMs = 10;    // after every step
constexpr size_t kMaxThreadName = 15;   // the system keeps 15 characters

}  // namespace

CThread::CThread(const char* threadName)
    : dataLock(new (std::nothrow) CCriticalSection),
      stepLock(new (std::nothrow) CCriticalSection),
      stopLock(new (std::nothrow) CCriticalSection)
{
    SetCopyOrNull(name, threadName);
}

CThread::~CThread()
{
    Stop();
    if (hasHandle) {
        // Joining itself would never return; the thread then cleans up alone.
        if (GetThreadId() == static_cast<uint32_t>(gettid()))
            pthread_detach(handle);
        else
            pthread_join(handle, nullptr);
    }
    started = 0;
}

int CThread::Start(void* startData, int32_t initialDelayMs)
{
    if (started)
        return 0;
    if (initialDelayMs != 0)
        initialDelay = initialDelayMs;
    SetFinished(0);
    data = startData;
    SetStopRequest(0);
    started = 1;

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        SetFinished(1);
        return 0;
    }
    int created = pthread_attr_setstacksize(&attributes, static_cast<size_t>(stackSize)) == 0 &&
                  pthread_create(&handle, &attributes, Entry, this) == 0;
    pthread_attr_destroy(&attributes);
    if (!created) {
        // Nothing will ever run to mark the end, so Stop must not wait for it.
        SetFinished(1);
        return 0;
    }
    hasHandle = 1;
    return 1;
}

int CThread::Init()
{
    return 1;
}

int CThread::Step()
{
    return 0;
}

void* CThread::Entry(void* self)
{
    CThread* thread = static_cast<CThread*>(self);
    thread->threadId.store(static_cast<uint32_t>(gettid()));
    // So that a stack overflow on this thread still reaches the fault handler.
    UseCrashStack();
    if (thread->name.data) {
        char shortName[kMaxThreadName + 1];
        std::strncpy(shortName, thread->name.data, kMaxThreadName);
        shortName[kMaxThreadName] = 0;
        pthread_setname_np(pthread_self(), shortName);
    }
    thread->Run();
    return nullptr;
}

void CThread::Run()
{
    CComScope com(0);
    if (Init()) {
        for (int32_t slice = 0; slice < initialDelay / kDelaySliceMs; ++slice) {
            if (IsStopRequested())
                break;
            SleepMs(kDelaySliceMs);
        }
        for (int result = 1; result && !IsStopRequested();) {
            result = StepOnce();
            SleepMs(kLoopSleepMs);
        }
    }
    SetFinished(1);
}

int CThread::StepOnce()
{
    int result;
    {
        CSingleLock lock(stepLock.get(), 1);
        result = Step();
    }
    if (stepInterval <= 2 * kSliceMs) {
        if (stepInterval > 0)
            SleepMs(stepInterval);
    } else {
        for (int32_t slice = 0; slice < stepInterval / kSliceMs; ++slice) {
            if (IsStopRequested())
                break;
            SleepMs(kSliceMs);
        }
    }
    return result;
}

int CThread::Stop()
{
    if (!stepLock)
        return 1;
    SetStopRequest(1);
    if (GetThreadId() == static_cast<uint32_t>(gettid()))
        return 0;
    while (!IsFinished())
        SleepMs(kSliceMs);
    return 1;
}

int CThread::RequestStop()
{
    if (stepLock)
        SetStopRequest(1);
    return 0;
}

int CThread::IsStopRequested()
{
    CSingleLock lock(stopLock.get(), 1);
    return stopRequested;
}

int CThread::IsFinished()
{
    CSingleLock lock(stepLock.get(), 1);
    return finished;
}

int CThread::Wait(int32_t ms)
{
    if (ms <= kSliceMs) {
        SleepMs(ms);
        return 0;
    }
    for (int32_t elapsed = 0; elapsed < ms; elapsed += kSliceMs) {
        if (IsStopRequested())
            return 1;
        SleepMs(kSliceMs);
    }
    return 0;
}

void CThread::SetStopRequest(int flag)
{
    if (!stopLock)
        return;
    CSingleLock lock(stopLock.get(), 1);
    stopRequested = flag;
}

void CThread::SetFinished(int flag)
{
    CSingleLock lock(stepLock.get(), 1);
    finished = flag;
}
