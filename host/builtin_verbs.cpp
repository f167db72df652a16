// The table of the service's own administration verbs, and the verbs that
// report and change the run state.
#include "host/builtin_verbs.h"

#include "net/http_request.h"
#include "host/admin_reply.h"
#include "host/admin_verbs.h"
#include "host/service_app.h"
#include "host/service_host.h"
#include "core/service/admin_result.h"
#include "core/logs/log.h"
#include "core/xml/xml_writer.h"

#include <cstring>

namespace {

// Entries name handlers from several source files; AddBuiltinVerbs registers the whole table with
// the application they answer for. A new handler needs an entry here to be added.
const AdminVerb<CServiceApp, VerbHandler> kVerbs[] = {
    {"GETMUXSTATUS", VerbGetMuxStatus},
    {"MUXKICKCLIENT", VerbMuxKickClient},
    {"GETCONFIG", VerbGetConfig},
    {"SETCONFIG", VerbSetConfig},
    {"CERTENUM", VerbCertEnum},
    {"GETSTATUS", VerbGetStatus},
    {"GETSERVERSTATUS", VerbGetServerStatus},
    {"GETSTATISTICS", VerbGetStatistics},
    {"CRASH", VerbCrash},
    {"STOP", VerbStop},
    {"PAUSE", VerbPause},
    {"CONTINUE", VerbContinue},
    {"GETLOG", VerbGetLog},
    {"CLEARLOG", VerbClearLog},
    {"GETMEMUSAGE", VerbGetMemUsage},
};

// Starts the document, so it must come before anything else is appended to the reply. The status
// goes in unescaped and must hold no markup characters.
void ReplyStatus(CAdminReply* reply, const char* status)
{
    AppendDocumentStart(reply->text);
    reply->text.AppendFormat("<STATUS>%s</STATUS>", status);
}

}  // namespace

void AppendDocumentStart(CStr& out)
{
    XMLWriteHeader(out, -1, "ISO-8859-1");
}

void AppendNumberAttribute(CStr& out, const char* name, int64_t value)
{
    CStr text;
    text.AppendInt64(value);
    XMLWriteAttribute(out, -1, name, -1, text.data);
}

// A missing request, a missing parameter and an empty value all give "", so callers need no null
// check but cannot tell these cases apart.
const char* VerbParam(CHTTPRequest* request, const char* name)
{
    const char* value = request ? request->GetParam(static_cast<int>(strlen(name)), name, 1) : nullptr;
    return value ? value : "";
}

RunState ReadRunState(CServiceApp& app)
{
    CServiceHost& host = app.GetServiceHost();
    RunState state{!host.GetRunFlags().IsNotStopped(), 0};
    // Once a stop was requested, IsPaused is not asked and paused stays 0, so the two flags are
    // not reported together.
    if (!state.stopping)
        state.paused = host.IsPaused();
    return state;
}

void AddBuiltinVerbs(CServiceApp& app, CAdminVerbs& verbs)
{
    verbs.Add(app, kVerbs);
}

int32_t VerbGetStatus(CServiceApp& app, CHTTPRequest*, CAdminReply* reply)
{
    // The state is read once, so the reply rests on a single reading; stopping takes precedence
    // over paused.
    RunState state = ReadRunState(app);
    ReplyStatus(reply, state.stopping ? "STOPPING" : state.paused ? "PAUSED" : "RUNNING");
    for (int32_t i = 0; i < app.GetComponentCount(); ++i) {
        CServiceAppComponent* component = app.GetComponent(i);
        for (const std::string& warning : component->StatusWarnings()) {
            reply->text.AppendSz("<WARNING");
            XMLWriteAttribute(reply->text, -1, "component", -1, component->GetDisplayName());
            reply->text.AppendChar('>');
            // Warnings are free text and are escaped, so that '<' or '&' in one cannot break the
            // document.
            XMLAppendEscaped(reply->text, static_cast<int32_t>(warning.size()), warning.c_str());
            reply->text.AppendSz("</WARNING>");
        }
    }
    return kAdminSuccess;
}

int32_t VerbStop(CServiceApp& app, CHTTPRequest*, CAdminReply* reply)
{
    // A service is stopped through the service manager, which must see it go.
    if (app.IsRunningAsService()) {
        // The refusal shows only in the status text; the result code is still success.
        ReplyStatus(reply, "FUNCTION DISABLED");
        return kAdminSuccess;
    }
    // A repeated STOP skips the shutdown but gets the same STOPPED answer. Components are stopped
    // before the host.
    if (app.GetServiceHost().GetRunFlags().IsNotStopped()) {
        app.StopComponents();
        app.GetServiceHost().Stop("StopAction");
    }
    ReplyStatus(reply, "STOPPED");
    return kAdminSuccess;
}

int32_t VerbPause(CServiceApp& app, CHTTPRequest*, CAdminReply* reply)
{
    CServiceHost& host = app.GetServiceHost();
    if (!host.GetRunFlags().IsNotStopped()) {
        ReplyStatus(reply, "STOPPING");
    } else if (host.IsPaused()) {
        ReplyStatus(reply, "PAUSED");
    } else {
        // PAUSING answers the request that begins the pause; a repeat while paused gets PAUSED
        // from the branch above and does not call Pause again.
        ReplyStatus(reply, "PAUSING");
        host.Pause();
    }
    return kAdminSuccess;
}

int32_t VerbContinue(CServiceApp& app, CHTTPRequest*, CAdminReply* reply)
{
    CServiceHost& host = app.GetServiceHost();
    if (!host.GetRunFlags().IsNotStopped()) {
        ReplyStatus(reply, "STOPPING");
    } else if (host.IsPaused()) {
        // Continue is called only while the host is paused; otherwise the verb just reports
        // RUNNING or STOPPING.
        host.Continue();
        ReplyStatus(reply, "STARTING");
    } else {
        ReplyStatus(reply, "RUNNING");
    }
    return kAdminSuccess;
}

// Only leaves its mark in the log: the fault handler is not to be set off
// from outside.
int32_t VerbCrash(CServiceApp& app, CHTTPRequest*, CAdminReply*)
{
    // Without a log the verb does nothing. The reply is left untouched in either case, so the
    // caller learns only the success code.
    if (CLog* log = app.GetLog()) {
        log->Write(kLogService, kLogFull, "Stopping (C)");
        log->Flush(1);
    }
    return kAdminSuccess;
}
