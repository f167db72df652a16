/*
 * Reduces a failed systemctl run to one administration code. The evidence is tried from the most
 * certain to the least: whether the program started, whether it ran out of time, what it wrote,
 * and last its exit code.
 */
#include "core/service/admin_result.h"
#include "core/service/sc_manager.h"
#include "foundation/text/search.h"

#include <cerrno>

namespace {

struct FailureText {
    const char* words;  // found in what systemctl wrote, ignoring case
    int32_t code;
};

// Checked in order: the first match decides.
const FailureText kFailureTexts[] = {
    {"not been booted with systemd", kAdminNoManager},
    {"failed to connect to bus", kAdminNoManager},
    {"failed to get d-bus connection", kAdminNoManager},
    {"access denied", kAdminNotAuthorized},
    {"permission denied", kAdminNotAuthorized},
    {"authentication required", kAdminNotAuthorized},
    {"not permitted", kAdminNotAuthorized},
    {"is masked", kAdminDisabled},
    {"no main process", kAdminWrongServiceState},
    {"not active", kAdminWrongServiceState},
    {"refuse", kAdminWrongServiceState},
    {"not applicable", kAdminWrongServiceState},
    {"destructive", kAdminWrongServiceState},
    {"dependency", kAdminDependencyMissing},
    {"timeout", kAdminTimeout},
    {"timed out", kAdminTimeout},
    {"not found", kAdminDoesNotExist},
    {"not loaded", kAdminDoesNotExist},
    {"no such", kAdminDoesNotExist},
    {"invalid", kAdminBadParameter},
    {"unknown", kAdminBadParameter},
};

}  // namespace

int32_t SystemctlFailureCode(const SystemctlResult& result)
{
    // ENOENT means there was no systemctl program to start, so the machine counts as having no
    // service manager; other start errors are reported as fork errors.
    if (result.startError == ENOENT)
        return kAdminNoManager;
    if (result.startError != 0)
        return kAdminForkError;
    if (result.timedOut)
        return kAdminTimeout;
    // Row order matters: "Failed to connect to bus: No such file or directory" also contains "no
    // such", but the earlier bus row makes it kAdminNoManager instead of kAdminDoesNotExist. Put
    // specific phrases above general ones.
    for (const FailureText& failure : kFailureTexts) {
        if (FindNoCaseFrom(result.error, failure.words) != std::string::npos)
            return failure.code;
    }
    // systemctl's own exit codes for a unit it does not know.
    if (result.exitCode == 4 || result.exitCode == 5)
        return kAdminDoesNotExist;
    return kAdminSystemError;
}
