// One exchange of the HTTP client: the request to send (method, path,
// version, header lines, body) and the response that came back (status,
// raw header text, body). The blocking client and the job client share it.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/files/stream.h"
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
    int bodyStreamOwned = 0;        // the body stream is closed when dropped
    std::unique_ptr<CStream> bodyStream;  // request body read from a stream, null when none
    CStr method{"GET"};
    CStr version{"HTTP/1.0"};
    std::vector<std::string> headerLines;  // "Name: value", in the order set
    int status = kNoStatus;
    CStr statusText;
    std::unique_ptr<CStr> responseHeader;  // raw, up to and including the blank line
    std::unique_ptr<CStr> responseBody;
    int64_t expectedLength = 0;     // body length the server announced (job client)
    std::unique_ptr<CStream> outputStream;  // the stream that received the body (job client)

    CHTTPClientRequest() = default;
    CHTTPClientRequest(const CHTTPClientRequest&) = delete;
    CHTTPClientRequest& operator=(const CHTTPClientRequest&) = delete;
    virtual ~CHTTPClientRequest();

    // Trims tabs, line breaks and blanks at both ends and writes each inner
    // blank as "%20"; 1 when the stored path changed.
    int SetPath(const char* text);
    int SetMethod(const char* text);
    int SetVersion(const char* text);
    // Replaces any line of the same name (without case; a trailing ':' of
    // the name is ignored) by "name: value" at the end; returns 1.
    int SetHeader(int32_t nameLength, const char* name, int32_t valueLength, const char* value);
    int SetHTTPHeaderSz(const char* name, const char* value);
    // Drops every line of that name (without case); 1 when one was there.
    int RemoveHeader(const char* name);
    int SetValueLong(const char* name, int32_t value);
    int SetContentType(const char* type);
    // Sets every header of kBrowserHeaders.
    bool SetDefaultHeaders();
    // "If-Modified-Since" as an RFC 1123 date in UTC; time 0 counts as 1.
    void SetIfModifiedSince(int64_t time);
    // 1 when there were lines to drop.
    int ClearHeaders();

    // Takes over a non-empty text (leaving it empty); drops any other body
    // and any body stream.
    void SetBody(CStr& text);
    void AppendBody(const char* text, int32_t length);
    // Drops the body text and the body stream.
    void ClearBody();
    // Drops any body and takes over stream as the body (sent from its
    // position 0 by the job client); with owned set the stream is closed
    // when it is dropped.
    void SetBodyStream(int owned, std::unique_ptr<CStream> stream);
    // Keeps the expected length and takes over the stream that received the
    // response body, its written bytes flushed and its read position at 0.
    void AdoptOutput(int64_t expected, std::unique_ptr<CStream> stream);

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
    // lines, a Host line unless one was set, the blank line and the body
    // text. A body (text, or stream by its size) always gets a
    // Content-Length line unless the caller set one; a body stream itself
    // is not appended (the job client sends it in pieces).
    void Format(const char* host, CStr& out) const;

private:
    mutable CHTTPHeaderBlock responseFields;
    mutable bool responseFieldsRead = false;
};
