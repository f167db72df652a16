// Installing, removing, querying, starting, pausing and stopping services by
// name through the service manager, which is systemd here: a service is the
// unit "<name>.service", installed as a unit file, controlled with systemctl.
//
// Results are the codes of admin_result.h. Where systemd does not run the
// machine (a container, a build machine), the manager cannot be opened and
// every operation answers "Manager not initialized". Failures are not logged
// here: the callers report them.
#pragma once

#include "foundation/text/binstr.h"
#include "platform/systemd.h"

#include <cstdint>
#include <string>

class CSCService;

// Access masks: accepted as callers pass them; what the process may do is
// decided by systemd from who runs it.
enum : uint32_t {
    kSCManagerAllAccess = 0xF003F,
    kServiceAllAccess = 0xF01FF,
};

// Start types, as GetStartType gives them.
enum : int {
    kServiceAutoStart = 2,
    kServiceDemandStart = 3,
    kServiceDisabled = 4,
};

// Service states, as QueryStatus gives them.
enum : int {
    kServiceStartPending = 0,  // or continue pending
    kServiceStopPending = 1,   // or pause pending
    kServicePaused = 2,
    kServiceRunning = 3,
    kServiceStopped = 4,
    kServiceOtherState = 5,
};

class CSCManager {
public:
    explicit CSCManager(const SystemdPlaces& places = SystemdPlaces());
    CSCManager(const CSCManager&) = delete;
    CSCManager& operator=(const CSCManager&) = delete;
    ~CSCManager();

    // 0 when the manager of this machine can be used, else 1: another
    // machine was named, or systemd does not run here (which is written to
    // the application log). The database and access are not used.
    int Open(const char* machine, const char* database, uint32_t access);
    // 0; the manager holds nothing that needs closing.
    int Close();
    bool IsOpen() const { return open; }

    // Installs this program as the service name: writes its unit file,
    // reloads systemd and, for a new service with autoStart, enables it. A
    // service already installed gets the new program path and display name
    // and keeps its start type. 0, 1 (no manager) or 3 (not installed: a name
    // or path systemd cannot take, or a failed write or systemctl call).
    // description and interactive are not used.
    int CreateService(const char* name, const char* displayName, const char* description, int autoStart,
                      int interactive);
    // How units written by CreateService from now on run their program
    // (BuildServiceUnit).
    ServiceUnitOptions unitOptions;
    // Stops the installed service, disables it, removes its unit file and
    // reloads systemd. 0, 1 (no manager) or 2 (no unit file of ours, or it
    // could not be removed).
    int DeleteService(const char* name);
    // Services have no desktop to interact with here: these change nothing
    // and return 1, and IsInteractive always answers 0.
    int SetInteractive(const char* name);
    int SetNotInteractive(const char* name);
    int IsInteractive(const char* name);
    // A new service object (the caller deletes it) for a unit that systemd
    // knows, with its status read; null when there is none or no manager.
    CSCService* OpenService(const char* name);

    const SystemdPlaces& Places() const { return places; }

private:
    std::string UnitFilePath(const char* name) const;

    SystemdPlaces places;
    bool open = false;
};

class CSCService {
public:
    CSCService(const char* name, const SystemdPlaces& places);
    CSCService(const CSCService&) = delete;
    CSCService& operator=(const CSCService&) = delete;
    ~CSCService();

    // The state (kService...): read from systemd first when refresh is set
    // (*error: 0, or the code of the failure), else the one read last, by
    // the last query or control. A service that reports "... - Paused" as
    // its status text is paused.
    int QueryStatus(int refresh, int* error);
    // Waits while the service is stop or pause pending (at most the places'
    // time limit: then 0 with error 23), then starts it when stopped or
    // continues it when paused. 1 on success (error 0); 0 otherwise, with the
    // failure's code, or with error 0 when it was neither stopped nor paused.
    int StartOrContinue(int* error);
    // Asks systemd to stop the service, or the service to pause (SIGUSR1);
    // neither waits for it. 1 on success (error 0), else 0 and the code.
    int Stop(int* error);
    int Pause(int* error);
    // The folder of the service's program (GetServiceFolder), kept in the
    // object.
    const char* GetImagePath();
    // kServiceAutoStart when enabled, kServiceDisabled when masked, else
    // (also when it cannot be read) kServiceDemandStart.
    int GetStartType();

    // The folder of the named service's program: the path systemd starts,
    // cut at its last '/' or '\' and at the first "/Release" or "\Release".
    // A new heap text the caller frees; empty when it cannot be read.
    static char* GetServiceFolder(const char* name, const SystemdPlaces& places = SystemdPlaces());

    const char* GetName() const { return name.data; }

private:
    friend class CSCManager;
    // Reads the unit's properties; 0 or the failure's code.
    int ReadStatus();
    // A systemctl call on this unit whose success refreshes the status.
    int Control(const char* verb, const char* option1, const char* option2);

    CStr name;
    SystemdPlaces places;
    std::string loadState;
    std::string unitFileState;
    int state = kServiceOtherState;
    CStr imagePath;
};

// The folder of a program path, cut as GetServiceFolder cuts it; empty when
// the path has no folder.
std::string ProgramFolderOf(const char* path);
// The path of this process's own program; empty when it cannot be read.
std::string OwnProgramPath();

// The result code of a systemctl call that did not succeed.
int32_t SystemctlFailureCode(const SystemctlResult& result);
