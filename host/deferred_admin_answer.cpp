/*
 * Turns the outcome of slow administration work into an HTTP answer sent in pieces. Once the work
 * has ended, the base class calls Respond, which runs the finish, picks status and body, and
 * appends the header with the first piece. Later fills continue in body_ from sent_ until it is
 * used up.
 */
#include "host/deferred_admin_answer.h"

#include "core/service/admin_result.h"
#include "net/http_response_header.h"

#include <algorithm>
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

int CDeferredAdminAnswer::Fill(CStr& buffer)
{
    // Before Respond has run, body_ is empty, so the call falls through to the base class.
    if (FillPiece(buffer))
        return 1;
    return CDeferredHTTPAnswer::Fill(buffer);
}

bool CDeferredAdminAnswer::FillPiece(CStr& buffer)
{
    if (sent_ >= body_.length)
        return false;
    const int32_t piece = std::min(kPiece, body_.length - sent_);
    buffer.Append(piece, body_.data + sent_);
    sent_ += piece;
    // sent_ is not reset, so later calls find nothing left to send.
    if (sent_ >= body_.length)
        body_.ReplaceBuffer(0);
    return true;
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
    // A success may have an empty text; an error without text gets the error page instead.
    if (explained && !bodyless && (code == kAdminSuccess || text.length > 0))
        body_.MoveFrom(text);
    else if (!bodyless)
        HTTPErrorPage(status, body_);
    sent_ = 0;
    CHTTPResponseHeader header;
    header.status = status;
    header.minorVersion = minorVersion;
    header.connection.Set(0, "");
    header.connection.AppendSz("close");
    header.contentLength = bodyless ? -1 : body_.length;
    header.Write(buffer);
    // A body of 600000 bytes goes out as 262144 with the header, then 262144, then 75712.
    FillPiece(buffer);
}
