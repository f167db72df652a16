#include "retrieval/imap_client.h"

#include "retrieval/imap_connection.h"

CIMAPClient::CIMAPClient() : CEmailProtocolClient("IMAPClient")
{
    SetTimeout(kTimeoutSeconds);
    SetDuration(kDurationSeconds);
}

CEmlClientConnection* CIMAPClient::NewMailConnection() { return new CIMAPConnection(clock); }

// Every connection of the pool was made by NewMailConnection.
CIMAPConnection* CIMAPClient::Session(int32_t index) const
{
    return static_cast<CIMAPConnection*>(MailConnection(index));
}
