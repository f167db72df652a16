// The log verbs: the last lines of a log (or its lines that match a filter,
// through its history files), and emptying a log.
#include "foundation/text/markup_escape.h"
#include "host/admin_reply.h"
#include "host/builtin_verbs.h"
#include "host/service_app.h"
#include "core/service/admin_result.h"
#include "core/logs/log.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kDefaultLines = 50;

// The log that a name not empty gives: the application's for one of its
// own names, else the first component's whose section or display name it
// is; null when it names nothing.
CLog* FindNamedLog(CServiceApp& app, const char* name)
{
    CLog* log = app.GetComponentLog(name);
    if (log != app.GetLog() || strcmp(name, app.GetSectionName()) == 0 || strcmp(name, app.GetDisplayName()) == 0)
        return log;
    return nullptr;
}

}  // namespace

int32_t VerbGetLog(CServiceApp& app, CHTTPRequest* request, CAdminReply* reply)
{
    CLog* log = app.GetComponentLog(VerbParam(request, "log"));
    if (!log)
        return kAdminSuccess;
    const char* lines = VerbParam(request, "lines");
    int32_t maxLines = *lines ? static_cast<int32_t>(strtol(lines, nullptr, 10)) : kDefaultLines;
    char* text = log->GetLog(maxLines, VerbParam(request, "filter"));
    if (text && *text) {
        AppendDocumentStart(reply->text);
        reply->text.AppendSz("<log><data>");
        reply->text.AppendEscaped(static_cast<int32_t>(strlen(text)), text, kEscapeXml);
        reply->text.AppendSz("</data></log>");
    }
    free(text);
    return kAdminSuccess;
}

int32_t VerbClearLog(CServiceApp& app, CHTTPRequest* request, CAdminReply*)
{
    // A name that matches no log must not empty the application's.
    const char* name = VerbParam(request, "log");
    CLog* log = *name ? FindNamedLog(app, name) : nullptr;
    if (log)
        log->Clear();
    return kAdminSuccess;
}
