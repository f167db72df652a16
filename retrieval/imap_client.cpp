#include "retrieval/imap_client.h"

#include "retrieval/imap_connection.h"
#include "retrieval/imap_job.h"

CIMAPClient::CIMAPClient() : CEmailProtocolClient("IMAPClient")
{
    SetTimeout(kTimeoutSeconds);
    SetDuration(kDurationSeconds);
}

CEmlClientConnection* CIMAPClient::NewMailConnection() { return new CIMAPConnection(*this, clock); }

// Every connection of the pool was made by NewMailConnection.
CIMAPConnection* CIMAPClient::Session(int32_t index) const
{
    return static_cast<CIMAPConnection*>(MailConnection(index));
}

void CIMAPClient::AddJob(std::unique_ptr<CIMAPJob> job) { CEmailProtocolClient::AddJob(std::move(job)); }

// Every job of the lists came in through AddJob above.
CIMAPJob* CIMAPClient::Job(CEmlJob* listed) const { return static_cast<CIMAPJob*>(listed); }
