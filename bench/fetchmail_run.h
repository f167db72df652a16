// fetchmail as the reference of the POP3 benchmarks: one run of the run
// control in folder ("fetchmailrc", its home, pid and id files there), every
// message fetched into a null delivery (--bsmtp /dev/null: no delivery
// agent, no SMTP).
#pragma once

#include "tests/support/run_tool.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Whether fetchmail ran and fetched messages (exit 0); its output is
// printed when it did not.
inline bool RunFetchmail(const std::string& folder, int timeoutMs)
{
    setenv("FETCHMAILHOME", folder.c_str(), 1);
    const ToolResult run = RunTool({"/usr/bin/fetchmail", "-f", folder + "fetchmailrc", "--bsmtp", "/dev/null",
                                    "--pidfile", folder + "fetchmail.pid", "--idfile", folder + "fetchids",
                                    "--nosoftbounce", "-s"},
                                   timeoutMs);
    if (run.exitCode != 0)
        std::fprintf(stderr, "fetchmail: exit %d\n%s\n", run.exitCode, run.output.c_str());
    return run.exitCode == 0;
}
