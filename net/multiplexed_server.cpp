/*
 * Accepts clients on a plain and an optional TLS port and shares a limited number of connections
 * among the client addresses. PrepareSelect starts a pass: it resets drained and takenThisPass and
 * decides whether the listeners are watched. StartConnection fills an idle connection, while
 * TakeWhenFull frees one when needed; both get their client from AcceptWithinShare and hand it to
 * Begin. A client over its address's share is closed by Refuse instead.
 */
#include "net/multiplexed_server.h"

#include "foundation/containers/sz_list.h"
#include "net/connection_ids.h"
#include "net/net_result.h"
#include "net/socket_set.h"
#include "net/tls_credentials.h"
#include "core/logs/log.h"
#include "core/xml/xml_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <sys/socket.h>

// Setting the same port again leaves a working listener alone. A new one closes the socket, after
// which IsListenRetryDue reports the port as waiting, unless it is 0.
void CListenPort::SetPort(int32_t value)
{
    if (value == port)
        return;
    port = value;
    Stop();
}

void CListenPort::SetHost(const char* text)
{
    // Null and empty text are the same host, both here and in the stored value, so switching
    // between them does not close the socket.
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
    // The TLS listener is made on first use, by whichever of SetSSLPort and SetSSLHost comes
    // first; elsewhere a null ssl means that there is no TLS port.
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

// Closes the sockets but keeps ports and hosts, so the same addresses can be opened again.
void CMultiplexedServer::StopListening()
{
    listenWanted = false;
    if (plain.listening)
        plain.Stop();
    if (ssl && ssl->listening)
        ssl->Stop();
}

int CMultiplexedServer::IsListenRetryDue(time_t now) const
{
    // Port 0 means disabled and is not waited for. A TLS port counts only once credentials are
    // there.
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
    // An active connection may have work that no socket will announce, so the wait is skipped;
    // only a wholly idle server sleeps on its listeners.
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
    // Once an accept has found nobody waiting, the listeners count as quiet for the rest of the
    // pass, until PrepareSelect clears drained.
    if (drained)
        return 0;
    if (plain.listening && set->IsReadable(plain.socket.handle))
        return 1;
    return ssl && ssl->listening && set->IsReadable(ssl->socket.handle) ? 1 : 0;
}

namespace {

// The client address of a server's connection; null without one.
const char* PeerOf(const CMultiplexerConnection* connection)
{
    const CServerSocket* socket = connection->Accepted();
    return socket && socket->peerAddress.data ? socket->peerAddress.data : nullptr;
}

}  // namespace

void CMultiplexedServer::SetAddressShare(int32_t configured)
{
    // Zero or less selects the default and not "no limit": a quarter of targetCount, so 100 gives
    // 25, and at least 1, so 3 gives 1 and not 0.
    addressShare = configured > 0 ? configured : std::max<int32_t>(1, targetCount / 4);
}

int32_t CMultiplexedServer::CountFrom(const char* address) const
{
    int32_t count = 0;
    // A null address matches nobody and gives 0; idle connections are not counted.
    for (int32_t i = 0; address && i < connections.count; ++i) {
        const CMultiplexerConnection* connection = connections.GetAt(i);
        const char* peer = connection->IsActive() ? PeerOf(connection) : nullptr;
        if (peer && std::strcmp(peer, address) == 0)
            ++count;
    }
    return count;
}

// Picks the connection that gives up its slot: one waiting for a request, from the address with
// the most active connections, and among equals the one with the lowest order. If one address
// holds 5 and another 2, a waiting connection of the first goes. The keys of held point into the
// connections' own address texts, so no connection may be released while the map is in use. Null
// when none qualifies.
CMultiplexerConnection* CMultiplexedServer::ChooseWaitingConnection() const
{
    // The active connections of each address, counted once.
    std::unordered_map<std::string_view, int32_t> held;
    for (int32_t i = 0; i < connections.count; ++i) {
        const CMultiplexerConnection* connection = connections.GetAt(i);
        if (const char* peer = connection->IsActive() ? PeerOf(connection) : nullptr)
            ++held[peer];
    }
    CMultiplexerConnection* chosen = nullptr;
    int32_t chosenCount = 0;
    uint64_t chosenOrder = 0;
    for (int32_t i = 0; i < connections.count; ++i) {
        CMultiplexerConnection* connection = connections.GetAt(i);
        // Order 0 marks a connection that is not waiting for a request and so must keep its slot.
        uint64_t order = connection->AwaitingRequestOrder();
        if (order == 0)
            continue;
        const char* peer = PeerOf(connection);
        auto found = peer ? held.find(peer) : held.end();
        int32_t count = found != held.end() ? found->second : 0;
        // The cheap comparison comes first, so the costly look below is spared for connections
        // that would lose anyway.
        if (chosen && (count < chosenCount || (count == chosenCount && order >= chosenOrder)))
            continue;
        // Looked at only for a connection that would be chosen so far: the
        // look at its input costs a call to the system.
        if (std::find(takenThisPass.begin(), takenThisPass.end(), connection) != takenThisPass.end() ||
            connection->HasUnreadInput())
            continue;
        chosen = connection;
        chosenCount = count;
        chosenOrder = order;
    }
    return chosen;
}

CMultiplexerConnection* CMultiplexedServer::FindIdle() const
{
    for (int32_t i = 0; i < connections.count; ++i) {
        if (!connections.GetAt(i)->IsActive())
            return connections.GetAt(i);
    }
    return nullptr;
}

void CMultiplexedServer::ReleaseGoneFrom(const char* address, CSocketSet* set)
{
    for (int32_t i = 0; address && i < connections.count; ++i) {
        CMultiplexerConnection* connection = connections.GetAt(i);
        const char* peer = connection->IsActive() && connection->socket ? PeerOf(connection) : nullptr;
        if (!peer || std::strcmp(peer, address) != 0)
            continue;
        // Nothing to read and the end of the stream, or the stream reset:
        // the client has gone.
        char byte;
        // MSG_PEEK leaves the byte for the connection's own reader, and MSG_DONTWAIT keeps a
        // silent client from blocking the pass. EAGAIN, EWOULDBLOCK and EINTR say nothing about
        // the client, so the connection is kept.
        const ssize_t peeked = recv(connection->socket->handle, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            Release(connection, set);
    }
}

void CMultiplexedServer::PrepareSelect(CSocketSet* set)
{
    // The record of new clients lasts for one pass; from the next one on they may be chosen to
    // give up their slot too.
    takenThisPass.clear();
    CMultiplexer::PrepareSelect(set);
    drained = 0;
    // With every connection busy new clients wait in the listen backlog;
    // while addresses are bounded, a connection that waits for a request
    // may give its slot up.
    if (activeCount >= connections.count && (addressShare <= 0 || !ChooseWaitingConnection()))
        return;
    // Reached only when a client could be given a slot. A listener watched without one would stay
    // readable and end every wait at once.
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

// Returns 1 with a client, 0 with none, or kNetRefused. The caller passes *client as null, because
// the result is read from it after the accept.
int CMultiplexedServer::AcceptFrom(CListenPort& listener, CServerSocket** client, CSocketSet* set)
{
    if (!listener.listening)
        return 0;
    char* peer = nullptr;
    int rc = listener.socket.Accept(client, &peer, set);
    if (rc == kNetRefused)
        OnRefused(peer ? peer : "");
    // The address text belongs to this method and is freed only after OnRefused has used it.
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

void CMultiplexedServer::Refuse(CServerSocket* client, const char* why)
{
    // Copied first, because deleting the client takes its address text with it. The client is gone
    // after this call, whether or not a line is logged.
    std::string address = client->peerAddress.data ? client->peerAddress.data : "";
    delete client;
    if (log && refusals.ShouldLog(address, time(nullptr)))
        log->Printf(kLogWarning, kLogGeneral, "Refused a connection from %s: %s (logged once a minute)",
                    address.c_str(), why);
}

// Gives the next client that may have a connection, or 0. The plain port is asked first and the
// TLS port only when that yields nobody. Clients over their share are refused on the way and the
// next one is tried, at most targetCount + 1 times.
int CMultiplexedServer::AcceptWithinShare(CServerSocket** client, CSocketSet* set)
{
    // Refusals are bounded per call, so that one flood cannot hold the pass.
    for (int32_t tries = 0; tries <= targetCount; ++tries) {
        // Set to null for each try, as AcceptFrom needs, and so that a client refused in the last
        // round is not seen again.
        CServerSocket* accepted = nullptr;
        int rc = AcceptFrom(plain, &accepted, set);
        if (rc != 1 && ssl)
            rc = AcceptFrom(*ssl, &accepted, set);
        // drained is set only when the last listener asked had nobody; after a refusal more
        // clients may still be waiting behind it.
        if (rc != 1) {
            // Nobody waits: the other idle connections need not ask this pass.
            if (rc == 0)
                drained = 1;
            return 0;
        }
        const bool bounded = addressShare > 0 && !IsBeyondShare(accepted->peerAddress.data);
        // Dead connections of the address go first, so that a client that reconnects is not
        // refused because of its own old ones.
        if (bounded)
            ReleaseGoneFrom(accepted->peerAddress.data, set);
        // The new client is not in the count yet: with a share of 25 it is taken while 24 are held
        // and refused at 25.
        if (bounded && CountFrom(accepted->peerAddress.data) >= addressShare) {
            CStr why;
            why.Format("it holds its share of %ld connections", static_cast<long>(addressShare));
            Refuse(accepted, why.data);
            continue;
        }
        *client = accepted;
        return 1;
    }
    return 0;
}

// Serves new clients while no connection is idle. It returns 1 once a client was accepted, even if
// that client then had to be refused. The loop takes at most as many clients as there are
// connections, so one pass stays bounded.
int CMultiplexedServer::TakeWhenFull(CSocketSet* set)
{
    if (addressShare <= 0)
        return 0;
    int work = 0;
    // Unless a connection may give its slot up, the clients are left in
    // the backlog for a later pass.
    for (int32_t taken = 0; taken < connections.count && ChooseWaitingConnection(); ++taken) {
        CServerSocket* client = nullptr;
        if (!AcceptWithinShare(&client, set))
            break;
        work = 1;
        // The slot of a connection whose client had gone is free now.
        // Else a waiting connection gives its slot up; one whose close
        // still waits for TLS keeps it a little longer, and the next
        // waiting one gives its slot instead.
        CMultiplexerConnection* chosen = FindIdle();
        if (!chosen) {
            while ((chosen = ChooseWaitingConnection()) != nullptr && !Release(chosen, set)) {
            }
        }
        if (!chosen) {
            // The connection that looked free to go before the accept may have received input
            // since, or its close may still be pending, so the client can end up without a slot.
            Refuse(client, "every connection is busy");
            continue;
        }
        // The slot may have been released a moment ago, so the mark of its former client is
        // cleared before the new one moves in.
        chosen->closing = 0;
        Begin(chosen, client, set);
    }
    return work;
}

int CMultiplexedServer::StartConnection(CMultiplexerConnection* connection, CSocketSet* set)
{
    CServerSocket* client = nullptr;
    if (!AcceptWithinShare(&client, set))
        return 0;
    Begin(connection, client, set);
    return 1;
}

// Puts an accepted client into a connection and starts its machine from state 0. The entry in
// takenThisPass keeps ChooseWaitingConnection from giving the slot away again in the same pass.
void CMultiplexedServer::Begin(CMultiplexerConnection* connection, CServerSocket* client, CSocketSet* set)
{
    connection->SetSocket(client);
    takenThisPass.push_back(connection);
    // Only addresses on the trace list get a trace, opened before the first step so that it covers
    // the connection from its start.
    if (traceList && client->peerAddress.data &&
        traceList->Find(client->peerAddress.data, ExactText) >= 0)
        connection->trace.Open(client->peerAddress.data, connection->id);
    connection->SetState(0);
    // The wait of this pass ended before the socket was in the set, so it is added and stepped
    // here; without a set its first step is left to a later pass.
    if (set) {
        // This very pass services the new client.
        set->AddRead(client->handle, 0);
        connection->machine->Step();
    }
}

namespace {

void WritePort(CStr& out, const char* type, const CListenPort* listener, int paused, int stopped)
{
    out.AppendSz("<port");
    XMLWriteAttribute(out, -1, "type", -1, type);
    int32_t port = listener ? listener->port : 0;
    const char* status = "disabled";
    // A missing listener and port 0 both give "disabled", without number and host. Otherwise
    // stopped outranks paused, and paused outranks the socket's own state; "error" is a port that
    // is set but not listening.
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
    // ssl may be null here; the element is still written, so a reader finds both ports each time.
    WritePort(out, "ssl", ssl.get(), paused, stopped);
}
