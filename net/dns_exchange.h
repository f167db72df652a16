// One DNS query exchanged with one server: over UDP, and over TCP after a
// truncated UDP reply. Used by the resolver's worker threads, each on
// sockets of its own; every wait ends early when the asking worker is asked
// to stop.
//
// A reply is taken only from the server's address and port, with the
// query's ID and exactly the query's question; anything else is ignored
// like a lost datagram.
#pragma once

#include "foundation/text/binstr.h"

#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <vector>

class CSocket;
class CThread;

// Everything an exchange needs besides the query. worker may be null (a
// tool's synchronous lookup); localHost, when not null or empty, is the
// name or address the socket is bound to.
struct CDNSTarget {
    CThread* worker = nullptr;
    const char* localHost = nullptr;
    const char* server = nullptr;  // host name or dotted address
    int port = 53;
    int timeoutSeconds = 5;
    int udpAttempts = 3;
};

// Sends query over UDP, up to udpAttempts attempts, each waiting up to the
// time-out for a reply of at most bufferSize bytes. A reply with the TC
// flag sets *truncated and counts as a failed attempt; so does a reply
// without RA to a query that asked for recursion. 0 with the reply, or -1
// (kDnsUnknownError) when no attempt gave one.
int DNSQueryUDP(const CDNSTarget& target, const unsigned char* query, int32_t length, int* truncated,
                int32_t bufferSize, CStr& reply);
// DNSQueryUDP's attempts over handle, a datagram socket already connected to
// peer (the target's server); the socket stays open.
int DNSExchangeUDP(const CDNSTarget& target, int handle, const sockaddr_in& peer, const unsigned char* query,
                   int32_t length, int* truncated, int32_t bufferSize, CStr& reply);
// DNSExchangeUDP for several queries at once over handle: every query is
// sent, then the replies are taken in whatever order they come, each
// matched to its query; a further attempt sends again only the queries
// still unanswered. replies[i] (and truncated[i]) belong to queries[i]; an
// unanswered query leaves its reply empty. The number of replies.
int DNSExchangeUDPMany(const CDNSTarget& target, int handle, const sockaddr_in& peer, const std::vector<CStr>& queries,
                       std::vector<CStr>& replies, std::vector<int>& truncated);
// Opens a non-blocking socket of type (SOCK_DGRAM or SOCK_STREAM) connected
// to the target's server (a name is resolved with the blocking host
// lookup), bound to the target's local host when one is given; the peer's
// address goes to *peer. A stream connection is waited for until deadline.
// 0 or -1.
int OpenDNSSocket(const CDNSTarget& target, int type, CSocket& socket, sockaddr_in* peer,
                  std::chrono::steady_clock::time_point deadline);
// Sends query over TCP with its two-byte length and reads one reply. 0 with
// the reply, or -1 when none came within the time-out, the connection
// failed or closed early, or the reply lacks RA for a recursive query.
int DNSQueryTCP(const CDNSTarget& target, const unsigned char* query, int32_t length, CStr& reply);
// Builds a query (BuildDNSQuery) and exchanges it: UDP with a 1024-byte
// receive buffer, then TCP when UDP gave nothing and a reply was
// truncated. kDnsOk with the reply; kDnsInvalid when the query cannot be
// built; kDnsFailure without a reply.
int DNSQuery(const CDNSTarget& target, int opcode, int qtype, const char* name, int recursion, CStr& reply);
