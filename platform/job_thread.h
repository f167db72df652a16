// One named thread kept for jobs handed to it one at a time: an owner that
// would otherwise start a thread for every piece of recurring work, and join
// it, hands each piece to this one. The thread starts with the first job and
// ends with the object.
#pragma once

#include "platform/thread.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>

class CJobThread {
public:
    using Job = std::function<void()>;

    // name is what the system shows for the thread (see CThread).
    explicit CJobThread(const char* name);
    CJobThread(const CJobThread&) = delete;
    CJobThread& operator=(const CJobThread&) = delete;
    // Waits for the job in hand, then ends the thread.
    ~CJobThread();

    // Hands job to the thread and returns at once; the job begun before
    // must have been waited for. When no thread can be had, job runs here
    // and now. One caller thread at a time.
    void Begin(Job job);
    // Returns once the job last begun has run.
    void Wait();

private:
    void Work(std::stop_token stop);

    std::mutex lock;
    std::condition_variable_any wake;
    std::condition_variable done;
    Job job;               // guarded by lock
    bool pending = false;  // guarded by lock: a job begun and not yet run
    bool started = false;  // the caller's: the thread was tried
    bool running = false;  // the caller's: and it runs
    CThread thread;
};
