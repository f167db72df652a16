#include "host/main_loop.h"

#include "net/multiplexer.h"
#include "net/socket_set.h"
#include "platform/sleep_ms.h"
#include "host/admin_server.h"
#include "host/app_statistics.h"
#include "host/bind_retry_list.h"
#include "host/loop_waiter.h"
#include "host/service_app.h"
#include "host/service_host.h"
#include "core/logs/log.h"
#include "core/statistics/statistics.h"

#include <algorithm>

namespace {

constexpr int32_t kSelectMs = 1000;
constexpr int32_t kIdleSleepMs = 5;
constexpr int32_t kBackoffStepMs = 4;
constexpr int32_t kBackoffCeilingMs = 500;
constexpr int32_t kConfigCheckSeconds = 120;
constexpr int32_t kConfigCheckTicks = 800;
constexpr int32_t kQuietPassesBeforeComponents = 5;
// However busy the network, the components are offered an idle pass once
// this many seconds have gone by without one.
constexpr time_t kIdleOfferSeconds = 1;
// How often the logs' waiting lines are given their flush check.
constexpr time_t kLogFlushSeconds = 1;
// How long a requested stop keeps serving the administration server's
// remaining work before it ends anyway.
constexpr int32_t kStopDrainSeconds = 10;
constexpr int32_t kStopDrainWaitMs = 100;

}  // namespace

CMainLoop::CMainLoop(CServiceApp& app) : app(app), socketSet(std::make_unique<CSocketSet>()), sleeper(SleepMs) {}

CMainLoop::~CMainLoop() = default;

int CMainLoop::RunStep()
{
    CAdminServer* adminServer = app.GetAdminServer();
    if (!app.GetServiceHost().GetRunFlags().IsNotStopped()) {
        // Finish what the administration server has in hand (the reply to
        // the stop itself, for one), but a client that keeps it busy must
        // not hold the stop up for ever. The port closes first: a client
        // that waits for the end by asking the status again and again is
        // refused at once rather than keeping the drain busy.
        if (adminServer) {
            adminServer->Stop();
            // Each poll follows a wait of its own, so that an answer still
            // waiting for its socket goes out.
            time_t start = clock();
            int worked;
            do {
                socketSet->Clear();
                adminServer->AddSockets(socketSet.get());
                socketSet->Wait(kStopDrainWaitMs);
                worked = adminServer->PollConnections(socketSet.get());
                if (worked)
                    sleeper(0);
            } while (worked && clock() - start < kStopDrainSeconds);
        }
        if (CStatistics* statistics = app.GetStatistics().GetManager())
            statistics->Save(1);
        if (CLog* log = app.GetLog())
            log->Flush(1);
        return 0;
    }
    CServiceHost& host = app.GetServiceHost();
    if (host.GetRunFlags().TakePendingPause())
        host.Pause();
    while (host.IsPaused() && host.GetRunFlags().IsNotStopped() && !app.ServesWhilePaused()) {
        socketSet->Clear();
        if (!WaitForSockets(socketSet.get(), kSelectMs))
            sleeper(kIdleSleepMs);
        Tick();
    }
    Tick();
    return 1;
}

int CMainLoop::WaitForSockets(CSocketSet* set, int32_t ms)
{
    if (app.HasPendingConfig())
        return 0;
    if (CAdminServer* adminServer = app.GetAdminServer())
        adminServer->AddSockets(set);
    const bool own = set == socketSet.get();
    if (own)
        WatchWaiters();
    waitersServed = 0;
    const int ready = set->Wait(ms) > 0 ? 1 : 0;
    if (ready && own)
        ServeWaiters();
    return ready;
}

void CMainLoop::WatchWaiters()
{
    for (auto& [waiter, watched] : waiters) {
        const int handle = waiter->WaitHandle();
        if (handle == watched)
            continue;
        if (watched >= 0)
            socketSet->Watch(watched, 0, 0);
        if (handle >= 0)
            socketSet->Watch(handle, 1, 0);
        watched = handle;
    }
}

void CMainLoop::ServeWaiters()
{
    waitersServed = 0;
    for (auto& [waiter, watched] : waiters) {
        if (watched < 0 || !socketSet->IsReadable(watched))
            continue;
        ++waitersServed;
        if (waiter->OnHandleReady())
            waiterWorked = 1;
    }
}

bool CMainLoop::OnlyWaitersWereReady() const
{
    // The set drains its wake event itself: a wake whose work an earlier
    // pass took already leaves nothing behind either.
    return static_cast<size_t>(waitersServed) == socketSet->ReadyHandles().size();
}

int CMainLoop::Tick()
{
    int polled = 0;
    CAdminServer* adminServer = app.GetAdminServer();
    // A network pass since the last tick served the administration server
    // with its own wait already.
    if (tickCount % 2 == 0 && adminServer && !adminPolledByPass) {
        polled = adminServer->PollConnections(socketSet.get());
        adminServerWorked = polled;
    }
    adminPolledByPass = 0;
    // A line waits in memory for its flush check, which a later line or
    // this timer brings: on a quiet service, the timer.
    if (const time_t now = clock(); now - lastLogFlush >= kLogFlushSeconds) {
        lastLogFlush = now;
        app.FlushLogsDue();
    }
    if (tickCount % 10 == 0) {
        time_t now = clock();
        CStatistics* statistics = app.GetStatistics().GetManager();
        if (statistics)
            statistics->Roll(now);
        if (app.reportsSwitch && app.GetReports())
            app.PublishDueReports();
        int applied = 0;
        if (app.HasPendingConfig() && app.GetServiceHost().GetRunFlags().IsNotStopped()) {
            app.Reconfigure();
            applied = 1;
        }
        int checkDue = now - lastConfigCheck > kConfigCheckSeconds;
        // A check asked for from outside waits while a configuration was
        // just applied.
        int checkAsked = !applied && TakeConfigCheckRequest();
        if (checkDue || checkAsked || tickCount % kConfigCheckTicks == 0) {
            if (!applied) {
                if (app.FileCacheRefreshed())
                    app.ConfigureFromFile();
                if (checkDue || checkAsked) {
                    app.CheckConfigFile();
                    lastConfigCheck = now;
                }
            } else if (checkDue) {
                lastConfigCheck = now;
            }
            sleeper(0);
            if (statistics)
                statistics->Save(0);
            tickCount = 0;
        }
    }
    ++tickCount;
    return polled;
}

void CMainLoop::PollNetwork(int busy, int32_t restMs)
{
    socketSet->Clear();
    for (int32_t i = 0; i < multiplexers.count; ++i) {
        CMultiplexer* multiplexer = multiplexers.GetAt(i);
        if (multiplexer->enabled)
            multiplexer->PrepareSelect(socketSet.get());
    }
    // A connection that the steps before the wait moved on (output sent, a
    // state left) is stepped again at once: the wait only looks.
    bool working = busy || networkWorkDone;
    for (int32_t i = 0; i < multiplexers.count && !working; ++i) {
        CMultiplexer* multiplexer = multiplexers.GetAt(i);
        working = multiplexer->enabled && multiplexer->HasUrgentVisits();
    }
    int ready = WaitForSockets(socketSet.get(), working ? std::max(restMs, 0) : kSelectMs);
    if (!ready) {
        ++idlePasses;
        backoffDelay = 1;
        // A quiet pass waits up to a second for traffic, so five of them
        // after traffic would hold the components' idle work (a retry that
        // fell due meanwhile) for five seconds: a second without an offer
        // since the last traffic counts as a round past the threshold, as
        // it does in traffic.
        const time_t now = clock();
        if (idlePasses > kQuietPassesBeforeComponents) {
            busyRounds = 0;
            app.IdleWork(idlePasses);
        } else if (lastTraffic != 0 && now - lastTraffic >= kIdleOfferSeconds &&
                   now - lastIdleOffer >= kIdleOfferSeconds) {
            app.IdleWork(kQuietPassesBeforeComponents + ++busyRounds);
        } else {
            app.IdleWork(idlePasses);
        }
        // A short wait (the last pass worked, or its caller rested on it)
        // found nothing ready yet: the next pass waits, so sleeping here
        // only delays the answer to what comes next.
        if (!working)
            sleeper(kIdleSleepMs);
    } else {
        idlePasses = 0;
        lastTraffic = clock();
        // Traffic that never leaves six quiet passes in a row must not
        // starve the idle work: a second without an offer counts as one
        // more quiet pass past the components' threshold.
        if (clock() - lastIdleOffer >= kIdleOfferSeconds)
            app.IdleWork(kQuietPassesBeforeComponents + ++busyRounds);
    }
    networkWorkDone = waiterWorked;
    waiterWorked = 0;
    for (int32_t i = 0; i < multiplexers.count; ++i) {
        CMultiplexer* multiplexer = multiplexers.GetAt(i);
        if (multiplexer->enabled && multiplexer->Poll(socketSet.get()))
            networkWorkDone = 1;
    }
    // The administration server's sockets were in this wait: it is served
    // now, and what it does counts for this pass.
    CAdminServer* adminServer = app.GetAdminServer();
    if (ready && adminServer && !app.HasPendingConfig()) {
        adminServerWorked = adminServer->PollConnections(socketSet.get());
        adminPolledByPass = 1;
        if (adminServerWorked)
            networkWorkDone = 1;
    }
    // A waiter takes what its handle holds when it is served, whether or
    // not that made work: a wait that found only waiters ready left nothing
    // unconsumed.
    if (ready && !networkWorkDone && !adminServerWorked && !OnlyWaitersWereReady()) {
        // Sockets are ready but nothing consumes them: back off, ever longer.
        if (backoffDelay < kBackoffCeilingMs)
            backoffDelay += kBackoffStepMs;
        sleeper(backoffDelay);
    } else {
        backoffDelay = 1;
    }
}

int CMainLoop::IdleWork(int idlePassCount)
{
    app.GetBindRetryList().RetryWhenDue(clock(), [this](CMultiplexedServer* server) { return app.StartServer(server); });
    if (idlePassCount > kQuietPassesBeforeComponents) {
        lastIdleOffer = clock();
        for (int32_t i = 0; i < app.GetComponentCount(); ++i) {
            CServiceAppComponent* component = app.GetComponent(i);
            if (component->IsEnabled() && component->IdleWork(idlePassCount))
                return 1;
        }
    }
    app.PeriodicWork(idlePassCount);
    return 0;
}

void CMainLoop::AddMultiplexer(CMultiplexer* multiplexer, CLoopWaiter* waiter)
{
    multiplexer->AdjustConnections();
    multiplexers.SetAt(-1, multiplexer);
    if (waiter) {
        AddWaiter(waiter);
        multiplexerWaiters.push_back(waiter);
    }
}

void CMainLoop::ClearMultiplexers()
{
    multiplexers.RemoveAll();
    for (CLoopWaiter* waiter : multiplexerWaiters)
        RemoveWaiter(waiter);
    multiplexerWaiters.clear();
}

void CMainLoop::AddWaiter(CLoopWaiter* waiter)
{
    if (!waiter)
        return;
    for (const auto& [known, watched] : waiters) {
        if (known == waiter)
            return;
    }
    waiters.emplace_back(waiter, -1);
}

void CMainLoop::RemoveWaiter(CLoopWaiter* waiter)
{
    for (auto it = waiters.begin(); it != waiters.end(); ++it) {
        if (it->first != waiter)
            continue;
        if (it->second >= 0)
            socketSet->Watch(it->second, 0, 0);
        waiters.erase(it);
        return;
    }
}

void CMainLoop::RequestConfigCheck()
{
    configCheckRequested.store(1);
}

int CMainLoop::TakeConfigCheckRequest()
{
    return configCheckRequested.exchange(0);
}
