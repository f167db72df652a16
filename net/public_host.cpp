/*
 * Finds out the machine's public name and address with a rate-limited web request. The getters go
 * through QueryWhenEmpty, which asks only while neither value is stored; after that, only a direct
 * QueryPublicHost call refreshes them. A failed query leaves the stored pair alone.
 */
#include "net/public_host.h"

#include "net/host_name_text.h"
#include "net/http_client.h"
#include "net/ip_text.h"

#include <memory>

int CPublicHost::QueryPublicHost()
{
    time_t now = clock();
    int result = kPublicHostUnknown;
    // The comparison is strict: after a query at 1000, a call at 1300 is still refused and one at
    // 1301 asks.
    if (lastQuery == 0 || lastQuery + kQuietSeconds < now) {
        CHTTPClient client(useLibrary, nullptr);
        client.SetURL(endpointURL.c_str());
        CStr* header = nullptr;
        CStr* body = nullptr;
        int status = client.Request(&header, &body, kConnectSeconds, kReceiveSeconds);
        std::unique_ptr<CStr> headerText(header);
        std::unique_ptr<CStr> bodyText(body);
        // Affects later queries only; this one is not repeated.
        if (status == kHTTPNotSent)
            useLibrary = 0;
        if (status == 200 && bodyText && bodyText->length > 0) {
            std::string answer(bodyText->data, bodyText->length);
            size_t end = answer.find_last_not_of(" \t\r\n");
            answer.resize(end == std::string::npos ? 0 : end + 1);
            size_t blank = answer.find(' ');
            std::string name = blank == std::string::npos ? "" : answer.substr(0, blank);
            std::string dotted = blank == std::string::npos ? "" : answer.substr(blank + 1);
            uint32_t value = 0;
            // Both halves must pass before either is stored, so name and address come from the
            // same answer.
            if (IsPlainHostName(name) && ParseIPAddress(dotted.c_str(), &value)) {
                hostName.Set(static_cast<int32_t>(name.size()), name.data());
                address.Set(static_cast<int32_t>(dotted.size()), dotted.data());
                result = kPublicHostOk;
            }
        }
    }
    // Refused calls also move the time, so a caller polling every 100 seconds keeps postponing the
    // next request.
    lastQuery = now;
    return result;
}

int CPublicHost::QueryWhenEmpty()
{
    if (hostName.length == 0 && address.length == 0)
        return QueryPublicHost();
    return kPublicHostOk;
}

int CPublicHost::GetPublicHostOrAddress(const char** text)
{
    int result = QueryWhenEmpty();
    *text = hostName.length > 0 ? hostName.data : address.length > 0 ? address.data : "";
    return result;
}

int CPublicHost::GetPublicIPAddress(const char** text)
{
    int result = QueryWhenEmpty();
    *text = address.length > 0 ? address.data : "";
    return result;
}

int CPublicHost::GetPublicHostName(const char** text)
{
    int result = QueryWhenEmpty();
    *text = hostName.length > 0 ? hostName.data : "";
    return result;
}
