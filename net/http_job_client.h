// The non-blocking HTTP client of the main loop: a client multiplexer of 4
// connections that runs queued HTTP jobs (downloads and uploads) from its
// job list, with retries and an optional history, and reports each job's
// end through the job's hooks and its handler. Used by the main loop thread
// only.
#pragma once

#include "net/http_digest_answer.h"
#include "net/http_job.h"
#include "net/http_job_handler.h"
#include "net/job_list.h"
#include "net/multiplexed_client.h"

#include <map>
#include <memory>
#include <string>

class CHTTPClientConnection;

class CHTTPJobClient : public CMultiplexedClient {
public:
    static constexpr int32_t kConnections = 4;
    static constexpr int32_t kDefaultKbps = 102400;  // each way, until the owner sets its own

    CJobList<CHTTPJob> jobs;
    CHTTPJobHandler* defaultHandler = nullptr;  // not owned

    explicit CHTTPJobClient(const char* name);
    // Deletes the connections first: a connection still carrying a job
    // lets go of it while the job exists.
    ~CHTTPJobClient() override;

    // Gives the job the default handler when it has none and appends it to
    // the pending list (which owns it from then on); 1.
    int QueueJob(std::unique_ptr<CHTTPJob> job);
    // The job fails: error code and text, status -1, event 8, its upload
    // file closed; then it leaves the lists (into the history as failed
    // when one is kept, else deleted).
    void FailJob(CHTTPJob* job, int code, const char* text);
    // The job is done: into the history when one is kept, else deleted.
    void CompleteJob(CHTTPJob* job);
    // A job that could not be carried to its end is put back for a retry
    // when one is left, else failed with code and text.
    void RetryOrFail(CHTTPJob* job, int code, const char* text);

    // A connection while jobs are pending or active, else none.
    CClientConnection* NewConnection() final;
    // Whether a job is pending: without one, a pass offers the idle
    // connections nothing.
    int IsIncomingReady(CSocketSet* set) override { return jobs.GetPendingHead() != nullptr; }
    // Gives an idle connection the next due job; 1 when it did.
    int StartConnection(CMultiplexerConnection* connection, CSocketSet* set) override;
    // Closed by the server (-7) or aborted (-8) after a whole response:
    // the response completes; a refused target fails the job; any other
    // failure retries or fails it. The connection lets go of the job; 1.
    int OnConnectionError(CMultiplexerConnection* connection, int code, const char* text) override;

    // The Digest challenge the server at endpoint gave last, which Digest
    // jobs answer ahead of their requests; null when none came.
    HTTPDigestChallenge* DigestChallengeOf(const CHostPort& endpoint);
    // Keeps challenge as the server's latest.
    void KeepDigestChallenge(const CHostPort& endpoint, const HTTPDigestChallenge& challenge);

private:
    std::map<std::string, HTTPDigestChallenge> digestChallenges;  // by "host:port"
};
