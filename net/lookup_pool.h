// The base of the name caches that resolve on worker threads: a fixed set of
// shards (CLookupThread), each a cache of names with one worker that answers
// the pending ones. Callers never wait for the network: a name is either
// answered from its shard or queued there and reported pending, to be asked
// again later. The resolver and the host-name lookup derive from it and say
// how one name is answered.
#pragma once

#include "foundation/time/clock_source.h"
#include "net/lookup_entry.h"
#include "net/lookup_name.h"
#include "net/lookup_thread.h"
#include "net/wake_event.h"

#include <atomic>
#include <cstddef>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>


class CLookupPool {
public:
    // shardCount shards whose workers carry threadName; answered entries are
    // purged purgeAfter seconds after their expiry, and no outcome lives
    // shorter than minimumTimeToLive seconds.
    CLookupPool(int shardCount, const char* threadName, time_t purgeAfter, int minimumTimeToLive);
    CLookupPool(const CLookupPool&) = delete;
    CLookupPool& operator=(const CLookupPool&) = delete;
    // Stops the workers. A derived pool must call StopThreads in its own
    // destructor, since the workers call its Answer.
    virtual ~CLookupPool();

    // Creates the shards and starts their workers, once; later calls do
    // nothing. Safe from any thread.
    void StartThreads();
    // Asks every worker to stop, then waits for each and deletes the shards.
    // Lookups afterwards report failure.
    void StopThreads();
    int IsStarted() const { return started.load(); }

    // The shard that serves name (compared without case), starting the
    // workers on first use; null after StopThreads.
    CLookupThread* ShardFor(std::string_view name);
    // The same for a name whose key and hash are already worked out.
    CLookupThread* ShardFor(const CLookupName& name);
    int GetShardCount() const { return shardCount; }

    // Bytes held: the pool, one pointer per shard and each shard's figure.
    virtual size_t GetMemorySize();

    // Answers one name on a worker thread, outside every lock; may wait on
    // the network. A stop request on worker should cut long waits short.
    virtual CLookupOutcome Answer(CLookupThread& worker, int kind, const std::string& name) = 0;
    // Answers several names at once, for a pool with a batch size above 1:
    // outcomes[i] for questions[i]. Names past the last outcome stay
    // pending. Answers them one by one unless the pool knows better.
    virtual void AnswerBatch(CLookupThread& worker, const std::vector<CLookupQuestion>& questions,
                             std::vector<CLookupOutcome>& outcomes);

    // A number of this pool that no other pool of the process has had.
    uint64_t GetPoolId() const { return poolId; }
    // How many times an answered entry was changed in place (ChangeAnswered):
    // copies of answers taken outside the shards hold while it stays the
    // same.
    uint64_t GetChangeCount() const { return changes.load(std::memory_order_acquire); }
    // Counts a change of an answered entry; called under the entry's shard
    // lock, after the change.
    void NoteChange() { changes.fetch_add(1, std::memory_order_acq_rel); }

    // Where the shards read the time; tests drive it.
    void SetClock(ClockSource source) { clock.store(source); }
    time_t Now() const { return clock.load()(); }
    time_t GetPurgeAfter() const { return purgeAfter; }
    // Milliseconds a worker rests after each answer (1 unless set; 0 for
    // none), so that a long queue of names does not keep the processor to
    // itself. A pool whose names are answered by one quick datagram each
    // (the block lists) sets 0.
    void SetAnswerPause(int ms) { answerPause.store(ms); }
    int GetAnswerPause() const { return answerPause.load(); }
    // Names a worker answers in one step of its thread, between the
    // thread's 10 ms rests (1 unless set): a pool that must keep up with
    // thousands of names a second lets each step drain its queue.
    void SetAnswersPerStep(int count) { answersPerStep.store(count); }
    int GetAnswersPerStep() const { return answersPerStep.load(); }
    // Pending names a worker takes together for one AnswerBatch (1 unless
    // set), so that their queries are out at the same time.
    void SetBatchSize(int count) { batchSize.store(count); }
    int GetBatchSize() const { return batchSize.load(); }
    int GetMinimumTimeToLive() const { return minimumTimeToLive; }

    // The wake-up a worker signals each time it has recorded answers, so
    // that a loop waiting on it asks again at once (null: none). Safe from
    // any thread.
    void SetAnswerWake(std::shared_ptr<CWakeEvent> wake);
    // Signals the answer wake-up, if any; called by a worker after it
    // recorded answers.
    void SignalAnswered();

private:
    const int shardCount;
    const std::string threadName;
    const time_t purgeAfter;
    const int minimumTimeToLive;
    const uint64_t poolId;
    std::atomic<uint64_t> changes{0};
    std::atomic<ClockSource> clock{SystemSeconds};
    std::atomic<int> answerPause{1};
    std::atomic<int> answersPerStep{1};
    std::atomic<int> batchSize{1};
    CWakeSlot answerWake;
    std::mutex startLock;  // guards shards while they are made or taken down
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
    std::vector<std::unique_ptr<CLookupThread>> shards;
};
