// Writes route counts on a thread of its own: the counts handed in wait in a
// queue and are committed, through a connection to the user file that only
// this thread uses, once the oldest has waited the user database's commit
// wait, so that the thread that counts never waits on the file or its sync.
#pragma once

#include "foundation/time/clock_source.h"
#include "platform/thread.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

class CUserDatabase;

// One message counted from sender to recipient (CUserRoutes::AddRoute's
// arguments).
struct RouteCount {
    bool replaceFlags = false;
    std::string sender;
    std::string recipient;
    int32_t size = 0;
    int32_t flags = 0;
};

class CRouteCounter {
public:
    // database: an open connection to the user file, used from now on by
    // the counter's thread alone. clock: where the wait is measured.
    CRouteCounter(std::unique_ptr<CUserDatabase> database, ClockSource clock);
    CRouteCounter(const CRouteCounter&) = delete;
    CRouteCounter& operator=(const CRouteCounter&) = delete;
    // Commits what is queued (trying up to kStopAttempts times while the
    // file is locked by another connection), then ends the thread.
    ~CRouteCounter();

    // Starts the thread; false when none could be had.
    bool Start();
    // Queues the count and returns at once.
    void Add(RouteCount count);
    // Route expiry in days for the routes the counts insert (see
    // CUserRoutes::SetRouteExpiry).
    void SetRouteExpiry(int32_t inboundDays, int32_t outboundDays);
    // Has the thread commit what is queued now and waits for that attempt:
    // true when it was committed (or nothing was queued).
    bool Flush();

    // Most counts one transaction writes.
    static constexpr size_t kCountsPerCommit = 500;
    static constexpr int kStopAttempts = 5;

private:
    void Work(std::stop_token stop);
    // Commits the queue in transactions of kCountsPerCommit; what a
    // transaction could not commit goes back to the queue's front and waits
    // again. guard is held on entry and return, released while writing.
    bool WriteQueued(std::unique_lock<std::mutex>& guard);

    std::unique_ptr<CUserDatabase> database;  // the thread's
    ClockSource clock;
    std::mutex lock;
    std::condition_variable_any wake;
    std::condition_variable flushed;
    // Guarded by lock:
    std::vector<RouteCount> queued;
    time_t firstQueued = 0;  // when the oldest queued count came
    int32_t inboundDays = 30;
    int32_t outboundDays = 0;
    uint64_t flushAsked = 0;
    uint64_t flushDone = 0;
    bool flushCommitted = true;
    CThread thread;
};
