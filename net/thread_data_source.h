// A reply body that a named worker thread produces: Begin starts the thread,
// which runs Produce once; until it has finished the source is not ready
// (more is to come), then Fill hands the result over once. A class that
// derives from it stops the thread in its own destructor (Stop), before its
// members go; this base stops it too and waits.
#pragma once

#include "foundation/text/binstr.h"
#include "net/send_buffer.h"
#include "platform/thread.h"

#include <mutex>

class CThreadDataSource : public CSendSource, public CThread {
public:
    explicit CThreadDataSource(const char* threadName);
    ~CThreadDataSource() override;

    // Starts the worker; 1 when the thread started, 0 when it had been
    // started before or could not be made.
    int Begin();

    // 1 once the worker has finished.
    int IsReady() override;
    // Before the worker finishes: 1 and buffer untouched. Afterwards as
    // GetResult, appending the result to buffer.
    int Fill(CStr& buffer) override;
    // 1 when a result was waiting and buffer took it over; else 0.
    int GetResult(CStr& buffer);

    // Runs Produce, then marks the source ready; always 0, so it runs once.
    int Step() override;

protected:
    // The worker's work, on the worker thread: appends the body to result
    // (nothing for an empty one).
    virtual void Produce(CStr& result) = 0;

private:
    CStr result_;      // written by the worker, read once done_ is set
    int done_ = 0;     // guarded by mutex_
    int started_ = 0;  // main loop thread only
    std::mutex mutex_;
};
