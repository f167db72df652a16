/*
 * Runs queued mail jobs on a small pool of connections and settles each one when it ends.
 * StartConnection lends a job from the list to a connection, and FinishJob settles it and has the
 * list drop it, so connections hold only a borrowed pointer. The passes share restUntil: a
 * fruitless look sets it, IsIncomingReady checks it, and Wake, also called by AddJob, clears it.
 */
#include "retrieval/email_protocol_client.h"

#include "foundation/files/mem_stream.h"
#include "retrieval/eml_client_connection.h"
#include "retrieval/eml_prot_client_manager.h"

CEmailProtocolClient::CEmailProtocolClient(const char* name) : CMultiplexedClient(name, kConnections) {}

CEmailProtocolClient::~CEmailProtocolClient()
{
    // Connections lend their jobs from the list: none may point at one
    // once the list deletes them.
    for (int32_t i = 0; i < connections.count; ++i)
        MailConnection(i)->job = nullptr;
}

void CEmailProtocolClient::AddJob(CEmlJob*& job)
{
    jobs.Adopt(job, kJobAtTail);
    Wake();
}

void CEmailProtocolClient::AddJob(std::unique_ptr<CEmlJob> job)
{
    // The other overload takes a pointer by reference and clears it, so ownership is released into
    // a named local first.
    CEmlJob* taken = job.release();
    AddJob(taken);
}

void CEmailProtocolClient::FinishJob(CEmlJob*& job, bool failed)
{
    if (!job)
        return;
    // Finish has to come first: it reports with the job's own ids, which are gone once the list
    // has deleted the job.
    job->Finish(failed);
    jobs.Finish(job, true);
}

std::unique_ptr<CStream> CEmailProtocolClient::CreateStream(const char* name)
{
    if (manager)
        return manager->CreateMessageFile(name);
    return std::make_unique<CMemStream>();
}

void CEmailProtocolClient::DiscardStream(const char* name)
{
    if (manager)
        manager->DeleteMessageFile(name);
}

CClientConnection* CEmailProtocolClient::NewConnection()
{
    CEmlClientConnection* connection = NewMailConnection();
    if (connection) {
        connection->client = this;
        connection->log = log;
    }
    return connection;
}

CEmlClientConnection* CEmailProtocolClient::AsMail(CMultiplexerConnection* connection)
{
    return static_cast<CEmlClientConnection*>(connection);
}

CEmlClientConnection* CEmailProtocolClient::MailConnection(int32_t index) const
{
    return AsMail(connections.GetAt(index));
}

bool CEmailProtocolClient::Busy()
{
    if (jobs.HasWork())
        return true;
    for (int32_t i = 0; i < connections.count; ++i)
        if (connections.GetAt(i)->IsActive())
            return true;
    return false;
}

int CEmailProtocolClient::IsIncomingReady(CSocketSet*)
{
    if (restUntil == std::chrono::steady_clock::time_point{})
        return 1;
    if (std::chrono::steady_clock::now() < restUntil)
        return 0;
    // Clearing the expired time lets later passes return at the first test, without reading the
    // clock, until another look finds nothing.
    Wake();
    return 1;
}

int CEmailProtocolClient::StartConnection(CMultiplexerConnection* connection, CSocketSet* set)
{
    CEmlClientConnection* mail = AsMail(connection);
    if (mail->job)
        return 1;
    // Made before the list is asked, so that a job falling due now can start on this very pass.
    if (manager)
        manager->MakeJobs();
    CEmlJob* job = jobs.TakeNext(mail->GetTime());
    if (!job) {
        mail->Idle();
        // While the manager's round is still under way no rest is set, and the next pass looks
        // again at once. With kRestMs at 250, a look at 1000 ms rests until 1250: a pass at 1249
        // is skipped, one at 1250 is not.
        if (!manager || manager->RoundEnded())
            restUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRestMs);
        return 0;
    }
    // Both pointers are set before StartJob, because a session that fails at once calls FinishJob,
    // which needs them to hand the job back.
    mail->client = this;
    mail->job = job;
    mail->StartJob(job);
    return 1;
}

int CEmailProtocolClient::OnConnectionError(CMultiplexerConnection* connection, int code, const char* text)
{
    CEmlClientConnection* mail = AsMail(connection);
    if (mail->job) {
        // Recorded on the job alone: the failed finish tells the manager.
        mail->job->COp::SetError(code, text, kJobRunningWithError);
        // FinishJob clears the connection's job even when client is null; the job would then stay
        // unfinished in the list with nothing pointing to it.
        mail->client = this;
        mail->FinishJob(true);
    }
    mail->Idle();
    return 1;
}
