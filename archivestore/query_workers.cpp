// The query port's worker and timer threads.
#include "archivestore/query_workers.h"

#include "archivestore/pending_answer.h"

#include <algorithm>


// Runs submitted jobs on a set of worker threads and sends slowed answers from a timer thread,
// with one mutex guarding the queue, the idle list, the delayed answers and the miss counts.
// Submit queues a job and wakes at most one idle worker; Work takes jobs in order and runs them
// outside the lock. CompleteLater files an answer under its due time, and Time completes it then,
// or at once when stopping.
CQueryWorkers::~CQueryWorkers()
{
    for (std::unique_ptr<CThread>& thread : threads)
        thread->RequestStop();
    for (std::unique_ptr<CThread>& thread : threads)
        thread->Stop();
    // Last: the jobs in hand may still have delayed an answer.
    timer.Stop();
}

void CQueryWorkers::Start(const std::string& where, int count, std::chrono::milliseconds timeLimit)
{
    // Set before any thread starts, because the workers read path and limit without the lock.
    path = where;
    limit = timeLimit;
    for (int i = 0; i < count; ++i) {
        threads.push_back(std::make_unique<CThread>("Query"));
        threads.back()->StartBody([this](std::stop_token stop) { Work(stop); });
    }
    timer.StartBody([this](std::stop_token stop) { Time(stop); });
}

void CQueryWorkers::Submit(Job job)
{
    std::lock_guard<std::mutex> guard(lock);
    jobs.push_back({std::move(job), std::chrono::steady_clock::now()});
    // With no worker asleep, the next to finish its job takes this one.
    if (sleepers.empty())
        return;
    Sleeper* next = sleepers.back();
    sleepers.pop_back();
    // The flag is set and the notice given under the lock: the Sleeper lives on the worker's stack
    // and must not go away in between.
    next->woken = true;
    next->wake.notify_one();
}

void CQueryWorkers::CompleteLater(std::shared_ptr<CPendingAnswer> answer, CStr response,
                                  std::chrono::milliseconds delay)
{
    if (delay.count() <= 0) {
        answer->Complete(std::move(response));
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        later.emplace(std::chrono::steady_clock::now() + delay, std::make_pair(std::move(answer), std::move(response)));
    }
    timerWake.notify_all();
}

std::chrono::milliseconds CQueryWorkers::CountMiss(const std::string& peer)
{
    auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(lock);
    // Bounds the map by forgetting all peers at once, which also gives each a fresh allowance.
    if (misses.size() > 10000)
        misses.clear();
    Misses& entry = misses[peer];
    // The window is fixed, starting at a peer's first miss and not sliding: misses 1 to 20 get no
    // delay, the 21st and later ones a second, until a miss more than a minute after the start
    // opens a new window.
    if (now - entry.window > std::chrono::minutes(1)) {
        entry.window = now;
        entry.count = 0;
    }
    return ++entry.count > kMissAllowance ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(0);
}

void CQueryWorkers::Work(std::stop_token stop)
{
    CArchiveIndexReader reader;
    reader.ShareTotals(&totals);
    Sleeper self;
    for (;;) {
        Submitted job;
        {
            std::unique_lock<std::mutex> guard(lock);
            // A stop is looked at only when the queue is empty, so jobs already queued still run.
            // A woken worker may also find its job taken by a busy one, and then goes idle again.
            while (jobs.empty()) {
                if (stop.stop_requested())
                    return;
                self.woken = false;
                sleepers.push_back(&self);
                self.wake.wait(guard, stop, [&self] { return self.woken; });
                // Submit removes the sleepers it wakes; one that a stop woke must take itself out,
                // or the list would keep a pointer to a dead stack object.
                if (!self.woken)
                    std::erase(sleepers, &self);
            }
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        // A failed open is tried again at the next job. The totals are shared, so once their probe
        // is open, the calls of further workers change nothing.
        if (!reader.IsOpen() && reader.Open(path) == kStoreOk)
            totals.Open(path);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - job.at);
        // With a limit of 10000 ms, a job that waited 3000 has 7000 left, and one that waited
        // 12000 has 0, never a negative limit.
        reader.SetTimeLimit(std::max(limit - waited, std::chrono::milliseconds(0)));
        job.job(reader.IsOpen() ? &reader : nullptr);
    }
}

void CQueryWorkers::Time(std::stop_token stop)
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        if (later.empty()) {
            if (stop.stop_requested())
                return;
            timerWake.wait(guard, stop, [this] { return !later.empty(); });
            continue;
        }
        auto due = later.begin()->first;
        if (!stop.stop_requested() && std::chrono::steady_clock::now() < due) {
            // Woken early by an answer due sooner.
            timerWake.wait_until(guard, stop, due, [this, due] { return later.begin()->first < due; });
            continue;
        }
        auto entry = std::move(later.begin()->second);
        later.erase(later.begin());
        // Completed without the lock, so that a slow answer holds up neither Submit nor the
        // workers.
        guard.unlock();
        entry.first->Complete(std::move(entry.second));
        guard.lock();
    }
}
