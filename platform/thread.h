// The system's one kind of thread: a named thread owned by one object, with a
// stop token, joined when it is stopped. Every thread the program starts is
// a CThread, run in one of two ways:
// - a subclass overrides Init and Step; Start runs Init once on the new
//   thread, waits the initial delay, then calls Step in a loop (step interval
//   plus 10 ms after each) until a stop is requested or Step returns 0;
// - an owner hands StartBody a function, which runs once on the new thread
//   with the thread's stop token and ends when it returns.
// Stop requests the end through the stop token and joins the thread. Every
// pause of the thread (the initial delay, the rest after a step, Wait) is a
// wait on the stop token: an idle thread is not woken until its time is up,
// and a stop ends the pause at once. A subclass that overrides Init or Step,
// and an owner whose body uses its members, must call Stop before that part
// of the object goes away.
#pragma once

#include "platform/critical_section.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

class CThread {
public:
    // What StartBody runs; it should return soon after stop is requested.
    using Body = std::function<void(std::stop_token stop)>;

    // name (null for none) is what the system shows for the thread, cut to
    // 15 characters.
    explicit CThread(const char* name);
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;
    // Stops the thread and waits for it.
    virtual ~CThread();

    // Starts the step loop, once per object; a non-zero initialDelayMs
    // replaces the stored delay. 1 when the thread was created, else 0.
    virtual int Start(void* data, int32_t initialDelayMs);
    // Starts the thread running body in place of Init and the step loop;
    // once per object, as Start. 1 when the thread was created, else 0.
    int StartBody(Body body);
    // Runs once on the new thread before any step; 0 ends the thread.
    virtual int Init();
    // One unit of work on the thread; 0 ends the loop.
    virtual int Step();

    // Requests a stop and waits until the thread has ended, without limit.
    // Called on the thread itself it only requests the stop and returns 0;
    // otherwise 1.
    int Stop();
    // Waits until the thread has ended, without asking it to stop (a body
    // that ends by itself); as Stop, 0 on the thread itself, otherwise 1.
    int Join();
    // Sets the stop flag and returns at once.
    int RequestStop();
    int IsStopRequested();
    // Stopped by Stop and RequestStop; waits on it end when a stop is
    // requested (std::condition_variable_any).
    std::stop_token GetStopToken() const { return stopSource.get_token(); }
    // Waits while a step runs.
    int IsFinished();
    // Pause inside a step that ends at once on a stop request. For pauses
    // above 50 ms, 1 when a stop is requested (before or during the pause);
    // a shorter pause, a step's own small rest, always gives 0.
    int Wait(int32_t ms);

    // The name given at construction; null when none was given.
    const char* GetName() const { return hasName ? name.c_str() : nullptr; }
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
    int Create();
    void Run();
    int StepOnce();
    // Waits ms or until a stop is requested; 1 when a stop is requested.
    int Pause(int32_t ms);
    void SetFinished(int flag);
    bool OnOwnThread() const;

    std::atomic<uint32_t> threadId{0};
    int started = 0;
    std::string name;
    bool hasName = false;
    Body body;  // set before the thread exists; empty for the step loop
    std::stop_source stopSource;
    std::mutex pauseLock;             // the thread's own pauses, and a stop request
    std::condition_variable paused;   // notified by a stop request alone: it ends a pause early
    int finished = 1;  // guarded by stepLock
    CCriticalSection stepLock;
    std::mutex joinLock;  // one Stop joins, another waits for it
    pthread_t handle{};
    bool hasHandle = false;  // guarded by joinLock once the thread runs
};
