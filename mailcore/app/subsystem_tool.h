// A command-line tool of a subsystem that a later library brings (the SMTP
// transport, the spam blocker): the slot the library fills and how the
// mail server's command line calls it.
#pragma once

#include <functional>

class CMailServerApp;
class CSZList;

// What calling a tool gave.
enum SubsystemToolResult : int {
    kToolDone = 0,        // the tool did its work
    kToolFailed = 1,      // the tool reported a failure
    kToolNotInBuild = 2,  // no library filled the slot
};

// A tool: given the application and the whole argument list (index 1 is
// the option), 0 when it did its work.
using SubsystemTool = std::function<int(CMailServerApp& app, const CSZList* arguments)>;

// Calls tool: kToolDone when it answered 0, else kToolFailed. An empty slot
// writes "<option>: not available in this build" to standard error and the
// application log's line "Command line option is not available in this
// build", and answers kToolNotInBuild.
SubsystemToolResult RunSubsystemTool(const SubsystemTool& tool, CMailServerApp& app, const CSZList* arguments);
