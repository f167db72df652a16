#include "platform/thread.h"

#include "platform/com_scope.h"
#include "platform/crash_handler.h"
#include "platform/single_lock.h"

#include <chrono>
#include <cstring>
#include <new>
#include <unistd.h>

namespace {

constexpr int32_t kLoopSleepMs = 10;  // after every step
constexpr int32_t kShortWaitMs = 50;  // Wait's result is 0 for pauses up to this
constexpr size_t kMaxThreadName = 15;   // the system keeps 15 characters

}  // namespace

CThread::CThread(const char* threadName)
    : dataLock(new (std::nothrow) CCriticalSection), name(threadName ? threadName : ""), hasName(threadName != nullptr)
{
}

CThread::~CThread()
{
    Stop();
    std::lock_guard<std::mutex> guard(joinLock);
    // Stopped from its own thread: joining itself would never return, so
    // the thread cleans up alone.
    if (hasHandle)
        pthread_detach(handle);
    hasHandle = false;
    started = 0;
}

int CThread::Start(void* startData, int32_t initialDelayMs)
{
    if (started)
        return 0;
    if (initialDelayMs != 0)
        initialDelay = initialDelayMs;
    data = startData;
    return Create();
}

int CThread::StartBody(Body run)
{
    if (started)
        return 0;
    body = std::move(run);
    return Create();
}

int CThread::Create()
{
    SetFinished(0);
    // A stop asked for before the start does not carry over.
    stopSource = std::stop_source();
    started = 1;

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        SetFinished(1);
        return 0;
    }
    std::lock_guard<std::mutex> guard(joinLock);
    int created = pthread_attr_setstacksize(&attributes, static_cast<size_t>(stackSize)) == 0 &&
                  pthread_create(&handle, &attributes, Entry, this) == 0;
    pthread_attr_destroy(&attributes);
    if (!created) {
        // Nothing will ever run to mark the end, so Stop must not wait for it.
        SetFinished(1);
        return 0;
    }
    hasHandle = true;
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
    if (thread->hasName) {
        char shortName[kMaxThreadName + 1];
        std::strncpy(shortName, thread->name.c_str(), kMaxThreadName);
        shortName[kMaxThreadName] = 0;
        pthread_setname_np(pthread_self(), shortName);
    }
    CComScope com(0);
    if (thread->body)
        thread->body(thread->stopSource.get_token());
    else
        thread->Run();
    thread->SetFinished(1);
    return nullptr;
}

void CThread::Run()
{
    if (!Init())
        return;
    Pause(initialDelay);
    for (int result = 1; result && !IsStopRequested();) {
        result = StepOnce();
        Pause(kLoopSleepMs);
    }
}

int CThread::StepOnce()
{
    int result;
    {
        CSingleLock lock(&stepLock, 1);
        result = Step();
    }
    Pause(stepInterval);
    return result;
}

int CThread::Stop()
{
    RequestStop();
    return Join();
}

int CThread::Join()
{
    if (OnOwnThread())
        return 0;
    std::lock_guard<std::mutex> guard(joinLock);
    if (hasHandle) {
        pthread_join(handle, nullptr);
        hasHandle = false;
    }
    return 1;
}

int CThread::RequestStop()
{
    {
        // Under the pause lock, so that a pause that has just found no stop
        // is already waiting when the notice comes.
        std::lock_guard<std::mutex> guard(pauseLock);
        stopSource.request_stop();
    }
    paused.notify_all();
    return 0;
}

int CThread::IsStopRequested()
{
    return stopSource.stop_requested() ? 1 : 0;
}

int CThread::IsFinished()
{
    CSingleLock lock(&stepLock, 1);
    return finished;
}

int CThread::Wait(int32_t ms)
{
    int stopped = Pause(ms);
    return ms > kShortWaitMs ? stopped : 0;
}

int CThread::Pause(int32_t ms)
{
    if (ms > 0) {
        std::unique_lock<std::mutex> guard(pauseLock);
        paused.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stopSource.stop_requested(); });
    }
    return stopSource.stop_requested() ? 1 : 0;
}

void CThread::SetFinished(int flag)
{
    CSingleLock lock(&stepLock, 1);
    finished = flag;
}

bool CThread::OnOwnThread() const
{
    return GetThreadId() == static_cast<uint32_t>(gettid());
}
