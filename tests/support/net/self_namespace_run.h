// Runs the test program itself again in a network namespace of its own
// where loopback is up and also carries the given public addresses, so
// that a suite's clients can come from addresses that are not private.
#pragma once

#include "tests/support/net/quarn_program.h"
#include "tests/support/temp_folder.h"

#include <string>
#include <unistd.h>
#include <vector>

// Empty with run filled by the run of the tests that filter names, with
// insideVariable set in their environment; else why it cannot run here
// (unshare missing, or no permission for namespaces).
inline std::string RunSelfInNamespace(const std::vector<std::string>& addresses, const std::string& filter,
                                      const std::string& insideVariable, ProgramRun& run, int timeoutMs = 120000)
{
    if (access("/usr/bin/unshare", X_OK) != 0)
        return "unshare is not installed";
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return "the test program's path cannot be read";
    TempFolder folder;
    if (RunProgram({"/usr/bin/unshare", "-n", "true", nullptr}, folder.Path(), {}, 10000).exitCode != 0)
        return "no permission to make network namespaces here";
    std::string script = "set -e\nip link set lo up\n";
    for (const std::string& address : addresses)
        script += "ip addr add " + address + "/32 dev lo\n";
    script += "exec \"$0\" --gtest_filter='" + filter + "'\n";
    run = RunProgram({"/usr/bin/unshare", "-n", "/bin/sh", "-c", script.c_str(), self, nullptr}, folder.Path(),
                     {insideVariable + "=1"}, timeoutMs);
    return {};
}
