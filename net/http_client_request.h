// One exchange of the HTTP client: the request to send (method, path,
// version, header lines, body) and the response that came back (status,
// raw header text, body). The blocking client and the job client share it.
#pragma once

#include "foundation/binstr.h"
#include "net/http_header_block.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The browser-like header set some servers insist on, in the order it is
// sent.
struct HTTPHeaderPair {
    const char* name;
    const char* value;
};
inline constexpr int kBrowserHeaderCount = 8;
extern const HTTPHeaderPair kBrowserHeaders[kBrowserHeaderCount];

class CHTTPClientRequest {
public:
    static constexpr int kNoStatus = -4;

    int mode = 2;                   // 2: body kept in memory; 1: written to a stream
    CStr path;                      // path with query, as sent
    std::unique_ptr<CStr> body;     // request body, null when none
    CStr method{"GET"};
    CStr version{"HTTP/1.0"};
    std::vector<std::string> headerLines;  // "Name: value", in the order set
    int status = kNoStatus;
    CStr statusText;
    std::unique_ptr<CStr> responseHeader;  // raw, up to and including the blank line
    std::unique_ptr<CStr> responseBody;
    int expectedLength = 0;

    CHTTPClientRequest() = default;
    CHTTPClientRequest(const CHTTPClientRequest&) = delete;
    CHTTPClientRequest& operator=(const CHTTPClientRequest&) = delete;
    virtual ~CHTTPClientRequest() = default;

    // Trims tabs, line breaks and blanks at both ends and writes each inner
    // blank as "%20"; 1 when the stored path changed.
    int SetPath(const char* text);
    int SetMethod(const char* text);
    int SetVersion(const char* text);
    // Replaces any line of the same name (without case; a trailing ':' of
    // the name is ignored) by "name: value" at the end; returns 1.
    int SetHeader(int32_t nameLength, const char* name, int32_t valueLength, const char* value);
    int SetHTTPHeaderSz(const char* name, const char* value);
    int SetValueLong(const char* name, int32_t value);
    int SetContentType(const char* type);
    // Sets every header of kBrowserHeaders.
    bool SetDefaultHeaders();
    // "If-Modified-Since" as an RFC 1123 date in UTC; time 0 counts as 1.
    void SetIfModifiedSince(int64_t time);
    // 1 when there were lines to drop.
    int ClearHeaders();

    // Takes over a non-empty text (leaving it empty); drops any other body.
    void SetBody(CStr& text);
    void AppendBody(const char* text, int32_t length);
    void ClearBody() { body.reset(); }

    void ResetResponse();
    void SetResponseHeader(int32_t length, const char* data);
    void SetResponseBody(std::unique_ptr<CStr> text) { responseBody = std::move(text); }
    void SetStatus(int code, int32_t length, const char* text);

    // The raw header read as a header block, on first use (empty without a
    // header).
    const CHTTPHeaderBlock& ResponseFields() const;
    // The status line and one "Name: value" line per field (empty without a
    // header).
    std::vector<std::string> GetHeaderLines() const;
    // The value of the first field called name (without case; a trailing
    // colon of name is ignored); false when there is none.
    bool GetHeaderValue(const char* name, std::string& value) const;
    // "Content-Length" as a number; -1 without one, -2 when it is not a number.
    int64_t GetContentLength() const;
    // The value of every "Set-Cookie" field (without case).
    std::vector<std::string> GetCookies() const;

    // Appends the request text for host to out: request line (when there
    // is a path), a Content-Length line where one is due, the header
    // lines, a Host line unless one was set, the blank line and the body.
    // A body always gets a Content-Length line unless the caller set one.
    void Format(const char* host, CStr& out) const;

private:
    mutable CHTTPHeaderBlock responseFields;
    mutable bool responseFieldsRead = false;
};
