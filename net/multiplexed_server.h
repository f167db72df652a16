// A listening server: a plain port and optionally an SSL port whose clients
// are accepted into the idle connections of its pool, on the main loop's
// network pass. The SMTP server, the HTTP servers and the Exchange listener
// are built on it.
//
// Listening never blocks the loop: a port that cannot be bound now is left
// for the loop to try again (IsListenRetryDue), every 5 seconds more per
// failure; a port another program holds is reported with that program's
// name.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/containers/sz_list.h"
#include "net/multiplexer.h"
#include "net/refusal_log.h"
#include "net/server_socket.h"
#include "net/tls_credentials.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

class CConfig;
class CLog;
class CXMLElement;
class CXSZList;

// Results of StartListening for one listener.
enum : int {
    kListenOk = 0,
    kListenPortOwned = -2,    // another program listens there; not bound
    kListenBindFailed = -3,
    kListenFailed = -4,
    kListenNoSocket = -5,
    kListenShared = -6,       // listening, though an unattributed socket holds the port too
};

// One port a server listens on.
class CListenPort {
public:
    CServerSocket socket;
    CStr host;           // bind host; empty for every local address
    int32_t port = 0;    // 0 when off
    int listening = 0;
    int flags = 15;      // option flags of the listening socket

    // Stores a new port or host; a change closes the socket so that the
    // next StartListening binds anew.
    void SetPort(int32_t value);
    void SetHost(const char* text);
    // Closes the socket when it listens.
    void Stop();
};

// Whether port is one a server can listen on (1 to 65535).
constexpr bool IsPortNumber(int64_t port)
{
    return port >= 1 && port <= 65535;
}

class CMultiplexedServer : public CMultiplexer {
public:
    static constexpr int32_t kMaxCommandLength = 1048576;
    // Connections the system queues before they are accepted. Hundreds of idle
    // clients reconnecting as they are refused would overflow a short queue,
    // and a new client's connection would then wait for its retransmission
    // (1, 3, 7 seconds); the system caps this at its own limit
    // (net.core.somaxconn).
    static constexpr int kListenBacklog = 4096;
    static constexpr int kRetryStepSeconds = 5;

    CListenPort plain;
    std::unique_ptr<CListenPort> ssl;            // made when an SSL port is first set
    std::unique_ptr<CSchannelCredentials> credentials;  // when SSL is configured
    CLog* log = nullptr;                         // the component's; not owned
    std::unique_ptr<CSZList> traceList;          // client addresses whose connections are traced
    CStr lastError;                              // of the last failed listen
    int32_t listenFailures = 0;                  // StartListening calls in a row that failed
    time_t nextListenTry = 0;                    // when the loop may try again
    // Set while the server's owner wants it listening: from its start
    // (the application's StartListeningServer) until StopListening.
    bool listenWanted = false;
    // Connections one client address may hold at once; 0 bounds nothing
    // (and no waiting connection gives up its slot).
    int32_t addressShare = 0;

    CMultiplexedServer(const char* name, int32_t connectionCount, int32_t port);
    ~CMultiplexedServer() override;

    // Reads the listening settings of section: ports, hosts, SSL with its
    // certificate, the traced client addresses. A port outside 1-65535 is
    // logged as Critical and not taken: a listening port stays where it
    // is, one not listening yet stays off. 0.
    int Configure(CConfig* config, CXMLElement* root, const char* section, int32_t defaultPort,
                  int32_t defaultSSLPort, CLog* componentLog);

    // Unless the server holds TLS credentials already, makes them from
    // certificate, or from the machine's self-signed certificate when none
    // is named or found (for a protocol's own switch to TLS). 0 when it
    // holds usable credentials.
    int EnsureCredentials(const char* certificate);

    void SetPort(int32_t port) { plain.SetPort(port); }
    void SetHost(const char* host) { plain.SetHost(host); }
    void SetSSLPort(int32_t port);
    void SetSSLHost(const char* host);

    // Binds and listens on each port that does not listen yet, one try
    // each. With owners and ownName, a port that another program (any
    // other than ownName) listens on is not bound; the programs are
    // appended to *owners (made when null). The results go to plainResult
    // and sslResult (kListen*); 0 when every configured port listens.
    virtual int StartListening(int* plainResult, int* sslResult, CXSZList** owners,
                               const char* ownName);
    void StopListening();
    // The administration's entry for this server: a "server" element named
    // after it, holding the elements of its standard and SSL ports.
    void WriteServerStatusXML(int paused, int stopped, CStr& out);
    // Whether a port is configured that does not listen, and its next try
    // is due at now.
    int IsListenRetryDue(time_t now) const;
    // A refused client; nothing in the base.
    virtual void OnRefused(const char* peerAddress) {}
    // 1 when a listening socket is readable or writable in set.
    virtual int IsListenerReady(CSocketSet* set);
    // 1 at once when a connection is active; else waits up to milliseconds
    // for a client or a connection's socket.
    virtual int Wait(int32_t milliseconds);

    // Bounds the connections of each client address (SetAddressShare):
    // configured, or a quarter of the connections when 0 or less.
    void SetAddressShare(int32_t configured);
    // The active connections whose client has address.
    int32_t CountFrom(const char* address) const;
    // Whether the share leaves address unbounded (clients the owner
    // trusts by their address); none in the base.
    virtual bool IsBeyondShare(const char* address) { return false; }

    int IsIncomingReady(CSocketSet* set) override;
    // Stops listening; the multiplexer stays enabled.
    void Stop() override { StopListening(); }
    void PrepareSelect(CSocketSet* set) override;
    int OnConnectionError(CMultiplexerConnection* connection, int code, const char* text) override;
    int CloseConnections(const char* idList) override;
    // A new client of an address under its share takes the idle
    // connection; one at its share is refused (and logged once a minute).
    int StartConnection(CMultiplexerConnection* connection, CSocketSet* set) override;
    // While addresses are bounded: a new client of an address under its
    // share takes the slot of a connection of its address whose client has
    // gone, else of the connection that has waited longest for a request
    // among those of the address holding most (ChooseWaitingConnection);
    // over its share, the client is refused. While no connection may give
    // its slot up, the clients wait in the listen backlog, as they do while
    // every connection is busy.
    int TakeWhenFull(CSocketSet* set) override;

protected:
    void WritePortsXML(int paused, int stopped, CStr& out) override;

private:
    // One listener's try; a kListen* result.
    int Listen(CListenPort& listener, bool isSSL, CXSZList** owners, const char* ownName);
    void ConfigureSSL(CConfig* config, CXMLElement* root, const char* section,
                      int32_t defaultSSLPort);
    // The credentials of certificate, or of the self-signed certificate when
    // none is named or found; 0 when usable.
    int LoadCredentials(const char* certificate);
    // Accepts one client from listener; 1 with *client, -3 refused, else 0.
    int AcceptFrom(CListenPort& listener, CServerSocket** client, CSocketSet* set);
    // The next waiting client within its address's share: 1 with *client,
    // else 0 when none waits. The connections of its address whose client
    // has gone are released first (ReleaseGoneFrom); clients over their
    // share are refused on the way, never one of an address IsBeyondShare.
    int AcceptWithinShare(CServerSocket** client, CSocketSet* set);
    // The connection to end for a new client when all are active, or null:
    // of the connections waiting for a request, one of the address holding
    // most, the one that has waited longest. Never one that took its client
    // on this pass (the client has had no wait to send its request in), nor
    // one whose request has come but is not read yet: however many idle
    // clients follow a new one, its request is read and answered.
    CMultiplexerConnection* ChooseWaitingConnection() const;
    // An idle connection of the pool, or null.
    CMultiplexerConnection* FindIdle() const;
    // Ends the connections from address whose client has closed its side or
    // reset the stream, whatever they were doing (a client that asks once on
    // a kept connection and goes; a browser that leaves a page while its
    // files are still asked for, and asks for the next page's at once): the
    // loop would notice only on a later pass, and the client's next
    // connection must not find its share taken by them, nor its address
    // counted as holding more than it does.
    void ReleaseGoneFrom(const char* address, CSocketSet* set);
    // Starts connection with client on this pass (noted in takenThisPass).
    void Begin(CMultiplexerConnection* connection, CServerSocket* client, CSocketSet* set);
    // Closes a client that gets no connection, and logs why (each address
    // at most once a minute).
    void Refuse(CServerSocket* client, const char* why);

    CRefusalLog refusals;

    int drained = 0;  // no client waits on the listeners this pass
    // The connections that took a client on this pass; not owned.
    std::vector<const CMultiplexerConnection*> takenThisPass;
};

// Logs a failure to make a server's TLS credentials (codes of
// CSchannelCredentials::Load).
void ReportSSLError(CLog* log, int code, uint32_t detail, const char* certificate);
