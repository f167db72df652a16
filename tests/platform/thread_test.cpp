/*
 * Exercises CThread in its two forms: a subclass whose Init and Step hooks are run by Start, and a
 * single function handed to StartBody with a stop token. A test starts a thread, polls with
 * WaitUntil until it has reached a known point, then stops it and checks what was recorded.
 * Atomics carry values read while the thread runs; plain fields are read only after its end has
 * been seen. Every object can be started once, and Stop called from another thread returns only
 * after the thread has ended.
 */
#include "platform/thread.h"
#include "platform/com_scope.h"
#include "platform/critical_section.h"
#include "platform/single_lock.h"
#include "platform/sleep_ms.h"
#include "tests/support/thread_wakeups.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <functional>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int32_t kHour = 3600000;  // a pause no test waits out

// Polls the condition for up to a minute; a working thread needs far less.
bool WaitUntil(const std::function<bool()>& condition)
{
    for (int tries = 0; tries < 6000; ++tries) {
        if (condition())
            return true;
        SleepMs(10);
    }
    // Asked once more, because the condition may have come true during the last pause.
    return condition();
}

// Counts its hooks and records what the new thread saw.
class ProbeThread : public CThread {
public:
    // Sets the pauses before any thread exists, so the new thread reads finished values.
    ProbeThread(const char* name, int32_t delay = 0, int32_t interval = 0) : CThread(name)
    {
        initialDelay = delay;
        stepInterval = interval;
    }
    // The thread must end here, while the overridden hooks and the fields below still exist; in
    // the base destructor it would be too late.
    ~ProbeThread() override { Stop(); }

    int Init() override
    {
        // Linux limits a thread name to 16 bytes including the final NUL.
        char threadName[16] = {};
        pthread_getname_np(pthread_self(), threadName, sizeof threadName);
        seenName = threadName;
        seenData = data;
        comDepth = CComScope::ThreadDepth();
        // On Linux only the main thread has a thread number equal to the process number, so the
        // second half proves this is another thread.
        ranElsewhere = GetThreadId() == static_cast<uint32_t>(gettid()) && gettid() != getpid();
        // Counted last, so a test that sees the count go up also finds the fields above written.
        ++inits;
        return initResult;
    }

    int Step() override
    {
        // Steps are numbered from 1. A set onStep decides the result alone and stepsToRun is then
        // not looked at.
        int step = ++steps;
        if (onStep)
            return onStep(step);
        // With stepsToRun 3, steps 1 and 2 return 1 and step 3 returns 0, so exactly three steps
        // run.
        return stepsToRun < 0 || step < stepsToRun;
    }

    int initResult = 1;
    int stepsToRun = -1;  // Step returns 0 on this step; -1 never
    std::function<int(int)> onStep;
    std::atomic<int> inits{0};
    std::atomic<int> steps{0};
    std::string seenName;
    void* seenData = nullptr;
    int comDepth = 0;
    bool ranElsewhere = false;
};

TEST(Thread, PlainThreadRunsInitAndOneStepThenEnds)
{
    CThread plain("Plain");
    // A thread that was never started counts as finished.
    EXPECT_EQ(plain.IsFinished(), 1);
    EXPECT_EQ(plain.Stop(), 1);  // never started: returns all the same
    ASSERT_EQ(plain.Start(nullptr, 0), 1);
    EXPECT_TRUE(WaitUntil([&] { return plain.IsFinished() == 1; }));
    EXPECT_EQ(plain.Start(nullptr, 0), 0);  // no restart
    EXPECT_EQ(plain.Stop(), 1);
    EXPECT_EQ(plain.Stop(), 1);
}

TEST(Thread, InitRunsOnceOnItsOwnThreadThenStepsUntilZero)
{
    int payload = 7;
    ProbeThread probe("AVeryLongThreadNameForTest");
    probe.stepsToRun = 3;
    ASSERT_EQ(probe.Start(&payload, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return probe.IsFinished() == 1; }));
    EXPECT_EQ(probe.inits, 1);
    EXPECT_EQ(probe.steps, 3);
    EXPECT_TRUE(probe.ranElsewhere);
    EXPECT_EQ(probe.seenData, &payload);
    // COM has been entered once on the new thread by the time Init runs.
    EXPECT_EQ(probe.comDepth, 1);
    // The system's copy of the name is cut to 15 characters, while GetName returns all 26.
    EXPECT_EQ(probe.seenName, "AVeryLongThread");
    EXPECT_STREQ(probe.GetName(), "AVeryLongThreadNameForTest");
}

TEST(Thread, InitReturningZeroEndsWithoutSteps)
{
    ProbeThread probe(nullptr);
    probe.initResult = 0;
    ASSERT_EQ(probe.Start(nullptr, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return probe.IsFinished() == 1; }));
    EXPECT_EQ(probe.inits, 1);
    EXPECT_EQ(probe.steps, 0);
    EXPECT_EQ(probe.GetName(), nullptr);
}

TEST(Thread, StopDuringLongInitialDelayEndsWithoutStepping)
{
    ProbeThread probe("Delayed", kHour);
    ASSERT_EQ(probe.Start(nullptr, 0), 1);  // 0 keeps the constructor's delay
    ASSERT_TRUE(WaitUntil([&] { return probe.inits == 1; }));
    // Time enough for a thread that ignored the delay to take a step.
    SleepMs(200);
    EXPECT_EQ(probe.steps, 0);
    EXPECT_EQ(probe.Stop(), 1);
    // Stopping must not let one last step through.
    EXPECT_EQ(probe.steps, 0);
    EXPECT_EQ(probe.IsFinished(), 1);
}

TEST(Thread, StartDelayReplacesTheConstructorDelay)
{
    ProbeThread shortened("Shortened", kHour);
    ASSERT_EQ(shortened.Start(nullptr, 250), 1);
    // WaitUntil gives up after about a minute, so a step seen here proves that the 250 ms replaced
    // the hour.
    EXPECT_TRUE(WaitUntil([&] { return shortened.steps > 0; }));

    ProbeThread lengthened("Lengthened");
    ASSERT_EQ(lengthened.Start(nullptr, kHour), 1);
    ASSERT_TRUE(WaitUntil([&] { return lengthened.inits == 1; }));
    SleepMs(200);
    EXPECT_EQ(lengthened.steps, 0);
    EXPECT_EQ(lengthened.Stop(), 1);
}

TEST(Thread, StopDuringLongStepIntervalIsNoticed)
{
    ProbeThread probe("Interval", 0, kHour);
    ASSERT_EQ(probe.Start(nullptr, 0), 1);
    // The interval comes after a step, not before the first, so the thread is now in its hour-long
    // pause.
    ASSERT_TRUE(WaitUntil([&] { return probe.steps == 1; }));
    EXPECT_EQ(probe.Stop(), 1);
    EXPECT_EQ(probe.steps, 1);
}

TEST(Thread, WaitInsideAStepEndsOnStop)
{
    ProbeThread probe("Waiting");
    std::atomic<int> waitResult{-1};
    probe.onStep = [&](int) {
        waitResult = probe.Wait(kHour);
        // Asks for another step, so it is the stop alone that keeps the count at 1.
        return 1;
    };
    ASSERT_EQ(probe.Start(nullptr, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return probe.steps == 1; }));
    EXPECT_EQ(probe.Stop(), 1);
    EXPECT_EQ(waitResult, 1);
    EXPECT_EQ(probe.steps, 1);
    // Wait answered 1 above because a stop ended it. Called from the test's thread after the
    // probe's end, it answers 0, although a stop was requested.
    EXPECT_EQ(probe.Wait(20), 0);
}

TEST(Thread, PausesSleepUntilTheirTimeOrAStopWithoutWakingMeanwhile)
{
    // Each pause lasts an hour; over 600 ms a thread that polled in slices
    // of 50 or 100 ms would have run 6 to 12 times.
    struct Case {
        const char* name;
        int32_t delay;
        int32_t interval;
        bool waitInStep;
    } const cases[] = {
        {"initial delay", kHour, 0, false},
        {"step interval", 0, kHour, false},
        {"Wait in a step", 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeThread probe("Pausing", c.delay, c.interval);
        std::atomic<int> waitResult{-1};
        if (c.waitInStep) {
            probe.onStep = [&](int) {
                waitResult = probe.Wait(kHour);
                return 0;
            };
        }
        ASSERT_EQ(probe.Start(nullptr, 0), 1);
        // A delayed thread pauses right after Init, the other two during or after their first
        // step, so each case has its own sign that the pause is near.
        ASSERT_TRUE(WaitUntil([&] { return c.delay ? probe.inits == 1 : probe.steps == 1; }));
        SleepMs(100);  // well into the pause
        const uint32_t tid = probe.GetThreadId();
        const int64_t before = ThreadSwitches(tid);
        SleepMs(600);
        const int64_t after = ThreadSwitches(tid);
        // A negative count would be no measurement, and the difference below would mean nothing.
        ASSERT_GE(before, 0);
        // One switch is tolerated.
        EXPECT_LE(after - before, 1) << "the thread ran while it had nothing to do";
        EXPECT_EQ(probe.Stop(), 1);
        // The stop ends the pause without a further step: none for the delayed thread, one for the
        // others.
        EXPECT_EQ(probe.steps, c.delay ? 0 : 1);
        if (c.waitInStep)
            EXPECT_EQ(waitResult, 1) << "the stop ended the wait";
    }
}

TEST(Thread, IsFinishedWaitsForTheRunningStep)
{
    ProbeThread probe("Blocking");
    std::atomic<bool> gateOpen{false};
    // The step stays open until the test opens the gate, so the moment it ends is under the test's
    // control.
    probe.onStep = [&](int) {
        while (!gateOpen)
            SleepMs(5);
        return 0;
    };
    ASSERT_EQ(probe.Start(nullptr, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return probe.steps == 1; }));

    std::atomic<bool> answered{false};
    bool gateWasOpen = false;
    // IsFinished is expected to block here, so it is asked on a thread of its own; on the test's
    // thread the gate would never open.
    CThread asker("Asker");
    ASSERT_EQ(asker.StartBody([&](std::stop_token) {
        probe.IsFinished();
        // Read after IsFinished has returned: true means that the answer came only once the step
        // was allowed to end.
        gateWasOpen = gateOpen;
        answered = true;
    }), 1);
    SleepMs(200);
    EXPECT_FALSE(answered);
    gateOpen = true;
    // Joins the asker, so the plain bool can be read on this thread afterwards.
    asker.Stop();
    EXPECT_TRUE(gateWasOpen);
    EXPECT_TRUE(WaitUntil([&] { return probe.IsFinished() == 1; }));
}

TEST(Thread, StopFromItsOwnThreadOnlyRequests)
{
    ProbeThread probe("SelfStop");
    std::atomic<int> stopResult{-1};
    probe.onStep = [&](int) {
        // A thread cannot wait for its own end, so Stop answers 0 here and only leaves the
        // request. The loop obeys it after this step, even though the step returns 1.
        stopResult = probe.Stop();
        return 1;
    };
    ASSERT_EQ(probe.Start(nullptr, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return probe.IsFinished() == 1; }));
    EXPECT_EQ(stopResult, 0);
    EXPECT_EQ(probe.steps, 1);
    EXPECT_EQ(probe.IsStopRequested(), 1);
}

TEST(Thread, RequestStopReturnsAtOnceAndEndsTheLoop)
{
    ProbeThread probe("Requested");
    ASSERT_EQ(probe.Start(nullptr, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return probe.steps > 0; }));
    // Does not wait for the thread, so the end has to be polled for below.
    probe.RequestStop();
    EXPECT_EQ(probe.IsStopRequested(), 1);
    EXPECT_TRUE(WaitUntil([&] { return probe.IsFinished() == 1; }));
}

// A stack the system refuses makes the creation fail.
class UnstartableThread : public CThread {
public:
    UnstartableThread() : CThread("Unstartable") { stackSize = 1; }
};

TEST(Thread, FailedCreationNeverHangsStopOrDestructor)
{
    auto thread = std::make_unique<UnstartableThread>();
    EXPECT_EQ(thread->Start(nullptr, 0), 0);
    EXPECT_EQ(thread->IsFinished(), 1);
    EXPECT_EQ(thread->Stop(), 1);
    EXPECT_EQ(thread->Stop(), 1);
    EXPECT_EQ(thread->Start(nullptr, 0), 0);  // stays marked started
    // Runs the destructor at a chosen point; if it waited for a thread that never existed, the
    // test would hang here.
    thread.reset();
}

TEST(Thread, DataLockGuardsAValueSharedWithTheOwner)
{
    class Counter : public CThread {
    public:
        Counter() : CThread("Counter") {}
        ~Counter() override { Stop(); }
        int Step() override
        {
            // Step and Get take the same lock, which is why count can be a plain int. The
            // comparison is made under it too.
            CSingleLock lock(dataLock.get(), 1);
            return ++count < 1000;
        }
        int Get()
        {
            CSingleLock lock(dataLock.get(), 1);
            return count;
        }

    private:
        int count = 0;
    };
    Counter counter;
    ASSERT_EQ(counter.Start(nullptr, 0), 1);
    // Holds while the thread counts and also after it has ended at 1000, so the test does not
    // depend on catching it midway.
    EXPECT_TRUE(WaitUntil([&] { return counter.Get() > 2; }));
}

TEST(Thread, BodyRunsOnItsNamedThreadUntilStopJoinsIt)
{
    CThread thread("BodyRunner");
    std::atomic<bool> running{false};
    std::atomic<bool> sawStop{false};
    std::string seenName;
    ASSERT_EQ(thread.StartBody([&](std::stop_token stop) {
        char threadName[16] = {};
        pthread_getname_np(pthread_self(), threadName, sizeof threadName);
        seenName = threadName;
        // Set after the name, so a test that sees it knows the body has got this far.
        running = true;
        while (!stop.stop_requested())
            SleepMs(5);
        SleepMs(100);  // Stop must still wait for this
        sawStop = true;
    }), 1);
    ASSERT_TRUE(WaitUntil([&] { return running.load(); }));
    EXPECT_EQ(thread.IsFinished(), 0);
    EXPECT_EQ(thread.StartBody([](std::stop_token) {}), 0);  // once per object
    EXPECT_EQ(thread.Start(nullptr, 0), 0);
    EXPECT_EQ(thread.Stop(), 1);
    // The body sets this 100 ms after noticing the request, so it is true only if Stop waited for
    // the body's end.
    EXPECT_TRUE(sawStop);
    EXPECT_EQ(thread.IsFinished(), 1);
    EXPECT_EQ(seenName, "BodyRunner");
}

TEST(Thread, StopTokenWakesAConditionWait)
{
    std::mutex lock;
    std::condition_variable_any wake;
    std::atomic<bool> waiting{false};
    std::atomic<bool> woken{false};
    CThread thread("Sleeper");
    ASSERT_EQ(thread.StartBody([&](std::stop_token stop) {
        std::unique_lock<std::mutex> guard(lock);
        waiting = true;
        // The predicate is never true and nobody notifies, so only the stop token can end this
        // wait. It then returns the predicate's false, which makes woken true.
        woken = !wake.wait(guard, stop, [] { return false; });
    }), 1);
    ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }));
    EXPECT_EQ(thread.Stop(), 1);
    EXPECT_TRUE(woken);
}

TEST(Thread, StopBeforeTheStartDoesNotCarryOver)
{
    ProbeThread probe("Restopped");
    probe.stepsToRun = 2;
    // Leaves a request on an object not yet started. Start must clear it, or the thread would end
    // before its two steps.
    EXPECT_EQ(probe.Stop(), 1);
    EXPECT_EQ(probe.IsStopRequested(), 1);
    ASSERT_EQ(probe.Start(nullptr, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return probe.IsFinished() == 1; }));
    EXPECT_EQ(probe.steps, 2);
}

TEST(Thread, StopsFromManyThreadsAtOnceAllReturnAfterTheEnd)
{
    CThread thread("Stopped");
    std::atomic<bool> ended{false};
    ASSERT_EQ(thread.StartBody([&](std::stop_token stop) {
        while (!stop.stop_requested())
            SleepMs(5);
        SleepMs(50);
        ended = true;
    }), 1);
    std::atomic<int> endedBeforeReturn{0};
    {
        // The inner scope destroys the stoppers before the count is checked, and the check relies
        // on each destructor waiting for its body.
        std::vector<std::unique_ptr<CThread>> stoppers;
        for (int i = 0; i < 4; ++i) {
            stoppers.push_back(std::make_unique<CThread>("Stopper"));
            stoppers.back()->StartBody([&](std::stop_token) {
                thread.Stop();
                // Adds 1 only if the body had already ended when Stop returned, so a total of 4
                // means that none of the stoppers came back early.
                endedBeforeReturn += ended ? 1 : 0;
            });
        }
    }
    EXPECT_EQ(endedBeforeReturn, 4);
}

}  // namespace
