// The answers of the administration server: a command's result, and the
// error answers with their log lines.
#include "foundation/codecs/compressed_str.h"
#include "net/http_request.h"
#include "net/http_response_header.h"
#include "net/secret_mask.h"
#include "net/send_buffer.h"
#include "host/admin_reply.h"
#include "host/deferred_admin_answer.h"
#include "host/service_server.h"
#include "core/service/admin_result.h"
#include "core/logs/log.h"

#include <cstring>

namespace {

const char* ClientOf(CHTTPRequest* request)
{
    return request->clientAddress.length > 0 ? request->clientAddress.data : "Unknown";
}

}  // namespace

int CServiceServer::SendReply(int authenticated, CHTTPRequest* request, const char* verb, int32_t code,
                              int compress, CAdminReply* reply, CSendBuffer* out)
{
    if (std::unique_ptr<CDeferredAdminAnswer> deferred = reply->TakeDeferred()) {
        // The answer, header and all, follows once the work has ended.
        deferred->minorVersion = request->minorVersion;
        out->closeAfterSend = 1;
        out->keepAlive = 0;
        out->SetSource(deferred.release());
        return 200;
    }
    if (code != kAdminSuccess) {
        // An internal failure and a refused parameter say what went wrong.
        bool explained = code == kAdminInternal || code == kAdminBadParameter || code == kAdminNoSpace;
        const char* message = explained && reply->text.length > 0 ? reply->text.data : nullptr;
        return SendError(request, out, AdminResultStatus(code), message);
    }
    if (compress && reply->text.length > 0) {
        CCompressedStr packed;
        packed.Set(reply->text.length, reply->text.data);
        if (packed.Compress(1, -1, 0, nullptr) == 0)
            reply->text.Set(packed.length, packed.data);
    }
    CHTTPResponseHeader header;
    header.minorVersion = request->minorVersion;
    std::unique_ptr<CSendSource> source = reply->TakeSource();
    // A produced body has no length: the close ends it.
    SetResponseConnection(request, !source, header, out);
    if (source) {
        header.Write(out->text);
        out->SetSource(source.release());
    } else {
        header.contentLength = reply->text.length;
        header.Write(out->text);
        out->text.Append(reply->text.length, reply->text.data);
    }

    CLog* serverLog = GetLog();
    if (serverLog && serverLog->Passes(kLogMessage, kLogDebug)) {
        CStr shown;
        AppendMaskingSecrets(shown, static_cast<int32_t>(strlen(verb)), verb);
        serverLog->Printf(kLogMessage, kLogDebug,
                          authenticated ? "Authenticated command (%s) received from %s"
                                        : "Command (%s) received from %s",
                          shown.data ? shown.data : "", ClientOf(request));
    }
    return 200;
}

int CServiceServer::SendError(CHTTPRequest* request, CSendBuffer* out, int status, const char* message)
{
    // 204 and 304 answers carry no body.
    bool bodyless = status == 204 || status == 304;
    CStr body;
    if (message && !bodyless)
        body.AppendSz(message);
    else if (!bodyless)
        HTTPErrorPage(status, body);
    CHTTPResponseHeader header;
    header.status = status;
    header.minorVersion = 1;
    // A 204 or 304 ends at its header; every other answer carries its length.
    SetResponseConnection(request, true, header, out);
    header.contentLength = bodyless ? -1 : body.length;
    header.Write(out->text);
    out->text.Append(body.length, body.data);

    CLog* serverLog = GetLog();
    if (serverLog && serverLog->Passes(kLogWarning, kLogVerbose)) {
        // The URL may carry the password: it is logged with every password
        // value hidden.
        CStr target;
        request->ParseURL();
        request->GetTarget(target);
        CStr url;
        AppendMaskingSecrets(url, target.length, target.data);
        CStr statusText;
        HTTPStatusText(status, statusText, 1);
        if (message)
            serverLog->Printf(kLogWarning, kLogVerbose, "%s sent request '%s':%s (%s)", ClientOf(request),
                              url.data ? url.data : "", statusText.data, message);
        else
            serverLog->Printf(kLogWarning, kLogVerbose, "%s sent request '%s':%s", ClientOf(request),
                              url.data ? url.data : "", statusText.data);
    }
    return status;
}
