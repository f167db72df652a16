// The query port's worker and timer threads.
#include "archivestore/query_workers.h"

#include "archivestore/pending_answer.h"

#include <pthread.h>

CQueryWorkers::~CQueryWorkers()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    wake.notify_all();
    timerWake.notify_all();
    for (std::thread& thread : threads)
        thread.join();
    if (timer.joinable())
        timer.join();
}

void CQueryWorkers::Start(const std::string& where, int count, std::chrono::milliseconds timeLimit)
{
    path = where;
    limit = timeLimit;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([this] { Work(); });
    timer = std::thread([this] { Time(); });
}

void CQueryWorkers::Submit(Job job)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        jobs.push_back(std::move(job));
    }
    wake.notify_one();
}

void CQueryWorkers::CompleteLater(std::shared_ptr<CPendingAnswer> answer, std::string response,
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
    if (misses.size() > 10000)
        misses.clear();
    Misses& entry = misses[peer];
    if (now - entry.window > std::chrono::minutes(1)) {
        entry.window = now;
        entry.count = 0;
    }
    return ++entry.count > kMissAllowance ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(0);
}

void CQueryWorkers::Work()
{
    pthread_setname_np(pthread_self(), "Query");
    CArchiveIndexReader reader;
    reader.SetTimeLimit(limit);
    reader.ShareTotals(&totals);
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> guard(lock);
            wake.wait(guard, [this] { return stopping || !jobs.empty(); });
            if (jobs.empty())
                return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        if (!reader.IsOpen() && reader.Open(path) == kStoreOk)
            totals.Open(path);
        job(reader.IsOpen() ? &reader : nullptr);
    }
}

void CQueryWorkers::Time()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        if (later.empty()) {
            if (stopping)
                return;
            timerWake.wait(guard);
            continue;
        }
        auto due = later.begin()->first;
        if (!stopping && std::chrono::steady_clock::now() < due) {
            timerWake.wait_until(guard, due);
            continue;
        }
        auto entry = std::move(later.begin()->second);
        later.erase(later.begin());
        guard.unlock();
        entry.first->Complete(std::move(entry.second));
        guard.lock();
    }
}
