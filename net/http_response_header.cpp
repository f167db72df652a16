/*
 * Builds the header text of HTTP answers and reads the date and range values that requests carry.
 * Callers fill a CHTTPResponseHeader, optionally with SetAuthenticate and SetResponseConnection,
 * and Write then appends status line, fields and closing blank line to a buffer. WriteHTTPHeader
 * does this in one call and can add an error page as the body. The pairs made by ParseRangeHeader
 * use negative numbers for open ends, and Write resolves them against the content length.
 * InsertHeaderLines works afterwards on an answer that is already written.
 */
#include "net/http_response_header.h"

#include "foundation/time/date_names.h"
#include "foundation/time/date_parse.h"
#include "net/http_request.h"
#include "net/net_result.h"
#include "net/send_buffer.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

struct StatusPhrase {
    int code;
    const char* text;
};

// Searched from the front by HTTPStatusText; a code not listed here is shown as "Unknown".
const StatusPhrase kPhrases[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"},
    {202, "Accepted"}, {203, "Non-Authoritative Information"}, {204, "No new content"},
    {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
    {300, "Multiple Choice"}, {301, "Moved Permanently"}, {302, "Moved Temporarily"},
    {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"}, {400, "Bad Request"},
    {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
    {405, "Method Not Allowed"}, {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
    {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
    {413, "Request Entity Too Large"}, {414, "Request-URI Too Long"},
    {415, "Unsupported Media Type"}, {423, "Locked"}, {424, "Failed Dependency"},
    {431, "Request Header Fields Too Large"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
    {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"}, {507, "Insufficient Storage"},
};

// The first parameter follows the scheme name after a blank, the others are set off by a comma.
void AppendParam(CStr& out, bool first, const char* name, const char* value)
{
    out.AppendSz(first ? " " : ", ");
    out.AppendFormat("%s=\"%s\"", name, value);
}

// The text of one second. A server writes the same Date (and the Expires
// a second before it) into every answer of a second, so each thread keeps
// the last two seconds it wrote, one of each parity.
struct HTTPDateText {
    // A value no real date uses, so an unused slot does not match and is filled on first use.
    int64_t time = INT64_MIN;
    int32_t length = 0;
    char text[48];
};

}  // namespace

void AppendHTTPDate(CStr& out, int64_t time)
{
    thread_local HTTPDateText kept[2];
    // The lowest bit picks the slot, so a Date of 1000 and an Expires of 999 sit in slots 0 and 1
    // and do not push each other out. Being per thread, the slots need no lock.
    HTTPDateText& slot = kept[time & 1];
    if (slot.time != time) {
        time_t t = static_cast<time_t>(time);
        struct tm parts {};
        gmtime_r(&t, &parts);
        const int written = snprintf(slot.text, sizeof slot.text, "%s, %d %s %d %02d:%02d:%02d GMT",
                                     kDayAbbreviations[parts.tm_wday], parts.tm_mday, kMonthAbbreviations[parts.tm_mon],
                                     parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
        // snprintf returns the length it wanted to write, which can exceed the buffer, or a
        // negative number on error; the clamp keeps it between 0 and 47.
        slot.length = std::clamp(written, 0, static_cast<int>(sizeof slot.text) - 1);
        slot.time = time;
    }
    out.Append(slot.length, slot.text);
}

// A parsed time of 0 or below counts as a failure, so the first second of 1970 cannot be
// expressed.
int64_t ParseHTTPDate(const char* text)
{
    const int64_t time = ParseDateString(text);
    return time > 0 ? time : kNetFailed;
}

// Appends to out, for example "404 Not Found" with the code and "Not Found" without. The status -1
// stands for a connection that was not made.
void HTTPStatusText(int status, CStr& out, int withCode)
{
    if (withCode)
        out.AppendFormat("%d ", status);
    if (status == -1) {
        out.AppendSz("Connect failed");
        return;
    }
    for (const StatusPhrase& phrase : kPhrases)
        if (phrase.code == status) {
            out.AppendSz(phrase.text);
            return;
        }
    out.AppendSz("Unknown");
}

// Replaces the contents of out and returns the page's length in bytes, which WriteHTTPHeader uses
// as the content length.
int32_t HTTPErrorPage(int status, CStr& out)
{
    out.Set(0, "");
    out.AppendSz(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
        "\"http://www.w3.org/TR/1999/REC-html401-19991224/loose.dtd\">\r\n"
        "<html><head><title>Error</title>\r\n"
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/>\r\n"
        "</head><body><h1>\r\n");
    HTTPStatusText(status, out, 1);
    out.AppendSz("\r\n</h1></body></html>\r\n");
    return out.length;
}

// Kind 1 writes a Digest challenge; other kinds write Basic, which uses the realm alone. Earlier
// extraHeaders are replaced, so further lines must be added after this call.
void CHTTPResponseHeader::SetAuthenticate(int kind, const char* realm, const char* domain,
                                          const char* nonce, const char* opaque, int stale)
{
    status = 401;
    extraHeaders.Set(0, "");
    extraHeaders.AppendSz("WWW-Authenticate: ");
    extraHeaders.AppendSz(kind == 1 ? "Digest" : "Basic");
    AppendParam(extraHeaders, true, "realm", realm ? realm : "");
    if (kind == 1) {
        AppendParam(extraHeaders, false, "nonce", nonce ? nonce : "");
        AppendParam(extraHeaders, false, "qop", "auth,auth-int");
        if (domain && *domain)
            AppendParam(extraHeaders, false, "domain", domain);
        AppendParam(extraHeaders, false, "opaque", opaque ? opaque : "");
        if (stale)
            AppendParam(extraHeaders, false, "stale", "true");
        AppendParam(extraHeaders, false, "algorithm", "MD5");
    }
    extraHeaders.AppendSz("\r\n");
}

// Appends to out, so an answer may follow others in the same buffer. The contentLength field must
// hold the size of the whole content even when ranges are set, since the range is worked out from
// it.
int CHTTPResponseHeader::Write(CStr& out) const
{
    int64_t now = static_cast<int64_t>(time(nullptr));
    const bool ranged = ranges && !ranges->empty();
    // Only a 200 turns into 206; another status is sent unchanged even when ranges are set.
    int shown = ranged && status == 200 ? 206 : status;
    out.AppendFormat("HTTP/1.%d ", minorVersion);
    HTTPStatusText(shown, out, 1);
    out.AppendSz("\r\n");
    if (extraHeaders.length > 0) {
        out.Append(extraHeaders.length, extraHeaders.data);
        // Supplies a missing line end, so that the next field does not run into this one. The
        // rawExtra text gets no such help and must bring its own.
        if (extraHeaders.LastChar() != '\n')
            out.AppendSz("\r\n");
    }
    if (rawExtra.length > 0)
        out.Append(rawExtra.length, rawExtra.data);
    out.AppendSz("Date: ");
    AppendHTTPDate(out, now);
    out.AppendSz("\r\n");
    if (lastModified > 0) {
        out.AppendSz("Last-Modified: ");
        AppendHTTPDate(out, lastModified);
        out.AppendSz("\r\n");
    }
    if (ranged) {
        int64_t total = contentLength;
        // Only the first range is described. With 1000 bytes in total, (-200, -1) gives 800-999
        // and a length of 200, (500, -1) gives 500-999, and (0, 99) gives 0-99 with a length of
        // 100.
        int64_t first = ranges->front().first;
        int64_t last = ranges->front().second;
        int64_t from, to;
        if (first < 0) {
            from = total + first;
            to = total - 1;
        } else if (last < 0 || last >= total) {
            from = first;
            to = total - 1;
        } else {
            from = first;
            to = last;
        }
        // A suffix longer than the content means all of it: -2000 of 1000 bytes gives -1000, which
        // is raised to 0.
        if (from < 0)
            from = 0;
        out.AppendFormat("Content-Range: bytes %lld-%lld/%lld\r\n", static_cast<long long>(from),
                         static_cast<long long>(to), static_cast<long long>(total));
        out.AppendFormat("Content-Length: %lld\r\n", static_cast<long long>(to - from + 1));
    } else if (contentLength != -1) {
        out.AppendFormat("Content-Length: %lld\r\n", static_cast<long long>(contentLength));
    }
    if (contentType.length > 0) {
        out.AppendSz("Content-Type: ");
        out.Append(contentType.length, contentType.data);
        out.AppendSz("\r\n");
    }
    if (!cacheable) {
        out.AppendSz("Cache-Control: no-cache\r\nExpires: ");
        // One second before the Date above, so the answer has expired on arrival.
        AppendHTTPDate(out, now - 1);
        out.AppendSz("\r\n");
    }
    if (acceptRanges.length > 0) {
        out.AppendSz("Accept-Ranges: ");
        out.Append(acceptRanges.length, acceptRanges.data);
        out.AppendSz("\r\n");
    }
    if (connection.length > 0) {
        out.AppendSz("Connection: ");
        out.Append(connection.length, connection.data);
        out.AppendSz("\r\n");
    }
    out.AppendSz("\r\n");
    return 1;
}

void SetResponseConnection(CHTTPRequest* request, bool framed, CHTTPResponseHeader& header, CSendBuffer* out)
{
    header.connection.Set(0, "");
    // The connection stays open only if the answer is framed, the request's body has been read and
    // the client asks for it. Unread body bytes could otherwise be taken for the next request.
    if (framed && !request->bodyPending && request->AsksKeepAlive()) {
        // HTTP/1.1 connections persist by default and need no field; an HTTP/1.0 client has to be
        // told.
        if (request->minorVersion == 0) {
            header.connection.AppendSz("keep-alive");
            out->keepAlive = 1;
        }
        return;
    }
    header.connection.AppendSz("close");
    out->closeAfterSend = 1;
}

// A length of -2 asks for an error page made from status: its type replaces contentType and the
// page is appended after the header. A length of -1 leaves out Content-Length.
int WriteHTTPHeader(CStr& out, int status, const char* /*url*/, int64_t length,
                    int64_t lastModified, const char* contentType, int cacheable,
                    int32_t extraLength, const char* extra, int minorVersion, int close)
{
    CHTTPResponseHeader header;
    header.status = status;
    header.lastModified = lastModified;
    if (length == -2)
        header.contentType.AppendSz(kHTTPErrorPageType);
    else if (contentType)
        header.contentType.Set(static_cast<int32_t>(strlen(contentType)), contentType);
    header.cacheable = cacheable;
    if (extra && extraLength > 0)
        header.extraHeaders.Set(extraLength, extra);
    header.minorVersion = minorVersion;
    if (close)
        header.connection.Set(5, "close");
    CStr page;
    // The page is built before the header is written because its size goes into Content-Length.
    header.contentLength = length == -2 ? HTTPErrorPage(status, page) : length;
    int result = header.Write(out);
    if (length == -2)
        out.Append(page.length, page.data);
    return result;
}

// Adds to list, or creates one that the caller must delete when list is null. "bytes=0-99,-50"
// gives (0, 99) and (-50, -1), and "bytes=500-" gives (500, -1). A null or empty value returns
// list unchanged, which may be null.
CHTTPRanges* ParseRangeHeader(const char* value, CHTTPRanges* list)
{
    if (!value || !*value)
        return list;
    const char* p = value;
    while (*p) {
        if (strncasecmp(p, "bytes=", 6) == 0)
            p += 6;
        while (*p == ',' || *p == ' ')
            ++p;
        char* end = nullptr;
        // The minus sign of a suffix range is read as part of the number, so "-50" arrives here as
        // a negative first.
        int64_t first = strtoll(p, &end, 10);
        // Text without a number counts as 0 and leaves last at -1, which covers the whole content.
        if (end == p)
            first = 0;
        p = end;
        int64_t last = -1;
        if (first < 0) {
            while (*p == '-' || (*p >= '0' && *p <= '9'))
                ++p;
        } else {
            while (*p >= '0' && *p <= '9')
                ++p;
            if (*p == '-')
                ++p;
            if (*p >= '0' && *p <= '9')
                last = strtoll(p, const_cast<char**>(&p), 10);
        }
        if (!list)
            list = new CHTTPRanges;
        list->emplace_back(first, last);
        // Anything left before the next comma is skipped. The next round steps over that comma, so
        // the loop moves forward each time.
        p = strchr(p, ',');
        if (!p)
            break;
    }
    return list;
}

// Joins with one separator: "a" and "b", or "a/" and "/b", both give "a/b". A null part counts as
// empty, so "a" becomes "a/".
void AppendPathPart(CStr& path, const char* part, int trailing, char separator)
{
    if (!part)
        part = "";
    if (path.LastChar() == separator) {
        if (*part == separator)
            ++part;
    } else if (*part != separator) {
        path.AppendChar(separator);
    }
    path.AppendSz(part);
    if (trailing && path.LastChar() != separator)
        path.AppendChar(separator);
}

// Adds lines right after the status line of the answer that starts at from; earlier text in the
// buffer is left alone. The lines must carry their own line ends and must not point into response,
// whose text is moved here. A bad offset or an answer without a line end changes nothing.
void InsertHeaderLines(CStr& response, int32_t from, std::string_view lines)
{
    if (from < 0 || from > response.length || lines.empty())
        return;
    const std::string_view answer(response.data + from, static_cast<size_t>(response.length - from));
    const size_t statusEnd = answer.find("\r\n");
    if (statusEnd == std::string_view::npos)
        return;
    const int32_t added = static_cast<int32_t>(lines.size());
    // Exactly the room needed: a connection keeps an answer's buffer only
    // up to its bound, and the growth of appends would double past it.
    response.Reserve(response.length + added, 0);
    // Kept as an offset because Reserve may move the buffer, after which the view above is no
    // longer valid. For "HTTP/1.1 200 OK" with from 0 the line end is at 15 and the new lines go
    // in at 17.
    const int32_t at = from + static_cast<int32_t>(statusEnd) + 2;
    // Source and target can overlap, so this must be memmove.
    std::memmove(response.data + at + added, response.data + at, static_cast<size_t>(response.length - at));
    std::memcpy(response.data + at, lines.data(), lines.size());
    response.length += added;
    response.data[response.length] = 0;
}
