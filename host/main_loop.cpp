// The main loop's two steps: RunStep (stop, pause, the tick) and
// PollNetwork (one wait over every socket, then every multiplexer's work),
// with the idle work that runs when a wait found nothing to do.
#include "host/service_app.h"

#include "net/multiplexed_server.h"
#include "net/multiplexer.h"
#include "net/socket_set.h"
#include "platform/single_lock.h"
#include "host/admin_server.h"
#include "core/log.h"
#include "core/statistics.h"

namespace {

constexpr int32_t kSelectMs = 1000;
constexpr int32_t kIdleSleepMs = 5;
constexpr int32_t kBackoffStepMs = 4;
constexpr int32_t kBackoffCeilingMs = 500;
constexpr int32_t kConfigCheckSeconds = 120;
constexpr int32_t kConfigCheckTicks = 800;
constexpr int32_t kQuietPassesBeforeComponents = 5;
constexpr int32_t kBindRetryStepSeconds = 5;

}  // namespace

int CServiceApp::ProcessingLoop()
{
    while (RunStep())
        PollNetwork(0);
    return 0;
}

int CServiceApp::RunStep()
{
    if (!IsNotStopped()) {
        // Finish what the administration server has in hand (the reply to
        // the stop itself, for one), but a client that keeps it busy must
        // not hold the stop up for ever.
        if (adminServer) {
            int64_t start = clockSource();
            while (adminServer->PollConnections(socketSet) && clockSource() - start < stopDrainSeconds)
                sleeper(0);
        }
        if (statisticsManager)
            statisticsManager->Save(1);
        if (GetLog())
            GetLog()->Flush(1);
        return 0;
    }
    int pauseNow = 0;
    {
        CSingleLock hold(&appLock, 1);
        if (pendingPause) {
            pendingPause = 0;
            pauseNow = 1;
        }
    }
    if (pauseNow)
        Pause();
    while (IsPaused() && IsNotStopped()) {
        socketSet->Clear();
        if (!WaitForSockets(socketSet, kSelectMs))
            sleeper(kIdleSleepMs);
        Tick();
    }
    Tick();
    return 1;
}

int CServiceApp::WaitForSockets(CSocketSet* set, int32_t ms)
{
    if (HasPendingConfig())
        return 0;
    if (adminServer)
        adminServer->AddSockets(set);
    return set->Wait(ms) > 0 ? 1 : 0;
}

int CServiceApp::Tick()
{
    int polled = 0;
    if (tickCount % 2 == 0 && adminServer) {
        polled = adminServer->PollConnections(socketSet);
        adminServerWorked = polled;
    }
    if (tickCount % 10 == 0) {
        int64_t now = clockSource();
        if (statisticsManager)
            statisticsManager->Roll(now);
        if (reportsSwitch && reports)
            PublishDueReports();
        int applied = 0;
        if (HasPendingConfig() && IsNotStopped()) {
            Reconfigure();
            applied = 1;
        }
        int checkDue = now - lastConfigCheck > kConfigCheckSeconds;
        // A check asked for from outside waits while a configuration was
        // just applied.
        int checkAsked = !applied && TakeConfigCheckRequest();
        if (checkDue || checkAsked || tickCount % kConfigCheckTicks == 0) {
            if (!applied) {
                if (FileCacheRefreshed())
                    ConfigureFromFile();
                if (checkDue || checkAsked) {
                    CheckConfigFile();
                    lastConfigCheck = now;
                }
            } else if (checkDue) {
                lastConfigCheck = now;
            }
            sleeper(0);
            if (statisticsManager)
                statisticsManager->Save(0);
            tickCount = 0;
        }
    }
    ++tickCount;
    return polled;
}

void CServiceApp::PollNetwork(int busy)
{
    socketSet->Clear();
    for (int32_t i = 0; i < multiplexers.count; ++i) {
        CMultiplexer* multiplexer = multiplexers.GetAt(i);
        if (multiplexer->enabled)
            multiplexer->PrepareSelect(socketSet);
    }
    int32_t timeout = busy || networkWorkDone ? 0 : kSelectMs;
    int ready = WaitForSockets(socketSet, timeout);
    if (!ready) {
        ++idlePasses;
        backoffDelay = 1;
        IdleWork(idlePasses);
        sleeper(kIdleSleepMs);
    } else {
        idlePasses = 0;
    }
    networkWorkDone = 0;
    for (int32_t i = 0; i < multiplexers.count; ++i) {
        CMultiplexer* multiplexer = multiplexers.GetAt(i);
        if (multiplexer->enabled && multiplexer->Poll(socketSet))
            networkWorkDone = 1;
    }
    if (ready && !networkWorkDone && !adminServerWorked) {
        // Sockets are ready but nothing consumes them: back off, ever longer.
        if (backoffDelay < kBackoffCeilingMs)
            backoffDelay += kBackoffStepMs;
        sleeper(backoffDelay);
    } else {
        backoffDelay = 1;
    }
}

int CServiceApp::IdleWork(int idlePassCount)
{
    int64_t now = clockSource();
    if (now - lastBindRetry > bindRetryInterval) {
        for (int32_t i = 0; i < bindRetryServers.count;) {
            if (StartServer(bindRetryServers.GetAt(i))) {
                bindRetryServers.RemoveAt(i);
            } else {
                bindRetryInterval += kBindRetryStepSeconds;
                ++i;
            }
        }
        lastBindRetry = now;
    }
    if (idlePassCount > kQuietPassesBeforeComponents) {
        for (int32_t i = 0; i < components.count; ++i) {
            CServiceAppComponent* component = components.GetAt(i);
            if (component->IsEnabled() && component->IdleWork(idlePassCount))
                return 1;
        }
    }
    PeriodicWork(idlePassCount);
    return 0;
}
