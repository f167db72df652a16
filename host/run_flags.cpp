// The run flags and the changes of state they drive: stop, pause, continue
// and the end of the service, each reported to the service manager while
// the process runs as a service. The flags are read and changed only under
// the application lock; the main loop thread applies a pending pause or
// continue, while a stop may be asked for on any thread.
#include "host/service_app.h"

#include "platform/single_lock.h"
#include "platform/sleep_ms.h"
#include "core/log.h"

void CServiceApp::UpdateStatusText(const char* state)
{
    CSingleLock hold(&appLock, 1);
    if (!state)
        state = stopRequested ? "Stopping" : paused ? "Paused" : "Running";
    statusText.Set(0, "");
    statusText.AppendFormat("%s - %s", productName, state);
}

void CServiceApp::SetFinished(int flag)
{
    CSingleLock hold(&appLock, 1);
    finished = flag;
}

int CServiceApp::IsFinished()
{
    CSingleLock hold(&appLock, 1);
    return finished;
}

int CServiceApp::IsNotStopped()
{
    CSingleLock hold(&appLock, 1);
    return stopRequested ? 0 : 1;
}

int CServiceApp::IsPaused()
{
    int continueNow;
    {
        CSingleLock hold(&appLock, 1);
        continueNow = pendingContinue;
        pendingContinue = 0;
    }
    if (continueNow)
        Continue();
    CSingleLock hold(&appLock, 1);
    return paused;
}

int CServiceApp::TakePendingPause()
{
    CSingleLock hold(&appLock, 1);
    int pending = pendingPause;
    pendingPause = 0;
    return pending;
}

void CServiceApp::Stop(const char* reason)
{
    WriteAppLog(kLogMessage, kLogDebug, "Stopping...");
    OnStopping();
    {
        CSingleLock hold(&appLock, 1);
        stopRequested = 1;
    }
    WriteAppLog(kLogMessage, kLogDebug, "Updating Status...");
    UpdateStatusText();
    CLog* log = GetLog();
    if (log && log->GetLevel() >= kLogDebug && (log->GetTypeMask() >> kLogMessage) & 1)
        log->Printf(kLogMessage, kLogDebug, "Stopped (%s)", reason ? reason : "");
    else
        WriteAppLog(kLogMessage, kLogGeneral, "Stopped");
    serviceInternalReportStatusToSCMgr(kServiceStateStopPending, 0, kStopWaitHintMs);
}

void CServiceApp::RequestStop()
{
    DoStop();
    CSingleLock hold(&appLock, 1);
    stopDone = 1;
}

void CServiceApp::DoStop()
{
    int wasPaused;
    {
        CSingleLock hold(&appLock, 1);
        if (stopDone)
            return;
        wasPaused = paused;
    }
    if (wasPaused)
        Continue();
    if (IsNotStopped()) {
        WriteAppLog(kLogMessage, kLogGeneral, "Awaiting stop...");
        Stop("Shutdown");
    }
    while (!IsFinished())
        SleepMs(1);
    serviceInternalReportStatusToSCMgr(kServiceStateStopped, 0, 0);
}

int CServiceApp::Exit()
{
    LogFlushed(kLogService, kLogCritical, "Exiting");
    int done;
    int wasPaused;
    {
        CSingleLock hold(&appLock, 1);
        done = stopDone;
        wasPaused = paused;
    }
    if (!done) {
        if (wasPaused)
            Continue();
        if (IsNotStopped())
            Stop("ExitInstance");
        while (!IsFinished())
            SleepMs(1);
    }
    serviceInternalReportStatusToSCMgr(kServiceStateStopped, 0, 0);
    return 0;
}

void CServiceApp::Pause()
{
    {
        CSingleLock hold(&appLock, 1);
        paused = 1;
    }
    OnPause();
    UpdateStatusText();
    WriteAppLog(kLogMessage, kLogGeneral, "Paused");
    serviceInternalReportStatusToSCMgr(kServiceStatePaused, 0, 0);
}

void CServiceApp::Continue()
{
    {
        // A continue still pending is done by this one.
        CSingleLock hold(&appLock, 1);
        paused = 0;
        pendingContinue = 0;
    }
    OnContinue();
    UpdateStatusText();
    WriteAppLog(kLogMessage, kLogGeneral, "Restarted");
    serviceInternalReportStatusToSCMgr(kServiceStateRunning, 0, 0);
}

int CServiceApp::EndSession(int flag)
{
    if (flag == 0) {
        LogFlushed(kLogService, kLogCritical, "Windows EndSession: Shutdown");
        StopComponents();
        Stop("QueryEndSession");
    } else if (flag == 1) {
        LogFlushed(kLogService, kLogCritical, "Windows EndSession: User/console LogOff");
    }
    return 1;
}
