/*
 * Builds the systemd notify text for a status report: ServiceNotification picks the lines by
 * state, and two helpers format the status and timeout lines.
 */
#include "host/service_status.h"

namespace {

std::string Status(const char* productName, const char* state)
{
    return std::string("STATUS=") + (productName ? productName : "") + " - " + state;
}

std::string ExtendTimeout(int32_t waitHintMs)
{
    // Widened before multiplying, since a hint above 2147483 ms would overflow 32 bits; 3000 ms
    // becomes 3000000.
    return "EXTEND_TIMEOUT_USEC=" + std::to_string(static_cast<int64_t>(waitHintMs) * 1000);
}

}  // namespace

std::string ServiceNotification(const CServiceStatus& status, const char* productName)
{
    switch (status.currentState) {
    case kServiceStateStartPending:
    case kServiceStateContinuePending:
    case kServiceStatePausePending:
        // Without a positive hint the report is empty, rather than asking for a timeout of zero.
        return status.waitHint > 0 ? ExtendTimeout(status.waitHint) : std::string();
    case kServiceStateRunning:
        return "READY=1\n" + Status(productName, "Running");
    case kServiceStatePaused:
        return Status(productName, "Paused");
    case kServiceStateStopPending: {
        std::string text = "STOPPING=1\n" + Status(productName, "Stopping");
        return status.waitHint > 0 ? text + "\n" + ExtendTimeout(status.waitHint) : text;
    }
    case kServiceStateStopped:
        return "STATUS=";
    default:
        return std::string();
    }
}
