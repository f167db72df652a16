#include "retrieval/imap_client.h"

#include "retrieval/imap_connection.h"

CIMAPClient::CIMAPClient() : CEmailProtocolClient("IMAPClient")
{
    SetTimeout(kTimeoutSeconds);
    SetDuration(kDurationSeconds);
}

CMultiplexerConnection* CIMAPClient::CreateConnection() { return Adopt(new CIMAPConnection(clock)); }
