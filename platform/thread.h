// Worker thread base. Start runs Init once on a new thread, waits the initial
// delay, then calls Step in a loop (step interval plus 10 ms after each) until
// a stop is requested or Step returns 0. Stop asks for the end and waits for
// it. A subclass that overrides Init or Step must call Stop in its own
// destructor, before its part of the object goes away.
#pragma once

#include "foundation/text/binstr.h"
#include "platform/critical_section.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>


class CThread {
public:
    explicit CThread(const char* name);
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;
    virtual ~CThread();

    // Starts the thread, once per object; a non-zero initialDelayMs replaces
    // the stored delay. 1 when the thread was created, else 0.
    virtual int Start(void* data, int32_t initialDelayMs);
    // Runs once on the new thread before any step; 0 ends the thread.
    virtual int Init();
    // One unit of work on the thread; 0 ends the loop.
    virtual int Step();

    // Requests a stop and waits until the thread has ended, without limit.
    // Called on the thread itself it only requests the stop and returns 0;
    // otherwise 1.
    int Stop();
    // Sets the stop flag and returns at once.
    int RequestStop();
    int IsStopRequested();
    // Waits while a step runs.
    int IsFinished();
    // Pause inside a step that ends early on a stop request (checked every
    // 50 ms for pauses above 50 ms); 1 when a stop request ended it.
    int Wait(int32_t ms);

    // The name given at construction; null when none was given.
    const char* GetName() const { return name.data; }
    // System id of the running thread, 0 until it has begun.
    uint32_t GetThreadId() const { return threadId.load(); }

protected:
    int32_t initialDelay = 0;  // ms between Init and the first Step
    int32_t stepInterval = 0;  // ms after every Step
    int32_t stackSize = 2097152;
    void* data = nullptr;      // the argument given to Start
    // Not used here: subclasses guard their own fields with it.
    std::unique_ptr<CCriticalSection> dataLock;

private:
    static void* Entry(void* self);
    void Run();
    int StepOnce();
    void SetStopRequest(int flag);
    void SetFinished(int flag);

    std::atomic<uint32_t> threadId{0};
    int started = 0;
    CStr name;
    int stopRequested = 0;  // guarded by stopLock
    int finished = 1;       // guarded by stepLock
    pthread_t handle{};
    int hasHandle = 0;
    std::unique_ptr<CCriticalSection> stepLock;
    std::unique_ptr<CCriticalSection> stopLock;
};
