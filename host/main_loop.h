// The main loop of the service application: the tick with its counters and
// periods, the network pass over the polled multiplexers with its back-off,
// the idle work, and the clock and the sleep they run on.
//
// Everything here runs on the main loop thread, but for the request of a
// configuration check, which any thread may make.
#pragma once

#include "foundation/time/clock_source.h"
#include "foundation/containers/extendible_list.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class CLoopWaiter;
class CMultiplexer;
class CServiceApp;
class CSocketSet;

// How the main loop sleeps; tests put a recorder in its place.
using SleepFunction = void (*)(int32_t ms);

class CMainLoop {
public:
    // The loop of app, which outlives it; the loop owns the socket set
    // that every select of the loop fills.
    explicit CMainLoop(CServiceApp& app);
    ~CMainLoop();
    CMainLoop(const CMainLoop&) = delete;
    CMainLoop& operator=(const CMainLoop&) = delete;

    // Handles a stop and a pause and runs the tick: 1 to go on, 0 when the
    // loop must end. A requested stop first finishes the administration
    // server's work in hand (for at most a few seconds), then saves the
    // statistics and flushes the application log. While paused it keeps
    // waiting on the administration server's sockets and ticking, unless
    // the application serves every pass while paused.
    int RunStep();
    // Gives the logs' waiting lines their flush check when a second has
    // passed since the last (CServiceApp::FlushLogsDue). Polls the
    // administration server on every 2nd call unless a network
    // pass served it since the last call; on every 10th
    // rolls the statistics over, publishes the due reports, applies a
    // pending configuration and, at most every 120 seconds (or when asked
    // for), examines the configuration file. The poll's result (0 when not
    // polled).
    int Tick();
    // Waits once on every socket and lets each enabled multiplexer work,
    // then the administration server when anything was ready; busy is set
    // when the caller's own work moved on this pass, so that it must not
    // wait, as it must not after a pass that did network work. restMs is
    // the longest such a pass may wait instead (0: not at all): a caller
    // that keeps the loop busy rests on the wait, which ends as soon as a
    // socket or a waiter has work, never on a sleep. A quiet pass runs the
    // idle work, and sleeps 5 ms when its full wait was not cut short by
    // work; a busy pass, or a quiet one a second after traffic, runs it for
    // the components too when they have not been offered an idle pass for
    // a second (idle work runs by time, however busy the network: each such
    // round counts as one more quiet pass past the components' threshold);
    // ready sockets that nobody consumed in this pass make it sleep
    // ever longer (up to 501 ms). A waiter's handle is consumed when it is
    // served, and the set's wake event when the set drains it, even when
    // that made no work.
    void PollNetwork(int busy, int32_t restMs = 0);
    // Adds the administration server's sockets and waits up to ms; 1 when
    // a socket is ready, 0 at once while a configuration is pending. In the
    // loop's own set the waiters' handles are waited on too, and those found
    // ready are served at once (their work counts for this pass).
    int WaitForSockets(CSocketSet* set, int32_t ms);
    // Retries the servers that failed to bind when that is due, offers the
    // pass to the enabled components when idlePassCount is above 5 (more
    // than 5 quiet passes, or a busy pass's round), else runs the
    // application's periodic work. 1 when a component used it.
    int IdleWork(int idlePassCount);

    // Prepares the multiplexer and appends it to the polled list (not
    // owned). waiter, when given, is what brings the multiplexer's work
    // through a handle (not owned): it is waited on while the multiplexer
    // is in the list.
    void AddMultiplexer(CMultiplexer* multiplexer, CLoopWaiter* waiter = nullptr);
    // Empties the polled list, and gives up the waiters it brought.
    void ClearMultiplexers();
    // Waits on the waiter's handle beside the sockets from the next wait on
    // (not owned; a waiter added twice is waited on once); RemoveWaiter
    // before the waiter goes.
    void AddWaiter(CLoopWaiter* waiter);
    void RemoveWaiter(CLoopWaiter* waiter);
    // The polled multiplexers, in registration order.
    const CExtendibleList<CMultiplexer>& GetMultiplexers() const { return multiplexers; }

    // Asks the next full tick to examine the configuration file, however
    // soon after the last examination; any thread.
    void RequestConfigCheck();
    // Takes the request: 1 when there was one.
    int TakeConfigCheckRequest();

    // The loop's time (seconds since 1970) and its sleep; tests drive both.
    time_t Now() const { return clock(); }
    void Sleep(int32_t ms) const { sleeper(ms); }
    void SetClock(ClockSource source) { clock = source; }
    void SetSleeper(SleepFunction sleep) { sleeper = sleep; }

    CSocketSet* GetSocketSet() const { return socketSet.get(); }
    // The counters of the loop: calls of Tick since the last full block,
    // quiet network passes in a row, the back-off delay in milliseconds.
    int32_t GetTickCount() const { return tickCount; }
    int32_t GetIdlePasses() const { return idlePasses; }
    int32_t GetBackoffDelay() const { return backoffDelay; }
    // When the configuration file was last examined; the next examination
    // comes more than 120 seconds later.
    time_t GetLastConfigCheck() const { return lastConfigCheck; }
    void SetLastConfigCheck(time_t when) { lastConfigCheck = when; }

private:
    // Brings the set's standing interest in the waiters' handles up to date.
    void WatchWaiters();
    // Serves the waiters whose handles the last wait found readable.
    void ServeWaiters();
    // Whether the handles the last wait found ready were all waiters' handles,
    // served (and so drained) since; a wait ended by the set's wake event
    // alone (drained by the set) left nothing unconsumed either.
    bool OnlyWaitersWereReady() const;

    CServiceApp& app;
    std::unique_ptr<CSocketSet> socketSet;
    CExtendibleList<CMultiplexer> multiplexers;
    // Each waiter with the handle it is watched by in the socket set.
    std::vector<std::pair<CLoopWaiter*, int>> waiters;
    // The waiters among the polled multiplexers.
    std::vector<CLoopWaiter*> multiplexerWaiters;
    int waiterWorked = 0;  // a waiter served in this pass made work
    int waitersServed = 0; // waiters whose handles the last wait found readable
    ClockSource clock = SystemSeconds;
    SleepFunction sleeper;
    // Whether a multiplexer did work in the last pass, and whether the
    // administration server did at its last poll.
    int networkWorkDone = 0;
    int adminServerWorked = 0;
    int adminPolledByPass = 0;  // a network pass polled it since the last tick
    int32_t backoffDelay = 1;
    int32_t tickCount = 0;
    int32_t idlePasses = 0;
    // When the components were last offered an idle pass, when a pass last
    // found a socket ready (0: never), and the rounds offered by time since
    // the quiet passes last reached the components' threshold.
    time_t lastIdleOffer = 0;
    time_t lastTraffic = 0;
    int32_t busyRounds = 0;
    time_t lastLogFlush = 0;
    time_t lastConfigCheck = 0;
    std::atomic<int> configCheckRequested{0};
};
