// Calling a subsystem's command-line tool, or saying it is not built in.
#include "mailcore/app/subsystem_tool.h"

#include "core/logs/log.h"
#include "host/command_args.h"
#include "mailcore/app/mail_server_app.h"

#include <cstdio>

SubsystemToolResult RunSubsystemTool(const SubsystemTool& tool, CMailServerApp& app, const CSZList* arguments)
{
    // Calling an empty std::function would throw std::bad_function_call, so an unfilled slot is
    // answered here.
    if (!tool) {
        const char* option = ArgumentAt(arguments, 1);
        fprintf(stderr, "%s: not available in this build\n", option ? option : "");
        app.WriteAppLog(kLogService, kLogGeneral, "Command line option is not available in this build");
        return kToolNotInBuild;
    }
    // Any answer other than 0, negative ones included, becomes kToolFailed.
    return tool(app, arguments) == 0 ? kToolDone : kToolFailed;
}
