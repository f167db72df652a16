// The archive store on this machine, kept running for its client: through
// the service manager when systemd runs the machine (the service "ostrel",
// else "quarnostrel", whose program must be the working folder's ostrel;
// installed with "ostrel -install" when it is not), otherwise as a child of
// this process: ./ostrel started with posix_spawn to end with this process
// (so a kill -9 of this process leaves no store behind) and to run on the
// processors this process was started with, reaped on the idle tick,
// started again after a back-off of 1 s doubling to 60 s, and stopped with
// SIGTERM, then SIGKILL after 15 s. The archive-store clients of one
// process (the Archiver, the Attachments process) share the supervisor of
// their working folder, so the store is started once. Used by the main loop
// thread only.
#pragma once

#include "foundation/text/binstr.h"
#include "platform/systemd.h"

#include <chrono>
#include <cstdint>
#include <memory>

class CChildProcess;
class CLog;
class CSCManager;

class COstrelLocalService {
public:
    static constexpr std::chrono::seconds kStartPendingLimit{30};
    static constexpr std::chrono::seconds kFirstBackOff{1};
    static constexpr std::chrono::seconds kLongestBackOff{60};
    static constexpr std::chrono::seconds kStopGrace{15};

    enum Mode : int {
        kNotAttached = 0,
        kSystemdService = 1,  // a unit of the service manager
        kChildProcess = 2,    // started and supervised here
    };

    // folder: the working folder that holds ostrel (ending with '/').
    // places: where the service manager is found (tests point it elsewhere).
    explicit COstrelLocalService(const char* folder, const SystemdPlaces& places = SystemdPlaces());
    ~COstrelLocalService();
    // The supervisor of folder that the process's clients share: the one a
    // client still holds, else a new one.
    static std::shared_ptr<COstrelLocalService> Shared(const char* folder, const SystemdPlaces& places = SystemdPlaces());
    COstrelLocalService(const COstrelLocalService&) = delete;
    COstrelLocalService& operator=(const COstrelLocalService&) = delete;

    // Finds, installs and starts the store; logs what failed (log may be
    // null). Where no service of ours can be found or installed, the store
    // runs as a child all the same. Whether the store was attached: a
    // service of ours found or installed, or the child started. While attached and not stopped a
    // second call starts nothing and answers whether the store runs.
    bool Attach(CLog* log);
    // A child that ended is reaped and, once its back-off has passed,
    // started again. Returns at once.
    void Tick(CLog* log);
    // Stops the store: "ostrel -stop" for a service (not waited for), or
    // SIGTERM to the child, SIGKILL after kStopGrace.
    void Stop(CLog* log);

    Mode GetMode() const { return mode; }
    // The running child's process id; kMailcoreNotFound when there is none.
    int ChildPid() const;
    // How many times the child was started.
    int32_t Starts() const { return starts; }

private:
    // The service of that name when its program is the working folder's
    // ostrel (or it could be installed there); 1 when obtained.
    int FindOrInstallService(CSCManager& manager, const char* name, CLog* log);
    // Starts the service unless it runs, waiting (bounded) while it is start
    // pending.
    void StartService(CSCManager& manager, CLog* log);
    bool StartChild(CLog* log);
    void RunDetached(const char* argument, CLog* log);

    CStr folder;
    CStr program;  // folder + "ostrel"
    SystemdPlaces places;
    Mode mode = kNotAttached;
    CStr serviceName;
    std::unique_ptr<CChildProcess> child;
    int32_t starts = 0;
    std::chrono::seconds backOff = kFirstBackOff;
    std::chrono::steady_clock::time_point restartAt;
    std::chrono::steady_clock::time_point startedAt;
    bool waitingRestart = false;
    bool stopped = false;
};
