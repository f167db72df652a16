/*
 * Cuts a URL into parts with SplitWebURL, either to aim the client at it or to hand host, port and
 * path to a caller, where null counts as an empty URL.
 */
#include "net/http_client.h"

#include "net/web_url.h"

void CHTTPClient::SetURL(const char* url)
{
    const WebURL parts = SplitWebURL(url ? url : "");
    endpoint.Set(std::string(parts.host).c_str(), parts.port, parts.Secure() ? 1 : 0);
    // Set here as a header line, so Format adds no Host line of its own.
    request.SetHTTPHeaderSz("Host", std::string(parts.hostText).c_str());
    request.SetPath(WebRequestPath(parts).c_str());
}

int ParseURLHost(const char* url, const char** start, int* hostLength, int* port)
{
    const WebURL parts = SplitWebURL(url ? url : "");
    *start = parts.hostText.data();
    *port = parts.port;
    *hostLength = static_cast<int>(URLHostNameLength(parts.host));
    return parts.Secure() ? 1 : 0;
}

int ParseURLParts(const char* url, CStr& host, CStr& path)
{
    const WebURL parts = SplitWebURL(url ? url : "");
    host.Set(static_cast<int32_t>(URLHostNameLength(parts.host)), parts.host.data());
    // A backslash starts the path just as a slash does and is kept as written; without either the
    // path is "/".
    const size_t slash = parts.rest.find_first_of("/\\");
    path.Set(0, "");
    if (slash == std::string_view::npos)
        path.AppendSz("/");
    else
        path.Append(static_cast<int32_t>(parts.rest.size() - slash), parts.rest.data() + slash);
    return parts.Secure() ? 1 : 0;
}
