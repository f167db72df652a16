// The service host: how the process comes to run as a service (started by
// systemd) or as a normal program (after asking), the service entry, the
// control handler fed by the control signals, the status reports that
// become systemd notify messages, the status text, and the changes of
// state (stop, pause, continue, exit) with the run flags they drive.
//
// The status block and the status text are read and changed under the
// host's status lock, the run flags under their own; a report is sent
// while the status lock is held, so that the service manager hears the
// reports in the order of their check points.
#pragma once

#include "foundation/text/binstr.h"
#include "net/wake_event.h"
#include "platform/control_signals.h"
#include "platform/critical_section.h"
#include "platform/service_notifier.h"
#include "host/run_flags.h"
#include "host/service_status.h"

#include <cstdint>
#include <string>

class CServiceApp;

class CServiceHost {
public:
    // The host of app, which outlives it. The hooks of app (OnStopping,
    // OnPause, OnContinue) are called through app.
    explicit CServiceHost(CServiceApp& app);
    CServiceHost(const CServiceHost&) = delete;
    CServiceHost& operator=(const CServiceHost&) = delete;

    // Runs the service entry on this thread when the service manager
    // started the process; otherwise asks AskRunAsProgram with 1063 (not
    // started by the manager). Ends the control-signal thread after.
    void StartDispatcher();
    // Returns quietly for the dispatcher errors that need no question; else
    // asks whether to run as a normal program, and runs the service on this
    // thread on yes (Ctrl-C and the other control signals work there too);
    // on no (or the end of input) says so on standard error, sets exit code 1
    // and marks it finished and stopped.
    void AskRunAsProgram(int32_t error);
    // The service entry: the control handler, the first status reports, the
    // working folder, then the service body.
    void Start();
    // Makes the folder of the service's program current and keeps it as
    // the program folder; 1 on success.
    int SetWorkingFolder(const char* serviceName);
    // Stores the state in the status block and tells the service manager;
    // 1 on success, and when not running as a service.
    int ReportStatus(int32_t state, int32_t exitCode, int32_t waitHint);
    CServiceStatus GetServiceStatus();
    // A control from the service manager (the control-signal thread).
    void ControlHandler(int code);

    // Asks the processing loop to end, and ends its wait (GetStopWake).
    void Stop(const char* reason);
    // Stops (once) and waits until the service has finished.
    void RequestStop();
    // Waits until the finished flag is set after asking for a stop once.
    void DoStop();
    // After the process's entry returns: stops the service when it still
    // runs and waits until it has finished. 0.
    int Exit();
    // Enters and leaves the paused state.
    void Pause();
    void Continue();
    // The paused flag, after applying a pending continue.
    int IsPaused();
    // The system shuts down (flag 0) or the user logs off (1). 1.
    int EndSession(int flag);

    // The status text: the product name, " - " and the state (by default
    // the one the run flags say).
    void UpdateStatusText(const char* state);
    std::string GetStatusText();

    CRunFlags& GetRunFlags() { return runFlags; }
    CServiceNotifier& GetNotifier() { return notifier; }
    // The wake event of the main loop's socket set while the processing
    // loop runs: a stop asked for on another thread (a signal) ends the
    // loop's wait at once rather than when the wait times out.
    CWakeSlot& GetStopWake() { return stopWake; }

private:
    // After a pause or a continue: the status text, the log line and the
    // report of the state.
    void AnnounceState(const char* logLine, int32_t state);

    CServiceApp& app;
    CRunFlags runFlags;
    // Guards the status block and the status text.
    CCriticalSection statusLock;
    // What was last reported to the service manager.
    CServiceStatus serviceStatus;
    CStr statusText;
    // Where reports go.
    CServiceNotifier notifier;
    // Takes the control signals while the service runs.
    CControlSignals controlSignals;
    // Signalled by Stop.
    CWakeSlot stopWake;
};
