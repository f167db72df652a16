/*
 * Answers by writing a 503 header into the send buffer, when there is one, and returns the same
 * status to the caller.
 */
#include "archive/archive_page_stand_in.h"

#include "net/http_response_header.h"
#include "net/send_buffer.h"

CArchivePageStandIn::CArchivePageStandIn() : CWebPage("archive", kInherit) {}

int CArchivePageStandIn::HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out)
{
    constexpr int kUnavailable = 503;
    if (out)
        WriteHTTPHeader(out->text, kUnavailable, nullptr, -2, 0, "text/html", 0, 0, nullptr, 1, 0);
    return kUnavailable;
}
