// The client multiplexer: a pool of outgoing connections with a default
// endpoint that the client kinds copy into new tasks.
#pragma once

#include "net/host_port.h"
#include "net/multiplexer.h"

class CClientConnection;
class CConfig;
class CLog;
class CXMLElement;

class CMultiplexedClient : public CMultiplexer {
public:
    CHostPort defaultEndpoint;

    CMultiplexedClient(const char* name, int32_t connectionCount);

    int CloseConnections(const char* idList) override;
    // A connection's task ended; nothing in the base.
    virtual void OnConnectionFinished(CClientConnection* connection, int flag) {}

    // Whether TLS connections of section check the server's certificate
    // and name (on unless the section turns it off, which is logged as a
    // warning). Sets the default endpoint's checking; returns it.
    int ConfigureVerification(CConfig* config, CXMLElement* root, const char* section, CLog* log);
    // A connection of the kind (NewConnection), which knows the client for
    // its owner; null when the kind makes none now.
    CMultiplexerConnection* CreateConnection() final;

protected:
    // A new connection of the kind; the base makes none.
    virtual CClientConnection* NewConnection() { return nullptr; }
    // A connection of the pool seen through the multiplexer's base view:
    // every one was made by NewConnection.
    static CClientConnection* AsClient(CMultiplexerConnection* connection);
    void WriteConnectionAttributes(CMultiplexerConnection* connection, CStr& out) override;
};
