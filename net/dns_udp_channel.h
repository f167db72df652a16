// A datagram socket to one DNS server kept open across queries, for a worker
// that asks the same server many names in a row (the block lists): no
// socket is made and connected per query. Replies are matched to their
// query as in every exchange, so a late reply to an earlier query is
// dropped like any stray datagram. Used by one thread at a time.
#pragma once

#include "foundation/text/binstr.h"
#include "net/dns_exchange.h"
#include "net/socket.h"

#include <netinet/in.h>
#include <string>
#include <vector>

class CDNSUDPChannel {
public:
    // Builds the query for name and qtype (recursion desired) and exchanges
    // it over the kept socket, which is opened (again) when none is open or
    // the target's server, port or local host changed. A truncated reply is
    // asked again over TCP. kDnsOk with the reply; kDnsInvalid when the
    // query cannot be built; kDnsFailure without a reply (the socket is then
    // closed, to be opened afresh by the next query).
    int Query(const CDNSTarget& target, int qtype, const char* name, CStr& reply);
    // Query for several names at once: all their queries are out together
    // (DNSExchangeUDPMany). results[i] and replies[i] belong to names[i],
    // each as Query gives it. The socket stays open unless no name got a
    // reply.
    void QueryMany(const CDNSTarget& target, int qtype, const std::vector<std::string>& names,
                   std::vector<int>& results, std::vector<CStr>& replies);

private:
    // Opens the socket for target unless it is open for it already. 0 or -1.
    int OpenFor(const CDNSTarget& target);

    CSocket socket;
    sockaddr_in peer{};
    bool open = false;
    std::string server;
    std::string localHost;
    int port = 0;
};
