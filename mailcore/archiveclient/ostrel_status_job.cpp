/*
 * Asks the archive store for its statistics over HTTP and hands the reply to the owning client.
 * The constructor builds and signs the request; OnCompleted passes status and body to ReadAnswer,
 * while OnFailed writes a log line.
 */
#include "mailcore/archiveclient/ostrel_status_job.h"

#include "core/logs/log.h"
#include "mailcore/archiveclient/ostrel_client.h"

#include <string>
#include <string_view>

namespace {

std::string StatusURL(const COstrelLocation& location)
{
    // A local store is queried on the loopback address whatever host is set; a null host text
    // becomes an empty one, as std::string cannot be built from null.
    std::string host = location.local ? "127.0.0.1" : (location.host.data ? location.host.data : "");
    return "http://" + host + ":" + std::to_string(location.indexPort) + "/?action=getstatistics";
}

}  // namespace

COstrelStatusJob::COstrelStatusJob(COstrelClient& owner)
    : CHTTPJob(&owner, StatusURL(owner.location).c_str(), "OstrelStatus", nullptr), client(owner)
{
    request.mode = 2;
    maxRetries = COstrelClient::kStatusRetries;
    owner.SignJob(*this);
}

void COstrelStatusJob::OnCompleted()
{
    // The view borrows the response body; without a body the client gets an empty view along with
    // the status.
    std::string_view answer;
    if (request.responseBody && request.responseBody->data)
        answer = std::string_view(request.responseBody->data, request.responseBody->length);
    client.ReadAnswer(request.status, answer);
}

void COstrelStatusJob::OnFailed(int flag, int code, const char* text)
{
    if (code != 0)
        client.Log(kLogError, kLogGeneral, "Error querying Ostrel for status %ld (%s)", static_cast<long>(code),
                   text ? text : "");
    else
        client.Log(kLogError, kLogGeneral,
                   "Error querying Ostrel for status. Check Ostrel is running, and this machine is allowed to "
                   "connect. Error: %ld (%s)",
                   static_cast<long>(code), text ? text : "");
}
