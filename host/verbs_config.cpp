// The configuration verbs: the text in use (unless unchanged since a given
// time), a new text to apply (checked first), and the certificates a
// configuration may name.
#include "net/http_request.h"
#include "net/self_signed_cert.h"
#include "host/admin_reply.h"
#include "host/admin_server.h"
#include "host/builtin_verbs.h"
#include "host/main_loop.h"
#include "host/reconfiguration.h"
#include "host/service_app.h"
#include "core/service/admin_result.h"
#include "core/config/config.h"
#include "core/config/config_check.h"
#include "core/logs/log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

constexpr std::string_view kConfigOpen = "<CONFIG>";
constexpr std::string_view kConfigClose = "</CONFIG>";

// The listing made readable as a page.
void AppendAsPage(CStr& out, const CStr& xml)
{
    for (int32_t i = 0; i < xml.length; ++i) {
        char c = xml.data[i];
        if (c == '<')
            out.AppendSz("&lt;");
        else if (c == '>')
            out.AppendSz("&gt;");
        else if (c == '\t')
            out.AppendSz("&nbsp;&nbsp;&nbsp;&nbsp;");
        else if (c == '\r' && i + 1 < xml.length && xml.data[i + 1] == '\n')
            out.AppendSz("<br>");
        else if (c != '\n' || i == 0 || xml.data[i - 1] != '\r')
            out.AppendChar(c);
    }
}

}  // namespace

int32_t VerbGetConfig(CServiceApp& app, CHTTPRequest* request, CAdminReply* reply)
{
    int64_t since = CAdminServer::GetIfModifiedSince(request, app.GetMainLoop().Now());
    if (since != -1 && since >= app.GetConfigStamp().GetLoadTime())
        return kAdminNotModified;
    char* text = app.GetReconfiguration().GetConfigText();
    if (text && *text) {
        AppendDocumentStart(reply->text);
        // As it stands: clients take the bytes between the two tags.
        reply->text.AppendSz("<CONFIG>");
        reply->text.AppendSz(text);
        reply->text.AppendSz("</CONFIG>");
    }
    free(text);
    return kAdminSuccess;
}

int32_t VerbSetConfig(CServiceApp& app, CHTTPRequest* request, CAdminReply* reply)
{
    if (!request || !request->raw || !request->raw->data)
        return kAdminSuccess;
    std::string_view whole(request->raw->data, request->raw->length);
    size_t open = whole.find(kConfigOpen);
    size_t close = whole.rfind(kConfigClose);
    if (open == std::string_view::npos || close == std::string_view::npos)
        return kAdminSuccess;
    size_t start = open + kConfigOpen.size();
    if (close <= start)
        return kAdminSuccess;
    CStr* text = new CStr(static_cast<int32_t>(close - start), whole.data() + start);
    // A text that would change settings nobody meant (garbage read as "no
    // setting", a port that wraps) is refused whole; the running
    // configuration stays.
    CStr problem;
    if (CheckConfigText(text->data, app.GetDescriptorRoot(), problem) != kConfigCheckOk) {
        delete text;
        if (CLog* log = app.GetLog())
            log->Printf(kLogConfig, kLogGeneral, "New configuration refused: %s", problem.data);
        reply->text.Append(problem.length, problem.data);
        return kAdminBadParameter;
    }
    // Saved before the answer, so that a configuration the disk did not take
    // is not answered as taken.
    const int error = app.GetReconfiguration().SaveAndSchedule(std::unique_ptr<CStr>(text));
    if (error == 0)
        return kAdminSuccess;
    CConfig* config = app.GetConfig();
    reply->text.Format("New configuration not saved to %s: %s",
                       config && config->fileName.data ? config->fileName.data : "the configuration file",
                       std::strerror(error));
    if (CLog* log = app.GetLog())
        log->Write(kLogError, kLogCritical, reply->text.data);
    return error == ENOSPC || error == EDQUOT ? kAdminNoSpace : kAdminInternal;
}

int32_t VerbCertEnum(CServiceApp&, CHTTPRequest* request, CAdminReply* reply)
{
    uint32_t usage = static_cast<uint32_t>(strtoul(VerbParam(request, "usage"), nullptr, 10));
    CStr xml;
    AppendDocumentStart(xml);
    ListCertificatesOrCreateXML(usage, xml);
    if (strcmp(VerbParam(request, "fmt"), "html") == 0)
        AppendAsPage(reply->text, xml);
    else
        reply->text.Append(xml.length, xml.data);
    return kAdminSuccess;
}
