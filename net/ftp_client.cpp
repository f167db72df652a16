/*
 * Carries queued FTP jobs from a job list over multiplexed connections. QueueJob adds a job,
 * StartConnection hands the next one to a connection, and OnConnectionError settles the job of a
 * connection that broke off. CommandLineFTP takes one upload through the same path with a client
 * and a polling loop of its own.
 */
#include "net/ftp_client.h"

#include "net/ftp_connection.h"
#include "net/net_result.h"
#include "net/socket_set.h"

#include <chrono>
#include <thread>

CFTPClient::CFTPClient(int32_t connections) : CMultiplexedClient("FTPClient", connections)
{
    jobs.keepHistory = 1;
    SetMaxBps(102400, 102400);
}

int CFTPClient::QueueJob(std::unique_ptr<CFTPJob> job)
{
    if (!job)
        return 0;
    jobs.Add(job.release(), kJobAtTail);
    // The job has to be in the list first, since NewConnection makes a connection only while the
    // list has work.
    AdjustConnections();
    return 1;
}

void CFTPClient::CompleteJob(CFTPJob* job)
{
    if (job)
        job->SetError(0, nullptr, kJobFinished);
    jobs.Finish(job, true);
}

void CFTPClient::RetryOrFail(CFTPJob* job, int code, const char* text)
{
    if (!job)
        return;
    // The error is set before the retry is tried, so the job carries it whether Retry or Fail
    // takes it over.
    job->SetError(code, text, -1);
    if (jobs.Retry(job, time(nullptr)) != kJobListOk)
        jobs.Fail(job, true);
}

CClientConnection* CFTPClient::NewConnection()
{
    return jobs.HasWork() ? new CFTPConnection(*this) : nullptr;
}

int CFTPClient::StartConnection(CMultiplexerConnection* connection, CSocketSet* set)
{
    auto* ftp = static_cast<CFTPConnection*>(AsClient(connection));  // made by NewConnection
    if (!jobs.GetPendingHead())
        return 0;
    CFTPJob* job = jobs.TakeNext(time(nullptr));
    // A pending job does not guarantee that TakeNext hands one out, so its result is checked as
    // well.
    if (!job)
        return 0;
    ftp->StartJob(job);
    ftp->SetState(CFTPConnection::kConnectState);
    return 1;
}

int CFTPClient::OnConnectionError(CMultiplexerConnection* connection, int code, const char* text)
{
    auto* ftp = static_cast<CFTPConnection*>(AsClient(connection));  // made by NewConnection
    if (!ftp->job)
        return 1;
    // A connection that ends while quitting is the normal end of a session, so the job counts as
    // done whatever the code says.
    if (ftp->Quitting()) {
        CFTPJob* job = ftp->ReleaseJob();
        CompleteJob(job);
    } else if (code == kNetClosed) {
        ftp->FailJob(ftp->HadGreeting()
                         ? "Communications Error - FTP server terminated connection unexpectedly"
                         : "Communications Error");
    } else {
        ftp->FailJob(text && *text ? text : "Communications error");
    }
    ftp->Reset(0);
    return 1;
}

bool CommandLineFTP(const char* host, int port, const char* dataAddress, int dataPort, const char* user,
                    const char* password, const char* localFile, const char* remotePath, int deleteAfter,
                    int timeoutSeconds)
{
    CFTPClient client;
    auto job = std::make_unique<CFTPJob>();
    job->name.Set(14, "CommandLineFTP");
    job->endpoint.Set(host, port, 0);
    job->credentials.Set(0, user, password, 0, nullptr);
    job->passive = dataPort == 0;
    job->dataPort = dataPort;
    job->dataAddress.Set(0, "");
    job->dataAddress.AppendSz(dataAddress ? dataAddress : "");
    job->AddUpload(localFile, remotePath, 1, deleteAfter);
    // QueueJob takes the owning pointer, so a plain one is kept for reading the status at the end.
    // It relies on the history set up in the constructor and on client living until the return.
    CFTPJob* kept = job.get();
    client.QueueJob(std::move(job));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // Each pass fills a fresh socket set, waits on it and lets the client work on the outcome. The
    // short wait also bounds how late the time limit is noticed.
    while (client.jobs.HasWork() && std::chrono::steady_clock::now() < until) {
        CSocketSet set;
        client.PrepareSelect(&set);
        set.Wait(10);
        client.Poll(&set);
    }
    // After a time-out the list still has work, so the result is false whatever the job's status.
    return !client.jobs.HasWork() && kept->status == kJobFinished;
}
