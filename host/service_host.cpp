// The service host: how the process comes to run as a service (started by
// systemd) or as a normal program (after asking), the service entry, the
// control handler fed by the control signals, and the status reports that
// become systemd notify messages.
#include "host/service_app.h"

#include "platform/single_lock.h"
#include "platform/systemd.h"
#include "core/log.h"
#include "core/message_box.h"
#include "core/sc_manager.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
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

int CServiceApp::Run()
{
    StartDispatcher();
    return 1;
}

void CServiceApp::StartDispatcher()
{
    WriteAppLog(kLogService, kLogGeneral, "Starting ServiceCtrlDispatcher...");
    const bool startedByManager = IsStartedByServiceManager();
    notifier.TakeFromEnvironment();
    if (startedByManager)
        serviceInternalStart();
    else
        AskRunAsProgram(kNotStartedByManager);
    controlSignals.Stop();
}

void CServiceApp::AskRunAsProgram(int32_t error)
{
    for (int32_t silent : kSilentErrors) {
        if (error == silent)
            return;
    }
    int answer = ShowMessageBox(nullptr, kBoxQuestion, "Service",
                                "Are you sure you want to run this service as a normal executable?\nIf you have "
                                "launched this application in error, please use the Windows Service Control "
                                "Manager to start the service correctly",
                                nullptr);
    if (answer != kButtonYes) {
        SetFinished(1);
        RequestStop();
        return;
    }
    WriteAppLog(kLogService, kLogVerbose,
                "ServiceCtrlDispatcher not started: Prompting user as to whether to run as non-service executable");
    WriteAppLog(kLogService, kLogGeneral, "ServiceCtrlDispatcher not started: Running as non-service executable");
    // Ctrl-C and the other control signals work in the foreground too.
    controlSignals.Start([this](int signal) { ControlHandler(ControlCodeOf(signal)); });
    RunService();
}

void CServiceApp::serviceInternalStart()
{
    WriteAppLog(kLogService, kLogGeneral, "ServiceCtrlDispatcher started: Running as service");
    {
        CSingleLock hold(&appLock, 1);
        serviceStatus = CServiceStatus();
    }
    SetRunningAsService(1);
    if (!controlSignals.Start([this](int signal) { ControlHandler(ControlCodeOf(signal)); })) {
        SetRunningAsService(0);
        return;
    }
    serviceInternalReportStatusToSCMgr(kServiceStateStartPending, 0, kStartWaitHintMs);
    serviceInternalReportStatusToSCMgr(kServiceStateRunning, 0, 0);
    if (!SetWorkingFolder(serviceName))
        return;
    RunService();
}

int CServiceApp::SetWorkingFolder(const char* name)
{
    std::string folder;
    SystemdPlaces places;
    if (IsSystemdRunning(places)) {
        char* registered = CSCService::GetServiceFolder(name, places);
        folder = registered;
        free(registered);
    }
    if (folder.empty())
        folder = programFolder ? programFolder : "";
    CLog* log = GetLog();
    if (folder.empty() || chdir(folder.c_str()) != 0) {
        if (log)
            log->Printf(kLogService, kLogVerbose, "Service couldn't change to directory '%s'", folder.c_str());
        return 0;
    }
    if (log)
        log->Printf(kLogService, kLogVerbose, "Service running in directory '%s'", folder.c_str());
    // Kept as the program folder, without a build tree's "Release".
    free(programFolder);
    programFolder = strdup(ProgramFolderOf((folder + "/").c_str()).c_str());
    return 1;
}

int CServiceApp::serviceInternalReportStatusToSCMgr(int32_t state, int32_t exitCode, int32_t waitHint)
{
    if (!IsRunningAsService())
        return 1;
    // Under the lock, so that the manager hears the reports in the order of
    // their check points.
    CSingleLock hold(&appLock, 1);
    serviceStatus.controlsAccepted = state == kServiceStateStartPending ? 0 : kServiceControlsAccepted;
    serviceStatus.exitCode = exitCode;
    serviceStatus.currentState = state;
    serviceStatus.waitHint = waitHint;
    if (state == kServiceStateRunning || state == kServiceStateStopped)
        serviceStatus.checkPoint = 0;
    else
        serviceStatus.checkPoint = checkPointCounter++;
    std::string message = ServiceNotification(serviceStatus, productName);
    return message.empty() || notifier.Send(message) ? 1 : 0;
}

CServiceStatus CServiceApp::GetServiceStatus()
{
    CSingleLock hold(&appLock, 1);
    return serviceStatus;
}

void CServiceApp::ControlHandler(int code)
{
    switch (code) {
    case kControlStop:
        WriteAppLog(kLogService, kLogGeneral, "Stop");
        RequestStop();
        return;
    case kControlPause:
    case kControlContinue: {
        // Reported at once; the main loop applies it at its next step.
        const bool pause = code == kControlPause;
        WriteAppLog(kLogService, kLogGeneral, pause ? "Pause" : "Continue");
        CServiceStatus status = GetServiceStatus();
        serviceInternalReportStatusToSCMgr(pause ? kServiceStatePaused : kServiceStateRunning, status.exitCode,
                                           status.waitHint);
        CSingleLock hold(&appLock, 1);
        (pause ? pendingPause : pendingContinue) = 1;
        break;
    }
    case kControlInterrogate:
        break;
    case kControlShutdown:
        LogFlushed(kLogService, kLogCritical, "System Shutdown");
        RequestStop();
        break;
    case kControlCheckConfig:
        WriteAppLog(kLogService, kLogGeneral, "Examine configuration");
        RequestConfigCheck();
        break;
    default:
        if (GetLog())
            GetLog()->Printf(kLogService, kLogGeneral, "Unknown %d", code);
        break;
    }
    CServiceStatus status = GetServiceStatus();
    serviceInternalReportStatusToSCMgr(status.currentState, status.exitCode, status.waitHint);
}
