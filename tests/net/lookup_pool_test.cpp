/*
 * Drives a pool of lookup workers with scripted answers and a clock that the tests move by hand. A
 * name asked of its shard is pending at first, a worker answers it, and the outcome then serves
 * upper and lower case alike until it expires. Close holds the workers at a gate and Open lets
 * them go, so a test can look at names still pending without racing the answer. Later tests cover
 * retries, purging, stopping, idle workers, blocked signals, batches and the wake-up of a waiting
 * loop.
 */
#include "platform/thread.h"
#include "tests/net/scripted_pool.h"
#include "tests/support/thread_wakeups.h"
#include "tests/support/wait_until.h"
#include "foundation/text/binstr.h"
#include "net/lookup_thread.h"
#include "net/socket_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kKindMX = 1;
constexpr int kKindA = 4;
constexpr time_t kFourDays = 345600;

// Asks until the shard answers (or 10 s pass); the final result.
int LookupAnswered(CLookupThread& shard, int kind, const std::string& name, CStr& text)
{
    int rc = kLookupPending;
    // Each poll is a real Lookup, so the first one also queues the name. A failure ends the wait
    // as well; on a time-out the result is still kLookupPending, which the caller's check then
    // reports.
    WaitUntil([&] { return (rc = shard.Lookup(kind, name, text)) != kLookupPending; });
    return rc;
}

// The clock is shared by all tests and most of them advance it, so each starts again from the same
// second.
class LookupPoolTest : public ::testing::Test {
protected:
    void SetUp() override { scriptedPoolNow = 1000000; }
};

TEST_F(LookupPoolTest, FirstAskIsPendingThenAnsweredUntilExpiryThenPendingAgain)
{
    ScriptedPool pool(1, kFourDays);
    // With the gate open, the worker could answer between the two asks below and the second would
    // no longer be pending.
    pool.Close();
    CLookupThread* shard = pool.ShardFor("Mail.Example");
    ASSERT_NE(shard, nullptr);
    CStr text;
    EXPECT_EQ(shard->Lookup(kKindA, "Mail.Example", text), kLookupPending);
    // Another spelling of the name joins the pending entry instead of adding one, hence the counts
    // of 1.
    EXPECT_EQ(shard->Lookup(kKindA, "mail.EXAMPLE", text), kLookupPending);
    EXPECT_EQ(shard->GetEntryCount(), 1);
    EXPECT_EQ(shard->GetPendingCount(), 1);

    pool.Open();
    ASSERT_EQ(LookupAnswered(*shard, kKindA, "MAIL.example", text), kLookupAnswered);
    // The number in the text counts the questions for this one name, so it tells a cached answer
    // from a fresh one.
    EXPECT_STREQ(text.data, "answer 1");
    EXPECT_EQ(pool.AskCount("mail.example"), 1);  // asked in lower case, once
    EXPECT_EQ(shard->GetPendingCount(), 0);

    // Valid through its expiry second (answered at now, 300 s to live).
    scriptedPoolNow += 300;
    EXPECT_EQ(shard->Lookup(kKindA, "mail.example", text), kLookupAnswered);
    scriptedPoolNow += 1;
    // Answered at 1000000 with 300 seconds to live, the name is still served at 1000300 and
    // pending again at 1000301.
    EXPECT_EQ(shard->Lookup(kKindA, "mail.example", text), kLookupPending);
    // The expired entry is taken up again for the new question, not joined by a second one.
    EXPECT_EQ(shard->GetEntryCount(), 1);
    ASSERT_EQ(LookupAnswered(*shard, kKindA, "mail.example", text), kLookupAnswered);
    EXPECT_STREQ(text.data, "answer 2");
    EXPECT_EQ(pool.AskCount("mail.example"), 2);
}

TEST_F(LookupPoolTest, CachedOutcomesGiveTheAnswerOnlyForItsKindAndSuccess)
{
    ScriptedPool pool(2, kFourDays);
    pool.script = [](int kind, const std::string& name, int) {
        CLookupOutcome outcome;
        outcome.text = name + " text";
        // A negative result marks the answer as failed, though it still carries a text; the check
        // on the length below shows that Lookup does not hand that text out.
        outcome.result = name.rfind("bad", 0) == 0 ? -2 : 0;
        return outcome;
    };
    struct Case {
        const char* name;
        int kindAsked;
        int kindAskedLater;
        int expected;
    } cases[] = {
        {"good.example", kKindMX, kKindMX, kLookupAnswered},
        {"other.example", kKindMX, kKindA, kLookupFailed},
        {"bad.example", kKindA, kKindA, kLookupFailed},
    };
    for (const Case& c : cases) {
        CLookupThread* shard = pool.ShardFor(c.name);
        CStr text;
        ASSERT_EQ(shard->Lookup(c.kindAsked, c.name, text), kLookupPending) << c.name;
        CLookupEntry entry;
        // Ask reports that an outcome is recorded, whatever its result, while Lookup also judges
        // it. For bad.example Ask gives kLookupAnswered and the Lookup after it kLookupFailed.
        ASSERT_TRUE(WaitUntil([&] { return shard->Ask(c.kindAsked, c.name, &entry) == kLookupAnswered; }));
        CStr later;
        EXPECT_EQ(shard->Lookup(c.kindAskedLater, c.name, later), c.expected) << c.name;
        if (c.expected == kLookupAnswered) {
            EXPECT_EQ(std::string(later.data), std::string(c.name) + " text");
        } else {
            EXPECT_EQ(later.length, 0) << c.name;
        }
    }
    CStr text;
    // An empty name fails at once and is never pending; the name "x" serves only to get hold of a
    // shard.
    EXPECT_EQ(pool.ShardFor("x")->Lookup(kKindA, "", text), kLookupFailed);
}

TEST_F(LookupPoolTest, TimeToLiveOfZeroHoldsOnlyWithinTheSecondAndMinimumRaisesIt)
{
    for (int minimum : {0, 30}) {
        ScriptedPool pool(1, kFourDays, minimum);
        pool.script = [](int, const std::string&, int) {
            CLookupOutcome outcome;
            outcome.timeToLive = 0;
            return outcome;
        };
        CStr text;
        CLookupThread* shard = pool.ShardFor("zero.example");
        ASSERT_EQ(LookupAnswered(*shard, kKindA, "zero.example", text), kLookupAnswered);
        // The clock stands still while the name is answered, so the expiry is that second plus the
        // larger of 0 and the minimum. With a minimum of 30 the name is still served 30 seconds
        // later and pending at 31; with 0 it is pending after one second.
        scriptedPoolNow += minimum;
        EXPECT_EQ(shard->Lookup(kKindA, "zero.example", text), kLookupAnswered) << minimum;
        scriptedPoolNow += 1;
        EXPECT_EQ(shard->Lookup(kKindA, "zero.example", text), kLookupPending) << minimum;
    }
}

TEST_F(LookupPoolTest, TryAgainIsCachedAsAFailureOnTheSeventeenthTry)
{
    ScriptedPool pool(1, kFourDays);
    pool.script = [](int, const std::string&, int asked) {
        CLookupOutcome outcome;
        // Each outcome asks for another try, and the text carries the number of the question, so
        // the entry shows which of the tries was kept.
        outcome.tryAgain = 1;
        outcome.text = "no server answered " + std::to_string(asked);
        outcome.timeToLive = 90;
        return outcome;
    };
    CLookupThread* shard = pool.ShardFor("slow.example");
    CLookupEntry entry;
    ASSERT_EQ(shard->Ask(kKindMX, "slow.example", &entry), kLookupPending);
    ASSERT_TRUE(WaitUntil([&] { return shard->Ask(kKindMX, "slow.example", &entry) == kLookupAnswered; }, 30000));
    // The first question plus the retries allowed make seventeen. Only the last outcome is
    // recorded, with its text and its time to live, and with a result of -1.
    EXPECT_EQ(pool.AskCount("slow.example"), CLookupThread::kRetryLimit + 1);
    EXPECT_EQ(entry.result, -1);
    EXPECT_EQ(entry.value, "no server answered 17");
    EXPECT_EQ(entry.expiry, scriptedPoolNow.load() + 90);
    EXPECT_EQ(shard->GetPendingCount(), 0);
}

TEST_F(LookupPoolTest, LongExpiredEntriesArePurgedByTheWalkOfAnotherPendingName)
{
    struct Case {
        time_t purgeAfter;
        time_t pastExpiry;
        int entriesLeft;
    } cases[] = {
        {kFourDays, kFourDays, 2},      // exactly at the limit: kept
        {kFourDays, kFourDays + 1, 1},  // past it: gone
        {172800, 172801, 1},            // the host lookup's two days
    };
    for (const Case& c : cases) {
        ScriptedPool pool(1, c.purgeAfter);
        CStr text;
        CLookupThread* shard = pool.ShardFor("old.example");
        ASSERT_EQ(LookupAnswered(*shard, kKindA, "old.example", text), kLookupAnswered);
        // The answer expires 300 seconds after it was given, so this puts the clock exactly
        // pastExpiry seconds beyond the expiry. At 345600 the entry has reached the limit but not
        // passed it and stays; one second more and it goes.
        scriptedPoolNow += 300 + c.pastExpiry;
        ASSERT_EQ(LookupAnswered(*shard, kKindA, "new.example", text), kLookupAnswered);
        // The walk that reached the new name has passed the old one.
        EXPECT_EQ(shard->GetEntryCount(), c.entriesLeft) << c.pastExpiry;
        // Pending in all three cases: a kept entry has expired, and a purged one has to be made
        // anew.
        EXPECT_EQ(shard->Lookup(kKindA, "old.example", text), kLookupPending);
        ASSERT_EQ(LookupAnswered(*shard, kKindA, "old.example", text), kLookupAnswered);
        // The questions are counted by the pool and not in the entry, so the count goes on after a
        // purge.
        EXPECT_STREQ(text.data, "answer 2");
    }
}

TEST_F(LookupPoolTest, AWalkThatPurgesTheEntryWhereItWouldGoOnNextGoesOnPastIt)
{
    // The chain holds a name asked again after its expiry (pending) and,
    // right after it, one long expired. The walk that takes the first
    // purges the second, where the next walk was to begin; the next name
    // must still be answered, the purged one never read again.
    ScriptedPool pool(1, kFourDays);
    CStr text;
    CLookupThread* shard = pool.ShardFor("first.example");
    ASSERT_EQ(LookupAnswered(*shard, kKindA, "first.example", text), kLookupAnswered);
    ASSERT_EQ(LookupAnswered(*shard, kKindA, "second.example", text), kLookupAnswered);
    // Both names are now one second past the purge limit. Asking for the first makes it pending
    // again, which spares it, so the second alone is purged by that walk.
    scriptedPoolNow += 300 + kFourDays + 1;
    ASSERT_EQ(LookupAnswered(*shard, kKindA, "first.example", text), kLookupAnswered);
    EXPECT_STREQ(text.data, "answer 2");
    EXPECT_EQ(shard->GetEntryCount(), 1);
    ASSERT_EQ(LookupAnswered(*shard, kKindA, "third.example", text), kLookupAnswered);
    EXPECT_STREQ(text.data, "answer 1");
    // The first and the third name; the second has not come back.
    EXPECT_EQ(shard->GetEntryCount(), 2);
}

TEST_F(LookupPoolTest, ManyCallersShareOneEntryPerNameAcrossShardsWhateverTheCase)
{
    ScriptedPool pool(4, kFourDays);
    pool.script = [](int, const std::string& name, int) {
        CLookupOutcome outcome;
        outcome.text = "for " + name;
        return outcome;
    };
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i)
        names.push_back("host" + std::to_string(i) + ".example");
    std::vector<std::unique_ptr<CThread>> callers;
    std::atomic<int> wrong{0};
    // Half the callers ask in upper case: the same shard and entry serve them.
    auto asked = [](std::string name, int caller) {
        // Only the letters a to z are changed, so digits and dots stay the same in both spellings.
        if (caller % 2)
            std::transform(name.begin(), name.end(), name.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
        return name;
    };
    for (int t = 0; t < 4; ++t) {
        callers.push_back(std::make_unique<CThread>("Caller"));
        // The caller's number is copied, since the loop changes it while the threads run; the rest
        // is shared by reference and outlives them because of the joins below.
        callers.back()->StartBody([&, t](std::stop_token) {
            CStr queued;
            // All names are queued before any is waited for, so the four callers meet on the same
            // entries while many are still unanswered.
            for (const std::string& name : names)
                pool.ShardFor(asked(name, t))->Lookup(kKindA, asked(name, t), queued);
            for (const std::string& name : names) {
                CStr text;
                // The worker is handed the lower-case name, so callers asking in upper case expect
                // the lower-case text too.
                if (LookupAnswered(*pool.ShardFor(asked(name, t)), kKindA, asked(name, t), text) != kLookupAnswered ||
                    std::string(text.data) != "for " + name)
                    ++wrong;
            }
        });
    }
    for (std::unique_ptr<CThread>& caller : callers)
        caller->Join();
    EXPECT_EQ(wrong.load(), 0);
    std::set<CLookupThread*> used;
    int entries = 0;
    for (const std::string& name : names) {
        // Four callers asked for each name, yet one question was put; the clock does not move, so
        // no answer expires in between.
        EXPECT_EQ(pool.AskCount(name), 1) << name;
        used.insert(pool.ShardFor(name));
    }
    for (CLookupThread* shard : used)
        entries += shard->GetEntryCount();
    // A spelling sent to another shard, or given an entry of its own, would raise this sum above
    // 40.
    EXPECT_EQ(entries, 40);
    EXPECT_GT(used.size(), 1u);
    EXPECT_GT(pool.GetMemorySize(), 40 * sizeof(CLookupEntry));
}

TEST_F(LookupPoolTest, StoppedPoolReportsNoShardAndWaitsForAnAnswerInProgress)
{
    ScriptedPool pool(2, kFourDays);
    pool.Close();
    CLookupThread* shard = pool.ShardFor("held.example");
    CStr text;
    EXPECT_EQ(shard->Lookup(kKindA, "held.example", text), kLookupPending);
    // The worker must be held inside an answer before the stop begins, or there would be nothing
    // in progress to wait for.
    ASSERT_TRUE(WaitUntil([&] { return pool.Waiting() == 1; }));
    CThread opener("Opener");
    // StopThreads blocks this thread while the answer is held, so another thread has to open the
    // gate, after a pause that lets the stop begin first.
    opener.StartBody([&](std::stop_token) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pool.Open();
    });
    pool.StopThreads();
    opener.Join();
    EXPECT_EQ(pool.IsStarted(), 0);
    EXPECT_EQ(pool.ShardFor("held.example"), nullptr);
    EXPECT_EQ(pool.AskCount("held.example"), 1);
}

TEST_F(LookupPoolTest, IdleWorkersSleepUntilANameIsQueuedOrTheyAreStopped)
{
    ScriptedPool pool(1, kFourDays);
    CLookupThread* shard = pool.ShardFor("first.example");
    CStr text;
    ASSERT_EQ(LookupAnswered(*shard, kKindA, "first.example", text), kLookupAnswered);
    // Gives the worker time to finish recording the answer and go to sleep, so that those switches
    // are not counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Nothing to answer: the worker is not run at all meanwhile.
    const int64_t before = ThreadSwitches(shard->GetThreadId());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const int64_t after = ThreadSwitches(shard->GetThreadId());
    ASSERT_GE(before, 0);
    // One switch is let pass. A worker that polled every 100 ms would make about six in the 600
    // ms.
    EXPECT_LE(after - before, 1) << "an idle worker woke on its own";
    // A name queued wakes it and is answered.
    EXPECT_EQ(LookupAnswered(*shard, kKindA, "second.example", text), kLookupAnswered);
    EXPECT_STREQ(text.data, "answer 1");
    // The thread's own stop wakes an idle worker too (not only the pool's).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(shard->Stop(), 1);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 5.0);
}

// Whether the thread of this process with id tid blocks signal.
bool ThreadBlocks(uint32_t tid, int signal)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    // The mask is hexadecimal with signal n at bit n - 1: SIGTERM is 15, so its bit is 14, or
    // 0x4000. The prefix is seven characters long, and stoull skips the white space after it. If
    // the file can't be read, the loop doesn't run and the answer is false.
    while (std::getline(status, line))
        if (line.rfind("SigBlk:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

TEST_F(LookupPoolTest, WorkersStartedFromAnyThreadLeaveTheControlSignalsToTheirOwnThread)
{
    ScriptedPool pool(2, kFourDays);
    CThread starter("Starter");
    // A new thread inherits the signal mask of the one that creates it. Started from here, the
    // workers inherit no blocked signals and must block them on their own.
    starter.StartBody([&](std::stop_token) { pool.StartThreads(); });  // this thread blocks nothing
    starter.Join();
    for (const char* name : {"a.example", "b.example", "c.example", "d.example"}) {
        CLookupThread* shard = pool.ShardFor(name);
        // The id is 0 until the worker has started, and there would be no status to read for it.
        ASSERT_TRUE(WaitUntil([&] { return shard->GetThreadId() != 0; }));
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2})
            EXPECT_TRUE(ThreadBlocks(shard->GetThreadId(), signal)) << name << " " << signal;
    }
}

// Takes names in batches and records each batch; the first time a batch
// holds more than one name, the last of them is left without an outcome.
class BatchPool : public ScriptedPool {
public:
    BatchPool() : ScriptedPool(1, kFourDays) { SetBatchSize(4); }

    void AnswerBatch(CLookupThread& worker, const std::vector<CLookupQuestion>& questions,
                     std::vector<CLookupOutcome>& outcomes) override
    {
        std::vector<std::string> names;
        for (const CLookupQuestion& question : questions)
            names.push_back(question.name);
        bool cut = false;
        {
            std::lock_guard<std::mutex> hold(batchLock);
            // Recorded before any name is answered, so that a test can see the batch while the
            // worker is still held at the gate.
            batches.push_back(names);
            // The first batch of several names loses its last outcome, once only. A batch of one
            // is left whole, so each batch gives at least one answer.
            cut = names.size() > 1 && !cutOnce;
            cutOnce = cutOnce || cut;
        }
        // The gate holds the worker, so the test can queue names meanwhile.
        for (size_t i = 0; i < questions.size() - (cut ? 1 : 0); ++i)
            outcomes.push_back(Answer(worker, questions[i].kind, questions[i].name));
    }

    std::vector<std::vector<std::string>> Batches()
    {
        // The worker may be adding a batch meanwhile, so the caller gets a copy made under the
        // lock.
        std::lock_guard<std::mutex> hold(batchLock);
        return batches;
    }

private:
    std::mutex batchLock;
    std::vector<std::vector<std::string>> batches;
    bool cutOnce = false;
};

TEST_F(LookupPoolTest, BatchedWorkersTakeSeveralNamesAtOnceAndNamesWithoutOutcomeStayPending)
{
    BatchPool pool;
    pool.Close();
    CLookupThread* shard = pool.ShardFor("first.example");
    CStr text;
    EXPECT_EQ(shard->Lookup(kKindA, "first.example", text), kLookupPending);
    // Once the first batch is taken, names queued from here on can't join it, which makes the
    // batches below predictable.
    ASSERT_TRUE(WaitUntil([&] { return pool.Batches().size() == 1; }));
    const std::vector<std::string> more = {"a.example", "b.example", "c.example", "d.example", "e.example"};
    for (const std::string& name : more)
        EXPECT_EQ(shard->Lookup(kKindA, name, text), kLookupPending);
    pool.Open();
    for (const std::string& name : more) {
        ASSERT_EQ(LookupAnswered(*shard, kKindA, name, text), kLookupAnswered) << name;
        // This holds for d.example too: its outcome was cut before Answer was called, so the
        // second taking is its first question.
        EXPECT_STREQ(text.data, "answer 1") << name;
    }
    EXPECT_EQ(shard->GetPendingCount(), 0);
    const std::vector<std::vector<std::string>> batches = pool.Batches();
    // Six names take four batches, of 1, 4, 1 and 1, because d.example is taken twice.
    ASSERT_EQ(batches.size(), 4u);
    EXPECT_EQ(batches[0], std::vector<std::string>{"first.example"});
    EXPECT_EQ(batches[1], (std::vector<std::string>{"a.example", "b.example", "c.example", "d.example"}));
    // d.example had no outcome: once the walk has reached the end of the
    // names it starts again at the head and takes it again.
    EXPECT_EQ(batches[2], std::vector<std::string>{"e.example"});
    EXPECT_EQ(batches[3], std::vector<std::string>{"d.example"});
}

TEST_F(LookupPoolTest, AnAnswerRecordedOnAWorkerWakesTheLoopWaitingForIt)
{
    ScriptedPool pool(1, kFourDays);
    CSocketSet set;
    pool.SetAnswerWake(set.WakeEvent());
    pool.Close();
    CLookupThread* shard = pool.ShardFor("mx.example");
    ASSERT_NE(shard, nullptr);
    CStr text;
    ASSERT_EQ(shard->Lookup(kKindMX, "mx.example", text), kLookupPending);
    // The worker has taken the name and is held, so the check below covers a question in progress
    // and not just a queued one.
    ASSERT_TRUE(WaitUntil([&] { return pool.Waiting() > 0; }));
    // Nothing is answered while the worker is held: no wake-up yet.
    EXPECT_EQ(set.Wait(0), 0);
    EXPECT_FALSE(set.WasWoken());

    pool.Open();
    // The loop's wait (on nothing but its wake-up) returns because of the
    // answer, well before its time.
    EXPECT_EQ(set.Wait(30000), 1);
    EXPECT_TRUE(set.WasWoken());
    // Asked once, without polling: the answer must already be recorded when the loop is woken.
    EXPECT_EQ(shard->Lookup(kKindMX, "mx.example", text), kLookupAnswered);
    EXPECT_STREQ(text.data, "answer 1");
}

// A name to be tried again is no news for the loop: only the answer wakes it.
TEST_F(LookupPoolTest, ANameToBeTriedAgainDoesNotWakeTheLoop)
{
    ScriptedPool pool(1, kFourDays);
    // Atomic because the worker reads it in the script while the test changes it.
    std::atomic<bool> failing{true};
    pool.script = [&failing](int, const std::string&, int) {
        CLookupOutcome outcome;
        outcome.tryAgain = failing.load() ? 1 : 0;
        outcome.text = "answer";
        return outcome;
    };
    CSocketSet set;
    pool.SetAnswerWake(set.WakeEvent());
    CLookupThread* shard = pool.ShardFor("slow.example");
    CStr text;
    ASSERT_EQ(shard->Lookup(kKindMX, "slow.example", text), kLookupPending);
    // One worker asks in turn, so a third question means that two outcomes to be tried again have
    // been dealt with. The count must stay below seventeen, where the name is recorded as a
    // failure.
    ASSERT_TRUE(WaitUntil([&] { return pool.AskCount("slow.example") >= 3; }, 30000));
    EXPECT_EQ(set.Wait(0), 0);
    EXPECT_FALSE(set.WasWoken());

    failing = false;
    // The next try now brings an answer to record, and that is what ends this wait.
    EXPECT_EQ(set.Wait(30000), 1);
    EXPECT_TRUE(set.WasWoken());
    EXPECT_EQ(shard->Lookup(kKindMX, "slow.example", text), kLookupAnswered);
}

}  // namespace
