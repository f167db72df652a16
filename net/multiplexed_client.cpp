/*
 * Ties the connections of a client pool to their owner, settles whether server certificates are
 * checked and describes each connection in XML. CreateConnection sets the back pointer on what
 * NewConnection makes, and AsClient relies on that origin when it casts back.
 */
#include "net/multiplexed_client.h"

#include "net/client_connection.h"
#include "net/connection_ids.h"
#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "core/xml/xml_writer.h"

CMultiplexedClient::CMultiplexedClient(const char* name, int32_t connectionCount)
    : CMultiplexer(name, connectionCount)
{
}

int CMultiplexedClient::CloseConnections(const char* idList)
{
    return CloseConnectionsById(*this, idList);
}

int CMultiplexedClient::ConfigureVerification(CConfig* config, CXMLElement* root,
                                              const char* section, CLog* log)
{
    // Checking stays on unless the section clearly turns it off: a negative result from GetBool
    // sets verify back to 1, whatever was stored in it.
    int32_t verify = 1;
    if (config->GetBool(root, ConfigParam("sslverifypeer"), &verify, section) < 0)
        verify = 1;
    defaultEndpoint.SetVerifyPeer(verify);
    if (!verify && log)
        log->Printf(kLogWarning, kLogCritical,
                    "Server certificates of %s are not checked: TLS connections can be "
                    "intercepted",
                    name.data);
    return verify ? 1 : 0;
}

CMultiplexerConnection* CMultiplexedClient::CreateConnection()
{
    CClientConnection* connection = NewConnection();
    if (connection)
        connection->multiplexedClient = this;
    return connection;
}

CClientConnection* CMultiplexedClient::AsClient(CMultiplexerConnection* connection)
{
    // The cast is unchecked, so an object of another type in the pool would be undefined
    // behaviour.
    return static_cast<CClientConnection*>(connection);
}

void CMultiplexedClient::WriteConnectionAttributes(CMultiplexerConnection* connection, CStr& out)
{
    CClientConnection* client = AsClient(connection);
    CStr port;
    port.AppendLong(client->endpoint.port);
    XMLWriteAttribute(out, -1, "port", -1, port.data);
    XMLWriteAttribute(out, -1, "protocol", -1, client->GetProtocolName());
    // An unset user or host has null data and is written as an empty attribute.
    XMLWriteAttribute(out, -1, "login", -1, client->credentials.user.data ? client->credentials.user.data : "");
    XMLWriteAttribute(out, -1, "server", -1, client->endpoint.host.data ? client->endpoint.host.data : "");
}
