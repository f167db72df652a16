/*
 * Keeps one datagram socket to a DNS server open from query to query. Query and QueryMany build
 * their messages first, then have OpenFor reuse or replace the socket, exchange over UDP, and turn
 * to TCP for truncated replies. The socket, its peer and the remembered server, port and local
 * host belong together: they are valid only while open is set.
 */
#include "net/dns_udp_channel.h"

#include "net/dns_query.h"
#include "net/dns_result.h"
#include "net/dns_wire.h"
#include "net/net_result.h"

#include <chrono>
#include <sys/socket.h>

int CDNSUDPChannel::OpenFor(const CDNSTarget& target)
{
    const char* host = target.localHost ? target.localHost : "";
    const char* wanted = target.server ? target.server : "";
    if (open && server == wanted && port == target.port && localHost == host)
        return 0;
    // Marked closed before the attempt, so that a failed open is not taken for a usable socket by
    // the next query.
    open = false;
    socket.Close();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(target.timeoutSeconds);
    if (OpenDNSSocket(target, SOCK_DGRAM, socket, &peer, deadline) != 0)
        return kNetFailed;
    open = true;
    server = wanted;
    port = target.port;
    localHost = host;
    return 0;
}

int CDNSUDPChannel::Query(const CDNSTarget& target, int qtype, const char* name, CStr& reply)
{
    unsigned char query[kDnsQueryBufferSize];
    int32_t length = 0;
    if (BuildDNSQuery(query, 0, qtype, name, &length, 1) != 0)
        return kDnsInvalid;
    if (OpenFor(target) != 0)
        return kDnsFailure;
    int truncated = 0;
    if (DNSExchangeUDP(target, socket.handle, peer, query, length, &truncated, kDnsReceiveSize, reply) == kDnsOk)
        return kDnsOk;
    // The socket is given up even if the TCP exchange below succeeds; the next query opens a new
    // one.
    open = false;
    socket.Close();
    if (truncated && DNSQueryTCP(target, query, length, reply) == kDnsOk)
        return kDnsOk;
    return kDnsFailure;
}

void CDNSUDPChannel::QueryMany(const CDNSTarget& target, int qtype, const std::vector<std::string>& names,
                               std::vector<int>& results, std::vector<CStr>& replies)
{
    // Starting from failure covers the early return below as well as names that get no reply.
    results.assign(names.size(), kDnsFailure);
    replies.clear();
    replies.resize(names.size());
    std::vector<CStr> queries;
    std::vector<size_t> asked;
    for (size_t i = 0; i < names.size(); ++i) {
        unsigned char query[kDnsQueryBufferSize];
        int32_t length = 0;
        if (BuildDNSQuery(query, 0, qtype, names[i].c_str(), &length, 1) != 0) {
            results[i] = kDnsInvalid;
            continue;
        }
        queries.emplace_back();
        queries.back().Set(length, reinterpret_cast<const char*>(query));
        // Names that cannot be encoded leave gaps, so asked maps a query back to its name: if the
        // second of three names is bad, asked is {0, 2} and query 1 belongs to names[2].
        asked.push_back(i);
    }
    if (queries.empty() || OpenFor(target) != 0)
        return;
    std::vector<CStr> got;
    std::vector<int> truncated;
    // Zero means that no name got a reply, the one case in which the socket is dropped.
    if (DNSExchangeUDPMany(target, socket.handle, peer, queries, got, truncated) == 0) {
        open = false;
        socket.Close();
    }
    for (size_t k = 0; k < asked.size(); ++k) {
        const size_t i = asked[k];
        if (got[k].length > 0) {
            replies[i].MoveFrom(got[k]);
            results[i] = kDnsOk;
        } else if (truncated[k] &&
                   DNSQueryTCP(target, reinterpret_cast<const unsigned char*>(queries[k].data), queries[k].length,
                               replies[i]) == kDnsOk) {
            results[i] = kDnsOk;
        }
    }
}
