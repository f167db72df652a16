/*
 * Builds the text of an HTTP request from separately set parts and reads fields back out of the
 * raw response header. Setters collect the path, method, version, header lines and body, and
 * Format then joins them without changing the request. On the response side the raw header is
 * stored first and parsed only when a getter asks for it. The parsed block is cached, so the code
 * that stores or drops the raw header also marks the cache stale.
 */
#include "net/http_client_request.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/string_trim.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

namespace {

// Compares length and bytes, so a difference in case counts as a change. A field without a buffer
// is stored even when the new text is empty, and that too returns 1.
int StoreIfDifferent(CStr& field, const std::string& text)
{
    if (field.data && static_cast<size_t>(field.length) == text.size() &&
        std::memcmp(field.data, text.data(), text.size()) == 0)
        return 0;
    field.Set(static_cast<int32_t>(text.size()), text.data());
    return 1;
}

}  // namespace

// Only blanks are escaped, so text that is already escaped passes unchanged: " /a b%20c " is
// stored as "/a%20b%20c". Null is taken as empty text.
int CHTTPClientRequest::SetPath(const char* text)
{
    const std::string_view trimmed = TrimmedView(text ? text : "");
    std::string escaped;
    for (char c : trimmed)
        escaped += c == ' ' ? std::string("%20") : std::string(1, c);
    return StoreIfDifferent(path, escaped);
}

int CHTTPClientRequest::SetMethod(const char* text)
{
    return StoreIfDifferent(method, text ? text : "");
}

int CHTTPClientRequest::SetVersion(const char* text)
{
    return StoreIfDifferent(version, text ? text : "");
}

int CHTTPClientRequest::SetHeader(int32_t nameLength, const char* name, int32_t valueLength,
                                  const char* value)
{
    // Dropped before the search and the rebuild, so "Host:" and "Host" both produce "Host: value"
    // with a single colon.
    if (nameLength > 0 && name[nameLength - 1] == ':')
        nameLength--;
    for (auto it = headerLines.begin(); it != headerLines.end(); ++it) {
        if (AsciiStartsWithNoCase(*it, std::string_view(name, nameLength))) {
            headerLines.erase(it);
            break;
        }
    }
    std::string line(name, nameLength);
    line += ": ";
    line.append(value, valueLength);
    headerLines.push_back(std::move(line));
    return 1;
}

// Both strings must be non-null, as they are measured with strlen.
int CHTTPClientRequest::SetHTTPHeaderSz(const char* name, const char* value)
{
    return SetHeader(static_cast<int32_t>(std::strlen(name)), name,
                     static_cast<int32_t>(std::strlen(value)), value);
}

// The name is given without its colon. The test for ':' right after it keeps the removal of
// "Accept" from taking "Accept-Language" along, and the size test comes first so that the index
// stays within the line.
int CHTTPClientRequest::RemoveHeader(const char* name)
{
    size_t length = std::strlen(name);
    size_t before = headerLines.size();
    std::erase_if(headerLines, [&](const std::string& line) {
        return AsciiStartsWithNoCase(line, std::string_view(name, length)) && line.size() > length &&
               line[length] == ':';
    });
    return headerLines.size() != before ? 1 : 0;
}

int CHTTPClientRequest::SetValueLong(const char* name, int32_t value)
{
    return SetHTTPHeaderSz(name, std::to_string(value).c_str());
}

int CHTTPClientRequest::SetContentType(const char* type)
{
    return SetHTTPHeaderSz("Content-Type", type);
}

const HTTPHeaderPair kBrowserHeaders[kBrowserHeaderCount] = {
    {"Accept",
     "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-powerpoint, "
     "application/vnd.ms-excel, application/msword, application/x-shockwave-flash, */*"},
    {"Accept-Language", "en"},
    {"Accept-Charset", "windows-1252, utf-8, utf-16, iso-8859-1;q=0.6, *"},
    {"User-Agent", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"},
    {"Pragma", "no-cache"},
    {"Cache-Control", "no-cache"},
    {"Referer", "None"},
    {"Connection", "Keep-Alive"},
};

bool CHTTPClientRequest::SetDefaultHeaders()
{
    for (const HTTPHeaderPair& pair : kBrowserHeaders)
        SetHTTPHeaderSz(pair.name, pair.value);
    return true;
}

// Time 0 gives "Thu, 01 Jan 1970 00:00:01 GMT". That form has 29 characters, well within the
// buffer, and gmtime_r avoids the shared result of gmtime.
void CHTTPClientRequest::SetIfModifiedSince(int64_t time)
{
    time_t seconds = static_cast<time_t>(time == 0 ? 1 : time);
    struct tm parts;
    gmtime_r(&seconds, &parts);
    char text[64];
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    SetHTTPHeaderSz("If-Modified-Since", text);
}

int CHTTPClientRequest::ClearHeaders()
{
    if (headerLines.empty())
        return 0;
    headerLines.clear();
    return 1;
}

// Needed for an owned body stream, which is to be closed before the members are destroyed.
CHTTPClientRequest::~CHTTPClientRequest()
{
    ClearBody();
}

// The stream is closed while the pointer still holds it, and the flag is cleared so that it cannot
// apply to a later stream.
void CHTTPClientRequest::ClearBody()
{
    body.reset();
    if (bodyStream && bodyStreamOwned)
        bodyStream->Close();
    bodyStream.reset();
    bodyStreamOwned = 0;
}

// The flag is set after ClearBody, which closes the old stream by the old flag and then zeroes it.
// A null stream leaves the request without a body.
void CHTTPClientRequest::SetBodyStream(int owned, std::unique_ptr<CStream> stream)
{
    ClearBody();
    bodyStream = std::move(stream);
    bodyStreamOwned = bodyStream ? owned : 0;
}

void CHTTPClientRequest::AdoptOutput(int64_t expected, std::unique_ptr<CStream> stream)
{
    expectedLength = expected;
    outputStream = std::move(stream);
    // Rewinding a file stream writes what it still buffers.
    if (outputStream)
        outputStream->Rewind();
}

// An empty text leaves no body at all, so Format writes no Content-Length line for it. The text
// must not be the request's own body, because ClearBody frees that first.
void CHTTPClientRequest::SetBody(CStr& text)
{
    ClearBody();
    if (text.length > 0) {
        body = std::make_unique<CStr>();
        body->MoveFrom(text);
    }
}

// Even an empty piece creates the body, after which Format announces a length.
void CHTTPClientRequest::AppendBody(const char* text, int32_t length)
{
    if (!body)
        body = std::make_unique<CStr>();
    body->Append(length, text);
}

// The expected length and the output stream are left alone; they change through AdoptOutput.
void CHTTPClientRequest::ResetResponse()
{
    status = kNoStatus;
    statusText.Set(0, "");
    responseHeader.reset();
    responseBody.reset();
    responseFieldsRead = false;
}

// The flag makes the next getter parse this header instead of answering from the previous one.
void CHTTPClientRequest::SetResponseHeader(int32_t length, const char* data)
{
    responseHeader = std::make_unique<CStr>(length, data);
    responseFieldsRead = false;
}

void CHTTPClientRequest::SetStatus(int code, int32_t length, const char* text)
{
    status = code;
    statusText.Set(length, text);
}

// The flag is set before parsing, so a broken header is tried once and not on every call. Being
// const does not make this free of writes: threads sharing a request need a lock. The block
// returned is refilled after the next response.
const CHTTPHeaderBlock& CHTTPClientRequest::ResponseFields() const
{
    if (!responseFieldsRead) {
        responseFieldsRead = true;
        responseFields.Reset();
        if (responseHeader && responseHeader->data)
            responseFields.Parse(responseHeader->data, responseHeader->length);
    }
    return responseFields;
}

// An incomplete or unreadable header gives an empty list rather than part of the fields.
std::vector<std::string> CHTTPClientRequest::GetHeaderLines() const
{
    std::vector<std::string> lines;
    const CHTTPHeaderBlock& fields = ResponseFields();
    if (!fields.Complete())
        return lines;
    lines.emplace_back(fields.StartLine());
    for (int32_t i = 0; i < fields.FieldCount(); ++i) {
        std::string line(fields.FieldName(i));
        line += ": ";
        line += fields.FieldValue(i);
        lines.push_back(std::move(line));
    }
    return lines;
}

// The value is left as it was when the field is missing.
bool CHTTPClientRequest::GetHeaderValue(const char* name, std::string& value) const
{
    const char* found = ResponseFields().Get(name);
    if (!found)
        return false;
    value = found;
    return true;
}

int64_t CHTTPClientRequest::GetContentLength() const
{
    return ResponseFields().ContentLength();
}

// The values are copied into strings, so the list stays valid after the response is reset.
std::vector<std::string> CHTTPClientRequest::GetCookies() const
{
    std::vector<std::string> cookies;
    for (std::string_view value : ResponseFields().GetAll("Set-Cookie"))
        cookies.emplace_back(value);
    return cookies;
}

// With path "/a", method POST, the default version and the body "hello", the text starts with
// "POST /a HTTP/1.0" and "Content-Length: 5". Without a path both of these are left out, and the
// header lines come first.
void CHTTPClientRequest::Format(const char* host, CStr& out) const
{
    if (path.length > 0) {
        out.AppendFormat("%s %s %s\r\n", method.data ? method.data : "GET", path.data,
                         version.data ? version.data : "HTTP/1.0");
        // A length set by the caller wins; a second line could contradict it.
        bool lengthSet = false;
        for (const std::string& line : headerLines)
            lengthSet = lengthSet || AsciiStartsWithNoCase(line, "Content-Length:");
        // Body text takes precedence over a stream. With neither, -1 suppresses the line, whereas
        // an empty stream still announces 0.
        int64_t bodyLength = body ? body->length : bodyStream ? bodyStream->GetSize() : -1;
        if (bodyLength >= 0 && !lengthSet)
            out.AppendFormat("Content-Length: %lld\r\n", static_cast<long long>(bodyLength));
    }
    bool hostSet = false;
    for (const std::string& line : headerLines) {
        out.Append(static_cast<int32_t>(line.size()), line.data());
        out.Append(2, "\r\n");
        hostSet = hostSet || AsciiStartsWithNoCase(line, "Host:");
    }
    if (!hostSet)
        out.AppendFormat("Host: %s\r\n", host ? host : "");
    out.Append(2, "\r\n");
    // Appended by length, so zero bytes in the body are kept.
    if (body)
        out.Append(body->length, body->data);
}
