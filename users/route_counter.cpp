/*
 * Passes route counts from the threads that add them to one writer thread, through a queue guarded
 * by a mutex. Add and Flush only change the shared state and wake Work, which decides when to
 * write and leaves the writing to WriteQueued. A flush is a numbered round, and its caller sleeps
 * until Work reports that round done, so Start has to succeed before Flush is used.
 */
#include "users/route_counter.h"

#include "users/user_database.h"
#include "users/users_result.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

CRouteCounter::CRouteCounter(std::unique_ptr<CUserDatabase> database, ClockSource clock)
    : database(std::move(database)), clock(clock), thread("route counts")
{
}

CRouteCounter::~CRouteCounter()
{
    // Work still commits after the stop request, so it has to end while the queue, the lock and
    // the database exist.
    thread.Stop();
}

bool CRouteCounter::Start()
{
    return thread.StartBody([this](std::stop_token stop) { Work(stop); }) == 1;
}

void CRouteCounter::Add(RouteCount count)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        // Only the first count of an empty queue sets the time; later ones do not push the commit
        // back.
        if (queued.empty())
            firstQueued = clock();
        queued.push_back(std::move(count));
    }
    wake.notify_one();
}

void CRouteCounter::SetRouteExpiry(int32_t inbound, int32_t outbound)
{
    std::lock_guard<std::mutex> guard(lock);
    inboundDays = inbound;
    outboundDays = outbound;
}

bool CRouteCounter::Flush()
{
    std::unique_lock<std::mutex> guard(lock);
    const uint64_t round = ++flushAsked;
    wake.notify_one();
    flushed.wait(guard, [&] { return flushDone >= round; });
    return flushCommitted;
}

bool CRouteCounter::WriteQueued(std::unique_lock<std::mutex>& guard)
{
    while (!queued.empty()) {
        // With 1200 counts queued the transactions take 500, 500 and 200.
        const size_t take = std::min(queued.size(), kCountsPerCommit);
        std::vector<RouteCount> batch(std::make_move_iterator(queued.begin()),
                                      std::make_move_iterator(queued.begin() + static_cast<std::ptrdiff_t>(take)));
        queued.erase(queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(take));
        // Copied under the lock, since SetRouteExpiry may change them during the write.
        const int32_t inbound = inboundDays, outbound = outboundDays;
        guard.unlock();
        database->Routes().SetRouteExpiry(inbound, outbound);
        const bool committed = database->Routes().CountRoutes(batch) == kUsersOk;
        guard.lock();
        if (!committed) {
            // Nothing of the batch was counted: it waits at the front for
            // the next attempt.
            queued.insert(queued.begin(), std::make_move_iterator(batch.begin()),
                          std::make_move_iterator(batch.end()));
            // The wait starts over, so Work does not retry a failing write in a tight loop.
            firstQueued = clock();
            return false;
        }
    }
    return true;
}

void CRouteCounter::Work(std::stop_token stop)
{
    std::unique_lock<std::mutex> guard(lock);
    while (!stop.stop_requested()) {
        // Read before the write: a flush asked while WriteQueued has the lock released gets a
        // higher number and a pass of its own.
        const uint64_t round = flushAsked;
        if (round > flushDone) {
            const bool committed = WriteQueued(guard);
            flushDone = round;
            flushCommitted = committed;
            flushed.notify_all();
            continue;
        }
        const time_t waited = queued.empty() ? 0 : clock() - firstQueued;
        if (!queued.empty() && waited >= CUserDatabase::kCommitWaitSeconds) {
            WriteQueued(guard);
            continue;
        }
        // Waits for the first count, or for the oldest count's time; a
        // flush asked for ends either wait.
        if (queued.empty()) {
            wake.wait(guard, stop, [this] { return !queued.empty() || flushAsked > flushDone; });
        } else {
            const auto left = std::chrono::seconds(std::max<time_t>(1, CUserDatabase::kCommitWaitSeconds - waited));
            wake.wait_for(guard, stop, left, [this] { return flushAsked > flushDone; });
        }
    }
    // The first attempt that empties the queue ends the loop.
    for (int attempt = 0; attempt < kStopAttempts && !WriteQueued(guard); ++attempt) {
    }
}
