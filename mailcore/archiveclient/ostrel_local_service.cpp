/*
 * Decides at attach time whether the archive store is run by systemd or as a child process, and
 * keeps to that choice until a stop and a new attach. Attach looks for a unit, tries to install
 * one, and falls back to StartChild when there is no service manager or no unit can be had. In
 * child mode the owner must keep calling Tick, since nothing else notices an exit or carries out a
 * due restart. The fields mode, stopped, child and waitingRestart together hold the state that
 * Attach, Tick and Stop act on.
 */
#include "mailcore/archiveclient/ostrel_local_service.h"

#include "core/logs/log.h"
#include "core/service/sc_manager.h"
#include "foundation/system/system_services.h"
#include "platform/spawn.h"
#include "mailcore/mailcore_result.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr const char* kStoreProgram = "ostrel";

// Accepts a null log, so callers with a fixed text need no check; the ones that format a message
// test the log themselves.
void LocalServiceLog(CLog* log, int type, int level, const char* text)
{
    if (log)
        log->Write(type, level, text);
}

// A folder as one text per place: canonical where it exists, without a
// trailing '/'.
std::string FolderKey(const std::string& path)
{
    // Resolving links and dots lets different spellings compare equal: "/srv/mail/" and
    // "/srv/x/../mail" both give "/srv/mail". If resolving fails, the path as given is only tidied
    // as text.
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    std::string text = (error ? std::filesystem::path(path) : canonical).lexically_normal().string();
    // The size test keeps the root folder "/" from becoming an empty text.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

}  // namespace

// A null or empty folder becomes "./", so the text is never empty and reading its last character
// is valid. For "/srv/mail" the folder becomes "/srv/mail/" and the program "/srv/mail/ostrel".
COstrelLocalService::COstrelLocalService(const char* workingFolder, const SystemdPlaces& where)
    : folder(workingFolder && *workingFolder ? workingFolder : "./"), places(where)
{
    if (folder.data[folder.length - 1] != '/')
        folder.AppendChar('/');
    program.Set(folder.length, folder.data);
    program.AppendSz(kStoreProgram);
}

// Defined here, where CChildProcess is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
COstrelLocalService::~COstrelLocalService() = default;

std::shared_ptr<COstrelLocalService> COstrelLocalService::Shared(const char* folder, const SystemdPlaces& places)
{
    // Weak pointers keep the map from prolonging a supervisor's life: once the last client lets
    // go, the lock fails and a new one takes over the entry. A supervisor that is still held keeps
    // the places it was made with, whatever a later call passes.
    static std::map<std::string, std::weak_ptr<COstrelLocalService>> held;
    const std::string key = FolderKey(folder ? folder : "");
    if (std::shared_ptr<COstrelLocalService> kept = held[key].lock())
        return kept;
    auto made = std::make_shared<COstrelLocalService>(folder, places);
    held[key] = made;
    return made;
}

bool COstrelLocalService::Attach(CLog* log)
{
    if (!stopped && mode == kSystemdService)
        return true;
    // Supervised already: a child that failed to start waits for its
    // restart on the tick.
    if (!stopped && mode == kChildProcess && (child || waitingRestart))
        return child != nullptr;
    // Reached on the first attach or after Stop. Clearing the flag lets Tick supervise again, and
    // the choice between service and child is made anew.
    stopped = false;
    CSCManager manager(places);
    if (manager.Open(nullptr, nullptr, kSCManagerAllAccess) != 0) {
        // No service manager (a container, a foreground run): the store runs
        // as a child of this process.
        mode = kChildProcess;
        return StartChild(log);
    }
    // The second name is tried only when the first gives nothing. Each try may run an install and
    // poll for 5 s, so this can block for about 10 s before the child is used.
    if (FindOrInstallService(manager, kStoreProgram, log) || FindOrInstallService(manager, "quarnostrel", log)) {
        mode = kSystemdService;
        // A failed or slow start is only logged; having the unit is enough to count as attached.
        StartService(manager, log);
        return true;
    }
    // No unit of ours, and none could be installed (this service runs as a
    // user that may not write units): the store runs as a child, inside this
    // service's own sandbox.
    LocalServiceLog(log, kLogWarning, kLogCritical,
                    "No ostrel service for this folder; the archive store runs as a child of this service");
    mode = kChildProcess;
    return StartChild(log);
}

int COstrelLocalService::FindOrInstallService(CSCManager& manager, const char* name, CLog* log)
{
    std::unique_ptr<CSCService> service(manager.OpenService(name));
    if (service) {
        const char* image = service->GetImagePath();
        if (image && *image && FolderKey(image) == FolderKey(folder.data)) {
            serviceName.Set(static_cast<int32_t>(std::strlen(name)), name);
            return 1;
        }
    }
    std::error_code error;
    if (!std::filesystem::exists(program.data, error)) {
        if (log)
            log->Printf(kLogError, kLogCritical, "Couldn't find %s archive store service executable on this machine",
                        program.data);
        return 0;
    }
    LocalServiceLog(log, kLogWarning, kLogCritical, "Ostrel service already installed in incorrect location, correcting");
    RunDetached("-install", log);
    // RunDetached does not wait for the install to finish, so the unit is polled for: 10 tries 500
    // ms apart, 5 s at most. The lookup uses "ostrel" whichever name was asked for, and
    // serviceName records that one.
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        service.reset(manager.OpenService(kStoreProgram));
        if (service) {
            serviceName.Set(static_cast<int32_t>(std::strlen(kStoreProgram)), kStoreProgram);
            return 1;
        }
    }
    LocalServiceLog(log, kLogError, kLogCritical, "Couldn't attach to ostrel archive store service on this machine");
    return 0;
}

void COstrelLocalService::StartService(CSCManager& manager, CLog* log)
{
    std::unique_ptr<CSCService> service(manager.OpenService(serviceName.data));
    int error = 0;
    int state = service ? service->QueryStatus(1, &error) : kServiceOtherState;
    // The start request is skipped when the service already runs or is starting; without a service
    // the test ends before the pointer is used.
    if (!service || (state != kServiceStartPending && state != kServiceRunning && !service->StartOrContinue(&error))) {
        LocalServiceLog(log, kLogError, kLogCritical, "Couldn't start ostrel archive store service on this machine");
        return;
    }
    auto until = std::chrono::steady_clock::now() + kStartPendingLimit;
    while (service->QueryStatus(1, &error) == kServiceStartPending) {
        if (std::chrono::steady_clock::now() >= until) {
            LocalServiceLog(log, kLogWarning, kLogCritical,
                            "Ostrel archive store service still starting after 30 seconds; not waiting longer");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    LocalServiceLog(log, kLogMessage, kLogDebug, "Ostrel archive store service started");
}

// Used for the first start and for each restart. A failure does not end supervision: it schedules
// another try for Tick.
bool COstrelLocalService::StartChild(CLog* log)
{
    child = std::make_unique<CChildProcess>();
    const char* argv[] = {program.data, nullptr};
    SpawnOptions options;
    options.folder = folder.data;
    options.output = ChildStream::Null;
    options.error = ChildStream::Null;
    // Killed with this process (kill -9), the store would keep its ports
    // and lock from the next start.
    options.endWithParent = true;
    // The store's packing and query workers run one per processor: it gets
    // the processors this process was started with, not the one or few its
    // own configuration narrowed it to.
    cpu_set_t processors;
    // The set is declared at function level because options keeps only its address, which must
    // stay valid until Start is called.
    if (GetStartingProcessors(&processors))
        options.processors = &processors;
    // Counted before the outcome is known, so failed attempts are included.
    ++starts;
    startedAt = std::chrono::steady_clock::now();
    waitingRestart = false;
    int error = child->Start(program.data, argv, options);
    if (error != 0) {
        child.reset();
        if (log)
            log->Printf(kLogError, kLogCritical, "Couldn't start the archive store %s: %s", program.data,
                        std::strerror(error));
        waitingRestart = true;
        // With repeated failures the waits are 1, 2, 4, 8, 16, 32 and then 60 s, as 64 is capped.
        restartAt = startedAt + backOff;
        backOff = std::min(backOff * 2, kLongestBackOff);
        return false;
    }
    if (log)
        log->Printf(kLogMessage, kLogDebug, "Ostrel archive store started as process %ld", static_cast<long>(child->Pid()));
    return true;
}

void COstrelLocalService::Tick(CLog* log)
{
    if (mode != kChildProcess || stopped)
        return;
    auto now = std::chrono::steady_clock::now();
    if (child && child->Ended()) {
        // A run of more than 60 s counts as a recovery, so the next restart waits 1 s again. This
        // comes before the log line, which reports the delay really used.
        if (now - startedAt > kLongestBackOff)
            backOff = kFirstBackOff;
        if (log)
            log->Printf(kLogError, kLogCritical, "Ostrel archive store ended (exit code %ld); starting it again in %ld s",
                        static_cast<long>(child->ExitCode()), static_cast<long>(backOff.count()));
        child.reset();
        waitingRestart = true;
        restartAt = now + backOff;
        backOff = std::min(backOff * 2, kLongestBackOff);
    }
    // A child reaped in this same call is not restarted yet, since its back-off is at least 1 s; a
    // later tick does it.
    if (!child && waitingRestart && now >= restartAt)
        StartChild(log);
}

void COstrelLocalService::Stop(CLog* log)
{
    // Set first and in both modes, so a pending restart is dropped by Tick. Clients sharing this
    // supervisor share the stop too: the first call ends the child for all of them, and a later
    // one finds none and returns.
    stopped = true;
    if (mode == kSystemdService) {
        RunDetached("-stop", log);
        return;
    }
    if (!child || child->Ended()) {
        child.reset();
        return;
    }
    // The wait blocks the caller for as long as the store takes to end, up to the 15 s grace.
    child->Signal(SIGTERM);
    // Past the grace the child and its process group are killed and reaped.
    if (child->Wait(static_cast<int32_t>(std::chrono::milliseconds(kStopGrace).count()), nullptr) ==
        CChildProcess::kTimedOut)
        LocalServiceLog(log, kLogWarning, kLogCritical, "Ostrel archive store did not stop in 15 seconds; killed");
    child.reset();
}

int COstrelLocalService::ChildPid() const
{
    return child ? static_cast<int>(child->Pid()) : kMailcoreNotFound;
}

void COstrelLocalService::RunDetached(const char* argument, CLog* log)
{
    const char* argv[] = {program.data, argument, nullptr};
    SpawnOptions options;
    options.folder = folder.data;
    options.output = ChildStream::Null;
    options.error = ChildStream::Null;
    pid_t pid = -1;
    // An error here means the command could not be launched; how the command itself fared is not
    // reported.
    int error = SpawnDetached(program.data, argv, options, &pid);
    if (error != 0 && log)
        log->Printf(kLogError, kLogCritical, "Couldn't run %s %s: %s", program.data, argument, std::strerror(error));
}
