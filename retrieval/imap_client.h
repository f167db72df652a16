// The IMAP client: the mail protocol client whose connections run IMAP
// sessions (CIMAPConnection). The POP3 Reader's manager, IMAP Push's
// manager and the folder-listing command each own one.
#pragma once

#include "retrieval/email_protocol_client.h"

class CIMAPConnection;

class CIMAPClient : public CEmailProtocolClient {
public:
    static constexpr int32_t kTimeoutSeconds = 900;
    static constexpr int32_t kDurationSeconds = 3600;  // longest connection

    // The clock of the connections made from now on (tests drive it).
    ClockSource clock = SystemSeconds;

    CIMAPClient();

    // The pool's session at index.
    CIMAPConnection* Session(int32_t index) const;

protected:
    CEmlClientConnection* NewMailConnection() final;
};
