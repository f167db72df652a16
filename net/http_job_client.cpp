/*
 * Runs queued HTTP jobs over a small pool of connections. QueueJob hands a job to the list,
 * StartConnection moves the next due one onto an idle connection, and OnConnectionError decides
 * whether a broken connection means a finished response, a retry or a failure. The latest Digest
 * challenge of each server is kept beside the jobs.
 */
#include "net/http_job_client.h"

#include "net/download_policy.h"
#include "net/http_client_connection.h"
#include "net/net_result.h"

CHTTPJobClient::CHTTPJobClient(const char* name) : CMultiplexedClient(name, kConnections)
{
    SetMaxBps(kDefaultKbps, kDefaultKbps);
}

CHTTPJobClient::~CHTTPJobClient()
{
    connections.DeleteAll();
}

int CHTTPJobClient::QueueJob(std::unique_ptr<CHTTPJob> job)
{
    if (!job)
        return 0;
    if (!job->handler)
        job->handler = defaultHandler;
    // The job must be in the list before AdjustConnections, since NewConnection makes nothing
    // without work.
    jobs.Add(job.release(), kJobAtTail);
    // The pool grows to its size once there is work.
    AdjustConnections();
    return 1;
}

void CHTTPJobClient::FailJob(CHTTPJob* job, int code, const char* text)
{
    if (!job)
        return;
    job->SetError(code, text, -1);
    job->RaiseEvent(kHTTPJobFailed, code, text);
    job->CloseUploadFile();
    // Comes last because the list may delete the job here; callers must not touch it after
    // FailJob.
    jobs.Fail(job, true);
}

void CHTTPJobClient::CompleteJob(CHTTPJob* job)
{
    jobs.Finish(job, true);
}

void CHTTPJobClient::RetryOrFail(CHTTPJob* job, int code, const char* text)
{
    if (!job)
        return;
    // Rewound before Retry, so that a later attempt sends the request from its head.
    job->Restart();
    job->CloseUploadFile();
    if (jobs.Retry(job, time(nullptr)) != kJobListOk)
        FailJob(job, code, text);
}

CClientConnection* CHTTPJobClient::NewConnection()
{
    return jobs.HasWork() ? new CHTTPClientConnection(*this) : nullptr;
}

int CHTTPJobClient::StartConnection(CMultiplexerConnection* connection, CSocketSet* set)
{
    auto* http = static_cast<CHTTPClientConnection*>(AsClient(connection));  // made by NewConnection
    if (!jobs.GetPendingHead())
        return 0;
    CHTTPJob* job = jobs.TakeNext(time(nullptr));
    // Jobs may be pending with none due yet.
    if (!job)
        return 0;
    http->StartJob(job);
    http->SetState(CHTTPClientConnection::kConnectState);
    return 1;
}

int CHTTPJobClient::OnConnectionError(CMultiplexerConnection* connection, int code, const char* text)
{
    auto* http = static_cast<CHTTPClientConnection*>(AsClient(connection));  // made by NewConnection
    if (!http->job)
        return 1;
    // A close after a whole response is a normal end.
    if ((code == kNetClosed || code == -8) && !http->ResponseCutShort()) {
        http->CompleteResponse();
    } else {
        // Released first, as failing may delete the job while the connection still points to it.
        CHTTPJob* job = http->ReleaseJob();
        http->ResetResponseState();
        // The same target would be refused again, so no retry is spent.
        if (code == kTargetAddressRefused || code == kTargetPortRefused)
            FailJob(job, code, text);
        else
            RetryOrFail(job, code, text);
    }
    // The connection is idle again and may take the next job.
    http->Reset(0);
    return 1;
}

namespace {

// The "s" keeps a host's TLS and plain endpoints apart: example.org on port 443 with ssl gives
// "example.org:443s".
std::string EndpointKey(const CHostPort& endpoint)
{
    return std::string(endpoint.host.data ? endpoint.host.data : "") + ":" + std::to_string(endpoint.port) +
           (endpoint.ssl ? "s" : "");
}

}  // namespace

HTTPDigestChallenge* CHTTPJobClient::DigestChallengeOf(const CHostPort& endpoint)
{
    auto found = digestChallenges.find(EndpointKey(endpoint));
    // The pointer leads into the map and survives later insertions; a new challenge for the same
    // endpoint overwrites what it points to.
    return found == digestChallenges.end() ? nullptr : &found->second;
}

void CHTTPJobClient::KeepDigestChallenge(const CHostPort& endpoint, const HTTPDigestChallenge& challenge)
{
    digestChallenges[EndpointKey(endpoint)] = challenge;
}
