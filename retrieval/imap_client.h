// The IMAP client: the mail protocol client whose connections run IMAP
// sessions (CIMAPConnection). The POP3 Reader's manager, IMAP Push's
// manager and the folder-listing command each own one.
#pragma once

#include "retrieval/email_protocol_client.h"

#include <memory>

class CIMAPConnection;
class CIMAPJob;

class CIMAPClient : public CEmailProtocolClient {
public:
    static constexpr int32_t kTimeoutSeconds = 900;
    static constexpr int32_t kDurationSeconds = 3600;  // longest connection

    // The clock of the connections made from now on (tests drive it).
    ClockSource clock = SystemSeconds;

    CIMAPClient();

    // The pool's session at index.
    CIMAPConnection* Session(int32_t index) const;
    // Appends job as the base AddJob does: the only way a job enters this
    // client, so every job of its lists is an IMAP job.
    void AddJob(std::unique_ptr<CIMAPJob> job);
    // A job of this client's lists (or one its sessions hold) as the IMAP
    // job it was added as; null for null.
    CIMAPJob* Job(CEmlJob* listed) const;

protected:
    CEmlClientConnection* NewMailConnection() final;
};
