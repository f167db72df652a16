#include "net/http_client.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Length of an "http://" or "https://" prefix (0 without one); *https set.
size_t SchemeLength(const char* url, int* https)
{
    *https = 0;
    if (strncasecmp(url, "https://", 8) == 0) {
        *https = 1;
        return 8;
    }
    return strncasecmp(url, "http://", 7) == 0 ? 7 : 0;
}

bool IsHostChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

}  // namespace

void CHTTPClient::SetURL(const char* url)
{
    if (!url)
        url = "";
    int https = 0;
    const char* rest = url + SchemeLength(url, &https);
    const char* slash = std::strchr(rest, '/');
    std::string hostText = slash ? std::string(rest, slash - rest) : std::string(rest);
    std::string host = hostText;
    int port = https ? 443 : 80;
    size_t colon = hostText.find(':');
    if (colon != std::string::npos) {
        host = hostText.substr(0, colon);
        port = std::atoi(hostText.c_str() + colon + 1);
    }
    endpoint.Set(host.c_str(), port, https);
    request.SetHTTPHeaderSz("Host", hostText.c_str());
    request.SetPath(slash ? slash : "/");
}

int ParseURLHost(const char* url, const char** start, int* hostLength, int* port)
{
    int https = 0;
    *start = url + SchemeLength(url, &https);
    size_t end = std::strcspn(*start, "/\\");
    std::string host(*start, end);
    size_t query = host.find('?');
    if (query != std::string::npos)
        host.resize(query);
    *port = https ? 443 : 80;
    size_t colon = host.rfind(':');
    if (colon != std::string::npos) {
        *port = std::atoi(host.c_str() + colon + 1);
        host.resize(colon);
    }
    int length = 0;
    while (length < static_cast<int>(host.size()) && IsHostChar(host[length]))
        length++;
    *hostLength = length;
    return https;
}

int ParseURLParts(const char* url, CStr& host, CStr& path)
{
    const char* start = nullptr;
    int hostLength = 0;
    int port = 0;
    int https = ParseURLHost(url, &start, &hostLength, &port);
    host.Set(hostLength, start);
    const char* slash = std::strpbrk(start, "/\\");
    path.Set(0, "");
    path.AppendSz(slash ? slash : "/");
    return https;
}
