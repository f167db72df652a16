/*
 * Installs, removes and opens services by writing systemd unit files and running systemctl. Open
 * must succeed first: it sets the open flag that CreateService, DeleteService and OpenService
 * test, and Close clears it. The unit's file path and its systemctl name both come from
 * ServiceUnitName, so the two stay in step.
 */
#include "core/service/sc_manager.h"

#include "foundation/files/file_info.h"
#include "foundation/files/file_replace.h"
#include "core/service/admin_result.h"
#include "core/service/app_host.h"
#include "core/logs/log.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsLocalMachine(const char* machine)
{
    // Null, empty, "." and "localhost" in any case mean this machine. Its real host name is not
    // recognised and counts as remote.
    return !machine || !*machine || std::strcmp(machine, ".") == 0 || strcasecmp(machine, "localhost") == 0;
}

}  // namespace

std::string OwnProgramPath()
{
    char path[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from the returned length; -1 on
    // failure gives an empty path.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::string();
    return std::string(path, static_cast<size_t>(length));
}

std::string ProgramFolderOf(const char* path)
{
    std::string folder = path ? path : "";
    size_t separator = folder.find_last_of("/\\");
    if (separator == std::string::npos)
        return std::string();
    folder.erase(separator);
    // The folder of a build tree's "Release" output stands for the tree.
    for (size_t at = folder.find("Release"); at != std::string::npos; at = folder.find("Release", at + 1)) {
        // 7 is the length of "Release". "/opt/app/Release/bin/prog" is first cut to
        // "/opt/app/Release/bin", then to "/opt/app"; "/opt/Release2/prog" stays "/opt/Release2",
        // because the match is not a whole folder name.
        size_t after = at + 7;
        bool wholeName = at > 0 && (folder[at - 1] == '/' || folder[at - 1] == '\\') &&
                         (after == folder.size() || folder[after] == '/' || folder[after] == '\\');
        if (wholeName) {
            folder.erase(at - 1);
            break;
        }
    }
    return folder;
}

CSCManager::CSCManager(const SystemdPlaces& places) : places(places) {}

CSCManager::~CSCManager()
{
    Close();
}

int CSCManager::Open(const char* machine, const char* /*database*/, uint32_t /*access*/)
{
    // Cleared first, so a failed second Open leaves the manager closed.
    open = false;
    if (!IsLocalMachine(machine))
        return kAdminNoManager;
    if (!IsSystemdRunning(places)) {
        if (CAppHost* host = GetAppHost()) {
            CStr line;
            line.Format("Service manager not available: systemd is not running on this machine (no %s); "
                        "services cannot be installed or controlled",
                        places.runningMarker.c_str());
            host->WriteAppLog(kLogService, kLogCritical, line.data);
        }
        return kAdminNoManager;
    }
    open = true;
    return kAdminSuccess;
}

int CSCManager::Close()
{
    open = false;
    return 0;
}

std::string CSCManager::UnitFilePath(const char* name) const
{
    return places.unitFolder + "/" + ServiceUnitName(name);
}

int CSCManager::CreateService(const char* name, const char* displayName, const char* /*description*/,
                              int autoStart, int /*interactive*/)
{
    if (!open)
        return kAdminNoManager;
    if (!IsValidServiceName(name))
        return kAdminCreateFailed;
    std::string program = OwnProgramPath();
    std::string unitText;
    if (!BuildServiceUnit(displayName, program.c_str(), ProgramFolderOf(program.c_str()).c_str(), unitText,
                          unitOptions))
        return kAdminCreateFailed;
    std::string unitPath = UnitFilePath(name);
    // Must be read before the write, after which the file exists in either case. It limits the
    // chmod and the enabling to a first installation, so rewriting a unit does not enable a
    // service that was disabled since.
    bool installed = FileExists(unitPath.c_str());
    if (WriteFileReplace(unitPath.c_str(), static_cast<int32_t>(unitText.size()), unitText.data()) <= 0)
        return kAdminCreateFailed;
    if (!installed)
        chmod(unitPath.c_str(), 0644);
    // systemd has to reread its unit files before it can act on the new text, so this comes before
    // enable.
    if (!RunSystemctl(places, {"daemon-reload"}).Succeeded())
        return kAdminCreateFailed;
    if (!installed && autoStart && !RunSystemctl(places, {"enable", ServiceUnitName(name)}).Succeeded())
        return kAdminCreateFailed;
    return kAdminSuccess;
}

int CSCManager::DeleteService(const char* name)
{
    if (!open)
        return kAdminNoManager;
    if (!IsValidServiceName(name) || !FileExists(UnitFilePath(name).c_str()))
        return kAdminDoesNotExist;
    const std::string unit = ServiceUnitName(name);
    // Stop and disable come while the unit file still exists. Their results are ignored, since the
    // service may be neither running nor enabled; past the checks above, only the unlink decides
    // the answer.
    RunSystemctl(places, {"stop", unit});
    RunSystemctl(places, {"disable", unit});
    if (unlink(UnitFilePath(name).c_str()) != 0)
        return kAdminDoesNotExist;
    // Makes systemd drop the deleted unit; reset-failed then clears a failed state it may still
    // remember.
    RunSystemctl(places, {"daemon-reload"});
    RunSystemctl(places, {"reset-failed", unit});
    return kAdminSuccess;
}

int CSCManager::SetInteractive(const char* /*name*/)
{
    // Accepted without any effect: IsInteractive answers 0 whatever was set.
    return 1;
}

int CSCManager::SetNotInteractive(const char* /*name*/)
{
    return 1;
}

int CSCManager::IsInteractive(const char* /*name*/)
{
    return 0;
}

CSCService* CSCManager::OpenService(const char* name)
{
    if (!open || !IsValidServiceName(name))
        return nullptr;
    CSCService* service = new CSCService(name, places);
    // Both tests are needed: the status must be readable, and the unit must not be reported as
    // "not-found". A rejected object is deleted here; a good one passes to the caller, as the
    // manager keeps no pointer to it.
    if (service->ReadStatus() != kAdminSuccess || service->loadState == "not-found") {
        delete service;
        return nullptr;
    }
    return service;
}
