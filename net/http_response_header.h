// The header of an HTTP response, written in a fixed order; the reason
// phrases, the small error page, Range header values, URL path joining and
// header lines put into an answer already written.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <ctime>
#include <string_view>
#include <utility>
#include <vector>

// Byte ranges of a Range header: (first, last); first < 0 is a suffix of
// -first bytes, last < 0 an open range.
using CHTTPRanges = std::vector<std::pair<int64_t, int64_t>>;

class CHTTPResponseHeader {
public:
    int minorVersion = 0;
    int status = 200;
    int64_t contentLength = -1;      // -1 = none; the total size with ranges
    int64_t lastModified = -1;       // -1 = none
    CStr contentType;
    CStr connection;                 // Connection value; empty = none
    int cacheable = 0;
    CStr extraHeaders;               // complete header lines
    CStr rawExtra;                   // written unchanged
    CStr acceptRanges;               // empty = none
    const CHTTPRanges* ranges = nullptr;  // not owned; null = none

    virtual ~CHTTPResponseHeader() = default;

    // A 401 with a Digest challenge (kind 1) as its extra header line.
    void SetAuthenticate(int kind, const char* realm, const char* domain, const char* nonce,
                         const char* opaque, int stale);
    // Appends the header with its closing blank line; 1.
    int Write(CStr& out) const;
};

class CHTTPRequest;
class CSendBuffer;

// Sets header's Connection value, and what out does after the answer, as
// request asks (CHTTPRequest::AsksKeepAlive): an HTTP/1.1 connection kept
// open gets none, an HTTP/1.0 one "keep-alive" (out's keepAlive set); any
// other gets "close" and out closes once the answer is sent. An answer
// without a length (framed false) is ended by the close, and one to a
// request whose body is left unread cannot be followed by another request:
// both always close.
void SetResponseConnection(CHTTPRequest* request, bool framed, CHTTPResponseHeader& header, CSendBuffer* out);

// Writes a header of these values; length -2 appends the error page of
// status as the body, typed kHTTPErrorPageType (contentType is then not
// used). url is not used. close sets "Connection: close".
int WriteHTTPHeader(CStr& out, int status, const char* url, int64_t length, int64_t lastModified,
                    const char* contentType, int cacheable, int32_t extraLength, const char* extra,
                    int minorVersion, int close);
// Puts lines (complete header lines, each ending in CR LF) into the answer
// that begins at offset from of response, right after its status line, in
// place: the body is moved once, never copied out and back. Nothing when
// that answer holds no complete status line.
void InsertHeaderLines(CStr& response, int32_t from, std::string_view lines);
// Appends "status " (withCode) and the reason phrase.
void HTTPStatusText(int status, CStr& out, int withCode);
// Sets out to the HTML error page of status; its length.
int32_t HTTPErrorPage(int status, CStr& out);
// The content type of the error page.
inline constexpr const char* kHTTPErrorPageType = "text/html; charset=utf-8";
// Appends the ranges of a Range value to list (made when null); the list.
CHTTPRanges* ParseRangeHeader(const char* value, CHTTPRanges* list);
// Appends "Day, D Mon YYYY hh:mm:ss GMT" of time.
void AppendHTTPDate(CStr& out, int64_t time);
// Reads an HTTP or e-mail date ("Sun, 06 Nov 1994 08:49:37 GMT", the older
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994", a
// numeric zone) as ParseDateString does; -1 when it cannot be read or falls
// outside 1970 to January 2038.
int64_t ParseHTTPDate(const char* text);
// Joins part to path with exactly one separator between them; with
// trailing, the path ends with the separator.
void AppendPathPart(CStr& path, const char* part, int trailing, char separator);
