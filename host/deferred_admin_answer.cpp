#include "host/deferred_admin_answer.h"

#include "core/service/admin_result.h"
#include "net/http_response_header.h"

#include <utility>

int AdminResultStatus(int32_t code)
{
    switch (code) {
    case kAdminSuccess:
        return 200;
    case kAdminBadParameter:
        return 400;
    case 9:  // nothing new since the given time
        return 204;
    case kAdminFileNotFound:
        return 404;
    case kAdminNotHandled:
        return 501;
    case kAdminNotModified:
        return 304;
    case kAdminNotAuthorized:
        return 401;
    case kAdminNoSpace:
        return 507;
    default:
        return 500;
    }
}

CDeferredAdminAnswer::CDeferredAdminAnswer(const char* threadName, Work work, Finish finish)
    : CDeferredHTTPAnswer(threadName, std::move(work), [this](CStr& buffer) { Respond(buffer); }),
      finish_(std::move(finish))
{
}

void CDeferredAdminAnswer::Respond(CStr& buffer)
{
    CStr text;
    const int32_t code = finish_ ? finish_(text) : kAdminInternal;
    const int status = AdminResultStatus(code);
    // An internal failure and a refused parameter say what went wrong.
    const bool explained = code == kAdminSuccess || code == kAdminInternal || code == kAdminBadParameter ||
                           code == kAdminNoSpace;
    const bool bodyless = status == 204 || status == 304;
    CStr body;
    if (explained && !bodyless && (code == kAdminSuccess || text.length > 0))
        body.Append(text.length, text.data);
    else if (!bodyless)
        HTTPErrorPage(status, body);
    CHTTPResponseHeader header;
    header.status = status;
    header.minorVersion = minorVersion;
    header.connection.Set(0, "");
    header.connection.AppendSz("close");
    header.contentLength = bodyless ? -1 : body.length;
    header.Write(buffer);
    buffer.Append(body.length, body.data);
}
