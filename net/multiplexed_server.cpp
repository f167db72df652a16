#include "net/multiplexed_server.h"

#include "foundation/sz_list.h"
#include "net/connection_ids.h"
#include "net/net_result.h"
#include "net/socket_set.h"
#include "net/tls_credentials.h"
#include "core/xml_writer.h"

#include <cstdlib>
#include <cstring>

void CListenPort::SetPort(int32_t value)
{
    if (value == port)
        return;
    port = value;
    Stop();
}

void CListenPort::SetHost(const char* text)
{
    if (!text)
        text = "";
    if (std::strcmp(host.data ? host.data : "", text) == 0)
        return;
    host.Set(static_cast<int32_t>(std::strlen(text)), text);
    Stop();
}

void CListenPort::Stop()
{
    socket.Close();
    listening = 0;
}

CMultiplexedServer::CMultiplexedServer(const char* name, int32_t connectionCount, int32_t port)
    : CMultiplexer(name, connectionCount)
{
    server = 1;
    plain.port = port;
}

CMultiplexedServer::~CMultiplexedServer()
{
    StopListening();
}

void CMultiplexedServer::SetSSLPort(int32_t port)
{
    if (!ssl)
        ssl = std::make_unique<CListenPort>();
    ssl->SetPort(port);
}

void CMultiplexedServer::SetSSLHost(const char* host)
{
    if (!ssl)
        ssl = std::make_unique<CListenPort>();
    ssl->SetHost(host);
}

void CMultiplexedServer::StopListening()
{
    if (plain.listening)
        plain.Stop();
    if (ssl && ssl->listening)
        ssl->Stop();
}

int CMultiplexedServer::IsListenRetryDue(time_t now) const
{
    bool waiting = (plain.port != 0 && !plain.listening) ||
                   (ssl && ssl->port != 0 && credentials && !ssl->listening);
    return waiting && now >= nextListenTry ? 1 : 0;
}

int CMultiplexedServer::IsListenerReady(CSocketSet* set)
{
    if (plain.listening && set->IsReady(plain.socket.handle))
        return 1;
    return ssl && ssl->listening && set->IsReady(ssl->socket.handle) ? 1 : 0;
}

int CMultiplexedServer::Wait(int32_t milliseconds)
{
    for (int32_t i = 0; i < connections.count; ++i) {
        if (connections.GetAt(i)->IsActive())
            return 1;
    }
    CSocketSet set;
    PrepareSelect(&set);
    return set.Wait(milliseconds);
}

int CMultiplexedServer::IsIncomingReady(CSocketSet* set)
{
    if (drained)
        return 0;
    if (plain.listening && set->IsReadable(plain.socket.handle))
        return 1;
    return ssl && ssl->listening && set->IsReadable(ssl->socket.handle) ? 1 : 0;
}

void CMultiplexedServer::PrepareSelect(CSocketSet* set)
{
    CMultiplexer::PrepareSelect(set);
    drained = 0;
    // With every connection busy new clients wait in the listen backlog.
    if (activeCount >= connections.count)
        return;
    if (plain.listening)
        set->AddRead(plain.socket.handle, 1);
    if (ssl && ssl->listening)
        set->AddRead(ssl->socket.handle, 1);
}

int CMultiplexedServer::OnConnectionError(CMultiplexerConnection* connection, int code,
                                          const char* text)
{
    connection->Idle();
    return 1;
}

int CMultiplexedServer::CloseConnections(const char* idList)
{
    return CloseConnectionsById(*this, idList);
}

int CMultiplexedServer::AcceptFrom(CListenPort& listener, CServerSocket** client, CSocketSet* set)
{
    if (!listener.listening)
        return 0;
    char* peer = nullptr;
    int rc = listener.socket.Accept(client, &peer, set);
    if (rc == kNetRefused)
        OnRefused(peer ? peer : "");
    std::free(peer);
    if (rc == kNetRefused)
        return kNetRefused;
    return *client ? 1 : 0;
}

namespace {

int ExactText(const char* text, const char* item)
{
    return std::strcmp(text, item);
}

}  // namespace

int CMultiplexedServer::StartConnection(CMultiplexerConnection* connection, CSocketSet* set)
{
    CServerSocket* client = nullptr;
    int rc = AcceptFrom(plain, &client, set);
    if (rc != 1 && ssl)
        rc = AcceptFrom(*ssl, &client, set);
    if (rc != 1) {
        // Nobody waits: the other idle connections need not ask this pass.
        if (rc == 0)
            drained = 1;
        return 0;
    }
    connection->SetSocket(client);
    if (traceList && client->peerAddress.data &&
        traceList->Find(client->peerAddress.data, ExactText) >= 0)
        connection->OpenTrace(client->peerAddress.data);
    connection->SetState(0);
    if (set) {
        // This very pass services the new client.
        set->AddRead(client->handle, 0);
        connection->machine->Step();
    }
    return 1;
}

namespace {

void WritePort(CStr& out, const char* type, const CListenPort* listener, int paused, int stopped)
{
    out.AppendSz("<port");
    XMLWriteAttribute(out, -1, "type", -1, type);
    int32_t port = listener ? listener->port : 0;
    const char* status = "disabled";
    if (port != 0) {
        CStr number;
        number.AppendLong(port);
        XMLWriteAttribute(out, -1, "number", -1, number.data);
        XMLWriteAttribute(out, -1, "host", -1, listener->host.data ? listener->host.data : "");
        if (stopped)
            status = "stopped";
        else if (paused)
            status = "paused";
        else
            status = listener->listening ? "listen" : "error";
    }
    XMLWriteAttribute(out, -1, "status", -1, status);
    out.AppendSz("/>\r\n");
}

}  // namespace

void CMultiplexedServer::WritePortsXML(int paused, int stopped, CStr& out)
{
    WritePort(out, "standard", &plain, paused, stopped);
    WritePort(out, "ssl", ssl.get(), paused, stopped);
}
