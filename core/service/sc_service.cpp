/*
 * Turns service requests into systemctl calls and translates the text or failure that comes back
 * into the states and codes callers expect. ReadStatus fills the cached fields from a single show
 * call, and QueryStatus, Control and GetStartType go through it. Starting, stopping, pausing and
 * continuing share Control, which sends the verb and then reads the status again. The program
 * folder is looked up by name, apart from that cache.
 */
#include "core/service/sc_manager.h"

#include "platform/sleep_ms.h"
#include "core/service/admin_result.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kPendingPollMs = 50;
const char* const kShownProperties = "--property=LoadState,ActiveState,SubState,StatusText,UnitFileState";

// The service host shows its state as the last part of its status text,
// "<product> - Paused" while paused.
bool IsPausedStatusText(const std::string& text)
{
    static const char kSuffix[] = " - Paused";
    // sizeof counts the closing zero, so 10 - 1 gives the 9 characters compared. The size test
    // comes first because the subtraction would wrap around for a shorter text.
    const size_t length = sizeof kSuffix - 1;
    return text.size() >= length && text.compare(text.size() - length, length, kSuffix) == 0;
}

// The status text matters only for an active unit: "active" with "X - Paused" gives 2, while
// "deactivating" with the same text gives 1.
int StateOf(const std::string& active, const std::string& statusText)
{
    if (active == "active" || active == "reloading")
        return IsPausedStatusText(statusText) ? kServicePaused : kServiceRunning;
    if (active == "activating")
        return kServiceStartPending;
    if (active == "deactivating")
        return kServiceStopPending;
    if (active == "inactive" || active == "failed")
        return kServiceStopped;
    return kServiceOtherState;
}

std::string ShowProperty(const SystemctlResult& result, const char* key)
{
    std::string value;
    FindShownProperty(result.output, key, value);
    return value;
}

}  // namespace

CSCService::CSCService(const char* name, const SystemdPlaces& places)
    : name(name), places(places)
{
}

CSCService::~CSCService() = default;

int CSCService::ReadStatus()
{
    SystemctlResult shown = RunSystemctl(places, {"show", kShownProperties, ServiceUnitName(name.data)});
    // A failed call returns before any field is written, so the last good state stays.
    if (!shown.Succeeded())
        return SystemctlFailureCode(shown);
    loadState = ShowProperty(shown, "LoadState");
    unitFileState = ShowProperty(shown, "UnitFileState");
    state = StateOf(ShowProperty(shown, "ActiveState"), ShowProperty(shown, "StatusText"));
    return kAdminSuccess;
}

int CSCService::QueryStatus(int refresh, int* error)
{
    if (refresh) {
        int code = ReadStatus();
        if (error)
            *error = code;
    }
    return state;
}

int CSCService::Control(const char* verb, const char* option1, const char* option2)
{
    std::vector<std::string> arguments = {verb};
    for (const char* option : {option1, option2}) {
        if (option)
            arguments.push_back(option);
    }
    arguments.push_back(ServiceUnitName(name.data));
    SystemctlResult result = RunSystemctl(places, arguments);
    if (!result.Succeeded())
        return SystemctlFailureCode(result);
    // Its code is dropped because the request itself succeeded. With --no-block the job may still
    // be waiting, so this can read the old state.
    ReadStatus();
    return kAdminSuccess;
}

int CSCService::StartOrContinue(int* error)
{
    int code = kAdminSuccess;
    // Set before the first query, so slow systemctl calls use up the limit too. With timeoutMs 120
    // and instant queries, a service that stays pending is read at 0, 50, 100 and 150 ms, then
    // times out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(places.timeoutMs);
    int current = QueryStatus(1, &code);
    while (code == kAdminSuccess && current == kServiceStopPending) {
        if (std::chrono::steady_clock::now() >= deadline) {
            code = kAdminTimeout;
            break;
        }
        SleepMs(kPendingPollMs);
        current = QueryStatus(1, &code);
    }
    if (code == kAdminSuccess) {
        if (current == kServiceStopped)
            code = Control("start", "--no-block", nullptr);
        else if (current == kServicePaused)
            code = Control("kill", "--kill-whom=main", "--signal=SIGUSR2");
        else {
            if (error)
                *error = kAdminSuccess;
            return 0;
        }
    }
    if (error)
        *error = code;
    return code == kAdminSuccess ? 1 : 0;
}

int CSCService::Stop(int* error)
{
    int code = Control("stop", "--no-block", nullptr);
    if (error)
        *error = code;
    return code == kAdminSuccess ? 1 : 0;
}

int CSCService::Pause(int* error)
{
    // Only the main process gets the signal: SIGUSR1 ends a process that does not handle it.
    int code = Control("kill", "--kill-whom=main", "--signal=SIGUSR1");
    if (error)
        *error = code;
    return code == kAdminSuccess ? 1 : 0;
}

const char* CSCService::GetImagePath()
{
    char* folder = GetServiceFolder(name.data, places);
    imagePath.Set(static_cast<int32_t>(std::strlen(folder)), folder);
    free(folder);
    return imagePath.data ? imagePath.data : "";
}

int CSCService::GetStartType()
{
    if (ReadStatus() != kAdminSuccess)
        return kServiceDemandStart;
    if (unitFileState == "enabled" || unitFileState == "enabled-runtime")
        return kServiceAutoStart;
    if (unitFileState == "masked" || unitFileState == "masked-runtime")
        return kServiceDisabled;
    return kServiceDemandStart;
}

char* CSCService::GetServiceFolder(const char* name, const SystemdPlaces& places)
{
    std::string folder;
    // An invalid name never reaches systemctl and, like a failed call, leaves the folder empty.
    if (IsValidServiceName(name)) {
        SystemctlResult shown = RunSystemctl(places, {"show", "--property=ExecStart", ServiceUnitName(name)});
        if (shown.Succeeded())
            folder = ProgramFolderOf(ShownExecPath(ShowProperty(shown, "ExecStart")).c_str());
    }
    return strdup(folder.c_str());
}
