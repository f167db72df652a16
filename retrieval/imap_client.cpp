#include "retrieval/imap_client.h"

#include "retrieval/imap_connection.h"

CIMAPClient::CIMAPClient() : CEmailProtocolClient("IMAPClient") { timeout = kTimeoutSeconds; }

CMultiplexerConnection* CIMAPClient::CreateConnection() { return Adopt(new CIMAPConnection(clock)); }
