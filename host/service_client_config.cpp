// The configuration and the statistics through the client.
#include "host/service_client.h"

#include "core/service/admin_result.h"
#include "host/host_result.h"

#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>

namespace {

// Where the last occurrence of pattern (without case) begins in
// text[from..length), or -1.
int32_t FindLastNoCase(const CStr& text, int32_t from, const char* pattern)
{
    int32_t size = static_cast<int32_t>(strlen(pattern));
    for (int32_t at = text.length - size; at >= from; at--) {
        if (strncasecmp(text.data + at, pattern, size) == 0)
            return at;
    }
    return kServiceNotFound;
}

// The content of the element named name (without case): from behind its
// first opening tag, which may carry attributes, to its last closing tag.
// false when either is missing.
bool ElementContent(const CStr& text, const char* name, CStr& out)
{
    std::string open = std::string("<") + name;
    std::string close = std::string("</") + name + ">";
    int32_t start = -1;
    for (int32_t at = 0; at + static_cast<int32_t>(open.size()) < text.length; at++) {
        if (strncasecmp(text.data + at, open.c_str(), open.size()) != 0)
            continue;
        char next = text.data[at + open.size()];
        if (next == '>' || next == ' ' || next == '\t' || next == '\r' || next == '\n') {
            const char* end = static_cast<const char*>(
                memchr(text.data + at, '>', static_cast<size_t>(text.length - at)));
            if (end)
                start = static_cast<int32_t>(end - text.data) + 1;
            break;
        }
    }
    int32_t stop = start < 0 ? -1 : FindLastNoCase(text, start, close.c_str());
    if (stop < 0)
        return false;
    out.Set(stop - start, text.data + start);
    return true;
}

}  // namespace

int32_t CServiceClient::GetConfig(CStr& text, time_t ifModifiedSince)
{
    CStr params;
    params.Set(0, "");
    AppendIfModifiedSince(params, ifModifiedSince);
    CStr reply;
    int32_t status = Send("GETCONFIG", &params, nullptr, nullptr, reply);
    if (status == 304)
        return kAdminNotModified;
    if (status != 200)
        return RequestError(status);
    // The configuration may itself hold the closing tag's text: the last
    // one ends it.
    CStr content;
    if (!ElementContent(reply, "CONFIG", content))
        return kAdminBadParameter;
    text.MoveFrom(content);
    return kAdminSuccess;
}

int32_t CServiceClient::SetConfig(const char* text)
{
    if (!text || !*text)
        return kAdminBadParameter;
    CStr body("<CONFIG>");
    body.AppendSz(text);
    body.AppendSz("</CONFIG>");
    CStr reply;
    int32_t status = Send("SETCONFIG", nullptr, &body, nullptr, reply);
    return status == 200 ? kAdminSuccess : RequestError(status);
}

int32_t CServiceClient::GetStatistics(CStr& text)
{
    CStr reply;
    int32_t status = Send("GETSTATISTICS", nullptr, nullptr, nullptr, reply);
    if (status != 200)
        return RequestError(status);
    CStr content;
    if (!ElementContent(reply, "STATISTICS", content) || content.length == 0)
        return kAdminBadParameter;
    text.MoveFrom(content);
    return kAdminSuccess;
}
