// A session's destinations for the message it holds: which server each
// recipient goes to (sender route, domain route, mail server, smart host or
// MX, then the message's forced server and recipient routes), the MX and
// address look-ups of MX destinations, and which destination starts next
// on the connection. The session (the SMTP client connection) keeps one
// and acts on the step each call answers; nothing here touches a socket.
#pragma once

#include "smtp/relay/relay_destination.h"

#include <cstddef>
#include <memory>

class CLog;
class CRelayResolver;
class CRelayRoutes;
class CStoreEmail;

// What the session does after routing.
enum class RelayRouteStep {
    kNext,      // carry on with the state after routing (connect, or wait for look-ups)
    kConnect,   // connect to the endpoint just set
    kMailFrom,  // the connection is open to this endpoint already: send MAIL FROM
    kQuit,      // the connection is open to another endpoint: QUIT, then route again
    kWaitMX,    // a look-up is pending: ask again later
    kFinished,  // no destination is left: the message's session ends
};

// Results of Lookup.
enum : int {
    kRelayLookupReady = 0,
    kRelayLookupWaiting = 1,
    kRelayLookupFailed = 2,
    kRelayLookupLoops = 3,  // the mail host is this machine: no host preferred no better is tried
};

class CRelayDestinations {
public:
    CSMTPDestinationList list;                  // not yet started, in routing order
    std::unique_ptr<CSMTPDestination> current;  // the destination on the connection
    int toMailServer = 0;                       // the current endpoint is the mail server
    int toSmartHost = 0;                        // ... or the smart host
    CLog* log = nullptr;                        // the relay's component log; may be null

    // routes and resolver stay the caller's and outlive this object.
    CRelayDestinations(const CRelayRoutes& routes, CRelayResolver& resolver);
    CRelayDestinations(const CRelayDestinations&) = delete;
    CRelayDestinations& operator=(const CRelayDestinations&) = delete;

    // Drops every destination; the next Process routes afresh.
    void Clear();
    // Routes the recipients of message that have no result yet, once per
    // message. Recipients that cannot be routed get the result -2 with the
    // reason (and a Warning line).
    void Choose(CStoreEmail& message);
    // Finds the address of an MX destination: kRelayLookupReady (address
    // set), kRelayLookupWaiting, or kRelayLookupFailed with error set;
    // kRelayLookupLoops with error set when the mail host in turn is this
    // machine by its name or by any of its addresses (the hosts are tried
    // best first, so every host left is preferred no better than it).
    int Lookup(CSMTPDestination& destination, std::string& error);
    // The routing step of the session: with destinations waiting, starts the
    // last one that is ready (MX look-ups still waiting are passed over,
    // those that failed are handed on to RequeueOrFail, those that loop
    // back to this machine fail their recipients as deferred, with no
    // further MX host tried and the host left where it is). endpoint is the
    // connection's endpoint, connected whether it is open; closeConnection
    // is set when a failed look-up asks the session to close it (a
    // destination started after it then connects anew). When no
    // destination is left the message is marked delivered to all if every
    // recipient was, and the step is kFinished, never a connect.
    RelayRouteStep Process(CStoreEmail* message, CHostPort& endpoint, int connected, int& closeConnection);
    // Makes the destination at index current and sets endpoint to it (with
    // the sender domain's bind address when binds are set): kConnect when
    // not connected, kQuit when the endpoint changed since the connect
    // (the caller clears endpoint's changed flag once it has connected),
    // else kMailFrom.
    RelayRouteStep Start(size_t index, CStoreEmail* message, CHostPort& endpoint, int connected);

    // The first destination of the list for domain, or for that server; null when none.
    CSMTPDestination* FindByDomain(const char* domain) const;
    CSMTPDestination* FindByServer(const char* host, int32_t port, int ssl) const;

    const CRelayRoutes& Routes() const { return routes_; }
    CRelayResolver& Resolver() const { return resolver_; }

private:
    void Place(CStoreEmail& message, const char* recipient);
    // requeue: the recipients go on to the next MX host if one is left.
    void HandleFailedLookup(CStoreEmail& message, std::unique_ptr<CSMTPDestination> failed, const std::string& error,
                            bool requeue);
    void LogSending(CStoreEmail* message, const char* host, int32_t port, int ssl);

    const CRelayRoutes& routes_;
    CRelayResolver& resolver_;
    bool chosen_ = false;
};

// The message's forced server (meta values "ForceServer" and "ForcePort",
// port 25 when missing or 0): 1 with host and port set, else 0.
int GetForcedServer(const CStoreEmail& message, CStr& host, int32_t& port);
