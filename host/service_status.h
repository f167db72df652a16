// The status a service reports to the service manager: the status block
// (the states and codes the service host works with) and the notify
// message each report becomes for systemd.
#pragma once

#include <cstdint>
#include <string>

// Service states as the status block holds them.
enum : int32_t {
    kServiceStateStopped = 1,
    kServiceStateStartPending = 2,
    kServiceStateStopPending = 3,
    kServiceStateRunning = 4,
    kServiceStateContinuePending = 5,
    kServiceStatePausePending = 6,
    kServiceStatePaused = 7,
};

// Controls a running service accepts: stop, pause and continue, shutdown.
constexpr int32_t kServiceControlsAccepted = 7;
constexpr int32_t kServiceOwnProcess = 0x10;
// How long the manager is asked to wait for a start and for a stop.
constexpr int32_t kStartWaitHintMs = 3000;
constexpr int32_t kStopWaitHintMs = 15000;

// Control codes the control handler takes.
enum : int {
    kControlStop = 1,
    kControlPause = 2,
    kControlContinue = 3,
    kControlInterrogate = 4,
    kControlShutdown = 5,
    // Examine the configuration file now.
    kControlCheckConfig = 6,
};

struct CServiceStatus {
    int32_t serviceType = kServiceOwnProcess;
    int32_t currentState = kServiceStateStartPending;
    int32_t controlsAccepted = kServiceControlsAccepted;
    int32_t exitCode = 0;
    int32_t serviceExitCode = 0;
    int32_t checkPoint = 0;
    int32_t waitHint = 0;
};

// The notify message of a report (lines without a final line feed), or
// empty when the state has nothing to tell. productName heads the status
// text, as in "Quarn - Paused": the service control wrapper reads a paused
// service from that ending.
//   start pending: EXTEND_TIMEOUT_USEC=<wait hint>
//   running:       READY=1, STATUS=<product> - Running
//   paused:        STATUS=<product> - Paused
//   stop pending:  STOPPING=1, STATUS=<product> - Stopping, EXTEND_TIMEOUT_USEC=<wait hint>
//   stopped:       STATUS= (cleared)
std::string ServiceNotification(const CServiceStatus& status, const char* productName);
