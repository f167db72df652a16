#include "net/lookup_pool.h"

#include "net/wake_event.h"
#include "platform/control_signals.h"

#include <algorithm>
#include <csignal>
#include <pthread.h>

namespace {

constexpr int32_t kWorkerStartDelayMs = 2;

uint64_t NewPoolId()
{
    static std::atomic<uint64_t> made{0};
    return ++made;
}

}  // namespace

CLookupPool::CLookupPool(int shards, const char* name, time_t purgeAge, int minimumTtl)
    : shardCount(std::max(shards, 1)),
      threadName(name ? name : ""),
      purgeAfter(purgeAge),
      minimumTimeToLive(minimumTtl),
      poolId(NewPoolId())
{
}

CLookupPool::~CLookupPool()
{
    StopThreads();
}

void CLookupPool::SetAnswerWake(std::shared_ptr<CWakeEvent> wake)
{
    answerWake.Set(std::move(wake));
}

void CLookupPool::SignalAnswered()
{
    answerWake.Signal();
}

void CLookupPool::StartThreads()
{
    if (started.load() || stopped.load())
        return;
    std::lock_guard<std::mutex> hold(startLock);
    if (started.load() || stopped.load())
        return;
    for (int i = 0; i < shardCount; ++i)
        shards.push_back(std::make_unique<CLookupThread>(*this, threadName.c_str()));
    // The workers inherit the mask: the control signals must reach the
    // thread that waits for them, never a worker, whenever the pool starts.
    const sigset_t control = CControlSignals::Set();
    sigset_t saved;
    pthread_sigmask(SIG_BLOCK, &control, &saved);
    for (auto& shard : shards)
        shard->Start(nullptr, kWorkerStartDelayMs);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    started.store(1);
}

void CLookupPool::StopThreads()
{
    std::lock_guard<std::mutex> hold(startLock);
    stopped.store(1);
    for (auto& shard : shards)
        shard->RequestStopNow();
    for (auto& shard : shards)
        shard->Stop();
    started.store(0);
    shards.clear();
}

CLookupThread* CLookupPool::ShardFor(std::string_view name)
{
    return ShardFor(CLookupName(name));
}

CLookupThread* CLookupPool::ShardFor(const CLookupName& name)
{
    StartThreads();
    if (!started.load())
        return nullptr;
    // Names come from outside, so the shard follows the process's keyed
    // hash: nobody can steer many slow names into one worker. The shard is
    // the hash scaled to the count (its high bits; the shard's table starts
    // from the low ones), which costs no division.
    const auto scaled = static_cast<unsigned __int128>(name.Hash()) * static_cast<uint64_t>(shardCount);
    return shards[static_cast<size_t>(scaled >> 64)].get();
}

size_t CLookupPool::GetMemorySize()
{
    std::lock_guard<std::mutex> hold(startLock);
    size_t bytes = sizeof *this + shards.size() * sizeof(void*);
    for (auto& shard : shards)
        bytes += shard->GetMemorySize();
    return bytes;
}

void CLookupPool::AnswerBatch(CLookupThread& worker, const std::vector<CLookupQuestion>& questions,
                              std::vector<CLookupOutcome>& outcomes)
{
    for (const CLookupQuestion& question : questions) {
        if (worker.IsStopRequested())
            break;
        outcomes.push_back(Answer(worker, question.kind, question.name));
    }
}
