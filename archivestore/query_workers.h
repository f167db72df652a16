// The query port's worker threads: each holds a read-only connection to
// the index (opened at its first job) and runs the jobs handed to it, so
// the main loop never waits on a search or a pack read; the totals of
// recent searches are shared among them. Answers that are to
// be slowed (unknown references beyond a peer's allowance) are completed by
// a timer thread, holding no worker.
#pragma once

#include "archivestore/archive_index_reader.h"
#include "archivestore/query_totals.h"
#include "foundation/text/binstr.h"
#include "platform/thread.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <stop_token>
#include <vector>

class CPendingAnswer;

class CQueryWorkers {
public:
    // A job runs on a worker with its reader, which is null when the index
    // cannot be opened.
    using Job = std::function<void(CArchiveIndexReader* reader)>;

    CQueryWorkers() = default;
    CQueryWorkers(const CQueryWorkers&) = delete;
    CQueryWorkers& operator=(const CQueryWorkers&) = delete;
    // Ends the threads after the jobs in hand; delayed answers are sent.
    ~CQueryWorkers();

    // Starts threads workers on the index at path with a time limit per
    // query. Once only.
    void Start(const std::string& path, int threads, std::chrono::milliseconds limit);
    bool Started() const { return !threads.empty(); }
    // The job's queries are limited from now, the request's arrival, as
    // the connection's wait for the answer is: a job that waited for a
    // worker has the rest of the limit (none once it is over, so that its
    // queries end as timed out at once).
    void Submit(Job job);
    // Completes answer with response once delay has passed.
    void CompleteLater(std::shared_ptr<CPendingAnswer> answer, CStr response, std::chrono::milliseconds delay);

    // Counts an unknown reference asked by peer; the delay its answer
    // gets: none within kMissAllowance a minute, then a second.
    std::chrono::milliseconds CountMiss(const std::string& peer);

    static constexpr int kMissAllowance = 20;

private:
    void Work(std::stop_token stop);
    void Time(std::stop_token stop);

    std::string path;
    std::chrono::milliseconds limit{10000};
    CQueryTotals totals;
    // A worker waiting for a job. The one that went idle last is woken
    // first: consecutive jobs run where the caches are warm, and workers
    // that stay idle are left asleep.
    struct Sleeper {
        std::condition_variable_any wake;
        bool woken = false;  // guarded by lock
    };

    std::mutex lock;
    struct Submitted {
        Job job;
        std::chrono::steady_clock::time_point at;
    };
    std::deque<Submitted> jobs;       // guarded by lock
    std::vector<Sleeper*> sleepers;   // guarded by lock; not owned, the latest last
    std::multimap<std::chrono::steady_clock::time_point,
                  std::pair<std::shared_ptr<CPendingAnswer>, CStr>> later;  // guarded by lock
    std::condition_variable_any timerWake;
    struct Misses {
        std::chrono::steady_clock::time_point window;
        int count = 0;
    };
    std::map<std::string, Misses> misses;  // guarded by lock
    std::vector<std::unique_ptr<CThread>> threads;
    CThread timer{"QueryTimer"};
};
