/*
 * Holds one process-wide factory pointer in an atomic, swapped and read without a lock, and turns
 * a request's relative age into an absolute time.
 */
#include "host/admin_server.h"

#include "net/http_request.h"
#include "host/host_result.h"

#include <atomic>
#include <cstdlib>

namespace {
// Process-wide: set before the application is built, which makes the server.
std::atomic<AdminServerFactory> installed{nullptr};
}

AdminServerFactory SetAdminServerFactory(AdminServerFactory factory)
{
    return installed.exchange(factory);
}

AdminServerFactory GetAdminServerFactory()
{
    return installed.load();
}

int64_t CAdminServer::GetIfModifiedSince(CHTTPRequest* request, int64_t now)
{
    const char* text = request ? request->GetParam(15, "ifmodifiedsince", 1) : nullptr;
    if (!text || !*text)
        return kServiceNotFound;
    long long seconds = strtoll(text, nullptr, 10);
    // Text without a leading number parses as 0 and so counts as absent; with now 1000, "-60"
    // gives 940.
    return seconds < 0 ? now + seconds : kServiceNotFound;
}
