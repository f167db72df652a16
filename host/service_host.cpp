/*
 * Runs the application as a systemd service or, once the user agrees, as an ordinary foreground
 * program, and turns signals into control actions. StartDispatcher chooses between the two ways;
 * both connect the signals to ControlHandler before they enter the application's RunService.
 * Requests travel through runFlags: a pause or continue is left pending there, while a stop is
 * carried out by the caller, which then waits until the flags say the run has finished. State
 * reports pass through ReportStatus, which keeps serviceStatus under statusLock and sends it to
 * the manager only when running as a service.
 */
#include "host/service_host.h"

#include "foundation/text/binstr.h"
#include "platform/single_lock.h"
#include "platform/sleep_ms.h"
#include "platform/systemd.h"
#include "host/main_loop.h"
#include "host/service_app.h"
#include "core/logs/log.h"
#include "core/logs/message_box.h"
#include "core/service/sc_manager.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// The dispatcher's error for a program the service manager did not start.
constexpr int32_t kNotStartedByManager = 1063;

// Dispatcher errors that end the process without a question.
constexpr int32_t kSilentErrors[] = {13,   87,   1054, 1055, 1056, 1058, 1060, 1061, 1062,
                                     1066, 1068, 1069, 1070, 1072, 1073, 1075, 1077};

// Numbers the pending reports of the process, from 1 on.
std::atomic<int32_t> checkPointCounter{1};

// A signal without a meaning here gives 0, which ControlHandler logs as unknown. SIGINT is treated
// like SIGTERM, so Ctrl-C stops a foreground run in the same way.
int ControlCodeOf(int signal)
{
    switch (signal) {
    case SIGTERM:
    case SIGINT:
        return kControlStop;
    case SIGUSR1:
        return kControlPause;
    case SIGUSR2:
        return kControlContinue;
    case SIGHUP:
        return kControlCheckConfig;
    default:
        return 0;
    }
}

}  // namespace

CServiceHost::CServiceHost(CServiceApp& app) : app(app) {}

void CServiceHost::StartDispatcher()
{
    app.WriteAppLog(kLogService, kLogGeneral, "Starting ServiceCtrlDispatcher...");
    // Asked before the notifier takes its data from the environment, so the answer cannot depend
    // on what that step leaves there.
    const bool startedByManager = IsStartedByServiceManager();
    notifier.TakeFromEnvironment();
    if (startedByManager)
        Start();
    else
        AskRunAsProgram(kNotStartedByManager);
    // Also reached when the run was declined and the signals were never started.
    controlSignals.Stop();
}

void CServiceHost::AskRunAsProgram(int32_t error)
{
    // For these codes the function returns before asking, and nothing runs. The one code
    // StartDispatcher passes, 1063, is not among them, so the question is asked.
    for (int32_t silent : kSilentErrors) {
        if (error == silent)
            return;
    }
    CStr question;
    question.Format("Are you sure you want to run this service as a normal executable?\nIf you have launched this "
                    "application in error, please use systemd (systemctl start %s) to start the service correctly",
                    app.GetServiceName());
    int answer = ShowMessageBox(nullptr, kBoxQuestion, "Service", question.data, nullptr);
    if (answer != kButtonYes) {
        // Declined (or the end of input): nothing ran, which the exit code
        // and standard error say.
        ShowMessageBox(nullptr, kBoxError, "Service", "Not started: running as a normal executable was declined",
                       nullptr);
        app.GetCommandRun().SetExitCode(1);
        // Must come before RequestStop: no run was started that could set the flag, and DoStop
        // would wait for it forever.
        runFlags.SetFinished(1);
        RequestStop();
        return;
    }
    app.WriteAppLog(kLogService, kLogVerbose,
                    "ServiceCtrlDispatcher not started: Prompting user as to whether to run as non-service "
                    "executable");
    app.WriteAppLog(kLogService, kLogGeneral, "ServiceCtrlDispatcher not started: Running as non-service executable");
    // Ctrl-C and the other control signals work in the foreground too.
    controlSignals.Start([this](int signal) { ControlHandler(ControlCodeOf(signal)); });
    // Running-as-service is not set on this path, and while it is unset ReportStatus returns 1
    // without sending anything.
    app.RunService();
}

void CServiceHost::Start()
{
    app.WriteAppLog(kLogService, kLogGeneral, "ServiceCtrlDispatcher started: Running as service");
    {
        // The inner block gives the lock back before ReportStatus takes it below.
        CSingleLock hold(&statusLock, 1);
        serviceStatus = CServiceStatus();
    }
    // Set before the signals start and before the first report, since ReportStatus drops whatever
    // comes while it is unset.
    app.SetRunningAsService(1);
    if (!controlSignals.Start([this](int signal) { ControlHandler(ControlCodeOf(signal)); })) {
        app.SetRunningAsService(0);
        return;
    }
    ReportStatus(kServiceStateStartPending, 0, kStartWaitHintMs);
    ReportStatus(kServiceStateRunning, 0, 0);
    if (!SetWorkingFolder(app.GetServiceName()))
        return;
    app.RunService();
}

// Moves the process to the folder registered for the service, or to the program folder when
// systemd is not running or the registered one is empty. Returns 0 when there is no folder or it
// cannot be entered, and Start then does not run the application.
int CServiceHost::SetWorkingFolder(const char* name)
{
    std::string folder;
    SystemdPlaces places;
    if (IsSystemdRunning(places)) {
        char* registered = CSCService::GetServiceFolder(name, places);
        folder = registered;
        // The returned string belongs to this function, so it is freed once folder holds a copy.
        free(registered);
    }
    if (folder.empty())
        folder = app.GetPlace().GetProgramFolder();
    CLog* log = app.GetLog();
    if (folder.empty() || chdir(folder.c_str()) != 0) {
        if (log)
            log->Printf(kLogService, kLogVerbose, "Service couldn't change to directory '%s'", folder.c_str());
        return 0;
    }
    if (log)
        log->Printf(kLogService, kLogVerbose, "Service running in directory '%s'", folder.c_str());
    // Kept as the program folder, without a build tree's "Release".
    app.GetPlace().SetProgramFolder(ProgramFolderOf((folder + "/").c_str()).c_str());
    return 1;
}

int CServiceHost::ReportStatus(int32_t state, int32_t exitCode, int32_t waitHint)
{
    if (!app.IsRunningAsService())
        return 1;
    // Held until the message is sent, so reports from different threads go out in the order in
    // which they changed serviceStatus.
    CSingleLock hold(&statusLock, 1);
    serviceStatus.controlsAccepted = state == kServiceStateStartPending ? 0 : kServiceControlsAccepted;
    serviceStatus.exitCode = exitCode;
    serviceStatus.currentState = state;
    serviceStatus.waitHint = waitHint;
    // Running and stopped are settled states and carry 0; the others, paused included, take the
    // next number. The first start pending gets 1, running then 0, and a stop pending after that
    // 2.
    if (state == kServiceStateRunning || state == kServiceStateStopped)
        serviceStatus.checkPoint = 0;
    else
        serviceStatus.checkPoint = checkPointCounter++;
    std::string message = ServiceNotification(serviceStatus, app.GetProductName());
    // A state for which there is no message to send counts as reported.
    return message.empty() || notifier.Send(message) ? 1 : 0;
}

// Returns a copy, so callers can hand its fields to ReportStatus without holding the lock.
CServiceStatus CServiceHost::GetServiceStatus()
{
    CSingleLock hold(&statusLock, 1);
    return serviceStatus;
}

void CServiceHost::ControlHandler(int code)
{
    switch (code) {
    case kControlStop:
        app.WriteAppLog(kLogService, kLogGeneral, "Stop");
        RequestStop();
        // Skips the repeated report at the end, as RequestStop comes back only with the stop
        // completed.
        return;
    case kControlPause:
    case kControlContinue: {
        // Reported at once; the main loop applies it at its next step.
        const bool pause = code == kControlPause;
        app.WriteAppLog(kLogService, kLogGeneral, pause ? "Pause" : "Continue");
        CServiceStatus status = GetServiceStatus();
        ReportStatus(pause ? kServiceStatePaused : kServiceStateRunning, status.exitCode, status.waitHint);
        if (pause)
            runFlags.SetPendingPause();
        else
            runFlags.SetPendingContinue();
        break;
    }
    // Needs no action of its own: the report after the switch is the answer.
    case kControlInterrogate:
        break;
    case kControlShutdown:
        app.LogFlushed(kLogService, kLogCritical, "System Shutdown");
        RequestStop();
        break;
    case kControlCheckConfig:
        app.WriteAppLog(kLogService, kLogGeneral, "Examine configuration");
        app.GetMainLoop().RequestConfigCheck();
        break;
    default:
        if (CLog* log = app.GetLog())
            log->Printf(kLogService, kLogGeneral, "Unknown %d", code);
        break;
    }
    // Sends the present state again; after a pause or continue that is the state just set above.
    CServiceStatus status = GetServiceStatus();
    ReportStatus(status.currentState, status.exitCode, status.waitHint);
}

void CServiceHost::UpdateStatusText(const char* state)
{
    CSingleLock hold(&statusLock, 1);
    if (!state) {
        // Without a given text the flags decide, and a requested stop outranks a pause. Callers
        // passing null must therefore change the flags first.
        CRunFlags::State flags = runFlags.Read();
        state = flags.stopRequested ? "Stopping" : flags.paused ? "Paused" : "Running";
    }
    statusText.Set(0, "");
    statusText.AppendFormat("%s - %s", app.GetProductName(), state);
}

std::string CServiceHost::GetStatusText()
{
    CSingleLock hold(&statusLock, 1);
    return statusText.data ? statusText.data : "";
}

// Only asks for the stop; waiting for the run to finish is left to DoStop and Exit. The flag is
// set before the status text, which is derived from it, and before the wake-up, so that a woken
// waiter finds the request.
void CServiceHost::Stop(const char* reason)
{
    app.WriteAppLog(kLogMessage, kLogDebug, "Stopping...");
    app.OnStopping();
    runFlags.SetStopRequested();
    app.WriteAppLog(kLogMessage, kLogDebug, "Updating Status...");
    UpdateStatusText(nullptr);
    CLog* log = app.GetLog();
    // The reason is logged only when the log is at debug level or above and the bit for
    // kLogMessage is set in its type mask.
    if (log && log->GetLevel() >= kLogDebug && (log->GetTypeMask() >> kLogMessage) & 1)
        log->Printf(kLogMessage, kLogDebug, "Stopped (%s)", reason ? reason : "");
    else
        app.WriteAppLog(kLogMessage, kLogGeneral, "Stopped");
    ReportStatus(kServiceStateStopPending, 0, kStopWaitHintMs);
    stopWake.Signal();
}

void CServiceHost::RequestStop()
{
    DoStop();
    // Set after DoStop has waited, so a later RequestStop returns at once and Exit skips its own
    // wait.
    runFlags.SetStopDone();
}

void CServiceHost::DoStop()
{
    CRunFlags::State flags = runFlags.Read();
    if (flags.stopDone)
        return;
    // A pause is lifted first, so OnContinue runs before OnStopping.
    if (flags.paused)
        Continue();
    if (runFlags.IsNotStopped()) {
        app.WriteAppLog(kLogMessage, kLogGeneral, "Awaiting stop...");
        Stop("Shutdown");
    }
    // There is no time limit, so this must not be called on the thread that still has to set the
    // finished flag.
    while (!runFlags.IsFinished())
        SleepMs(1);
    ReportStatus(kServiceStateStopped, 0, 0);
}

// Stops the run if RequestStop has not done so already. The stopped state is reported in either
// case, and the result is 0.
int CServiceHost::Exit()
{
    app.LogFlushed(kLogService, kLogCritical, "Exiting");
    CRunFlags::State flags = runFlags.Read();
    if (!flags.stopDone) {
        if (flags.paused)
            Continue();
        if (runFlags.IsNotStopped())
            Stop("ExitInstance");
        while (!runFlags.IsFinished())
            SleepMs(1);
    }
    ReportStatus(kServiceStateStopped, 0, 0);
    return 0;
}

void CServiceHost::Pause()
{
    // Set before AnnounceState, whose status text is built from the flags.
    runFlags.SetPaused();
    app.OnPause();
    AnnounceState("Paused", kServiceStatePaused);
}

void CServiceHost::Continue()
{
    // A continue still pending is done by this one.
    runFlags.ClearPaused();
    app.OnContinue();
    AnnounceState("Restarted", kServiceStateRunning);
}

void CServiceHost::AnnounceState(const char* logLine, int32_t state)
{
    UpdateStatusText(nullptr);
    app.WriteAppLog(kLogMessage, kLogGeneral, logLine);
    ReportStatus(state, 0, 0);
}

int CServiceHost::IsPaused()
{
    // More than a query: a continue left pending by ControlHandler is carried out here, so the
    // call may run OnContinue and send a report.
    if (runFlags.TakePendingContinue())
        Continue();
    return runFlags.IsPaused();
}

// Flag 0 stops the components and then requests the stop without waiting for its end; 1 is only
// logged, and other values do nothing. The result is 1 in each case.
int CServiceHost::EndSession(int flag)
{
    if (flag == 0) {
        app.LogFlushed(kLogService, kLogCritical, "Windows EndSession: Shutdown");
        app.StopComponents();
        Stop("QueryEndSession");
    } else if (flag == 1) {
        app.LogFlushed(kLogService, kLogCritical, "Windows EndSession: User/console LogOff");
    }
    return 1;
}
