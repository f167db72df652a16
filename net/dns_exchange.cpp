/*
 * Exchanges DNS queries with one server. DNSQuery builds the message, tries UDP and turns to TCP
 * only if UDP failed and a reply was truncated, sending the same bytes and so the same ID both
 * times. Sockets opened here are non-blocking, and waits for a connection or a reply go through
 * WaitReady, which watches a fixed deadline and the worker's stop flag together. A datagram counts
 * only if it comes from the expected peer and IsReplyToQuery accepts it; others are dropped
 * without lengthening the wait. A reply lacking RA to a recursive query is refused on UDP and TCP
 * alike.
 */
#include "net/dns_exchange.h"

#include "platform/thread.h"
#include "net/dns_answer.h"
#include "net/dns_query.h"
#include "net/dns_reader.h"
#include "net/dns_result.h"
#include "net/dns_wire.h"
#include "net/host_lookup.h"
#include "net/ip_text.h"
#include "net/net_result.h"
#include "net/socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <memory>
#include <poll.h>
#include <sys/socket.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWaitSliceMs = 100;  // how often a wait looks at the stop flag

bool StopRequested(CThread* worker)
{
    return worker && worker->IsStopRequested();
}

// Waits until the handle is ready for events, the deadline passes or the
// worker is asked to stop. 1 when ready.
int WaitReady(int handle, short events, Clock::time_point deadline, CThread* worker)
{
    // Polls in slices of at most 100 ms so that a stop request is noticed soon: with 250 ms left
    // it polls for 100, 100 and 50. The deadline is a point in time, so an interrupted poll does
    // not lengthen the wait.
    for (;;) {
        if (StopRequested(worker))
            return 0;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return 0;
        pollfd entry{handle, events, 0};
        int ready = poll(&entry, 1, static_cast<int>(left < kWaitSliceMs ? left : kWaitSliceMs));
        // Also true when poll reports only an error or hang-up; the caller's next socket call then
        // brings it out.
        if (ready > 0)
            return 1;
        if (ready < 0 && errno != EINTR)
            return 0;
    }
}

// The server's address, resolved with the blocking host lookup.
int ResolveServer(const CDNSTarget& target, sockaddr_in* peer)
{
    if (!target.server || !*target.server)
        return kNetFailed;
    peer->sin_family = AF_INET;
    peer->sin_port = htons(static_cast<uint16_t>(target.port));
    uint32_t value = 0;
    // A dotted address needs no host lookup, which blocks and is given neither the deadline nor
    // the stop flag.
    if (ParseIPAddress(target.server, &value)) {
        peer->sin_addr.s_addr = value;
        return 0;
    }
    if (!g_hostLookup || g_hostLookup->GetHostByName(target.server, target.port, peer, 1) != 0)
        return kNetFailed;
    return 0;
}

bool SamePeer(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

int OpenDNSSocket(const CDNSTarget& target, int type, CSocket& socket, sockaddr_in* peer,
                  std::chrono::steady_clock::time_point deadline)
{
    if (ResolveServer(target, peer) != 0)
        return kNetFailed;
    // Never SO_REUSEADDR on a datagram socket: two such sockets may be given
    // the same local port, and the replies to one then reach the other.
    int flags = type == SOCK_DGRAM ? kSocketNonBlocking : kSocketReuseAddress | kSocketNonBlocking;
    if (socket.Create(flags, type) != kNetOk)
        return kNetFailed;
    // Binding has to come before connecting, as connect would otherwise choose the local address.
    if (target.localHost && *target.localHost && socket.Bind(target.localHost, 0) != kNetOk)
        return kNetFailed;
    char dotted[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &peer->sin_addr, dotted, sizeof dotted) ||
        socket.Connect(dotted, target.port, 1) != kNetOk)
        return kNetFailed;
    // A writable stream socket only means that the attempt to connect has ended; the socket error
    // tells whether it succeeded.
    if (type == SOCK_STREAM && (!WaitReady(socket.handle, POLLOUT, deadline, target.worker) ||
                                socket.GetSocketError() != 0))
        return kNetFailed;
    char local[INET_ADDRSTRLEN];
    int localPort = 0;
    return socket.GetLocalAddress(local, sizeof local, &localPort) == kNetOk ? kNetOk : kNetFailed;
}


int DNSQueryUDP(const CDNSTarget& target, const unsigned char* query, int32_t length, int* truncated,
                int32_t bufferSize, CStr& reply)
{
    *truncated = 0;
    CSocket socket;
    sockaddr_in peer{};
    auto timeout = std::chrono::seconds(target.timeoutSeconds);
    // OpenDNSSocket looks at the deadline only for streams; each UDP attempt sets its own.
    if (OpenDNSSocket(target, SOCK_DGRAM, socket, &peer, Clock::now() + timeout) != 0)
        return kDnsUnknownError;
    return DNSExchangeUDP(target, socket.handle, peer, query, length, truncated, bufferSize, reply);
}

int DNSExchangeUDP(const CDNSTarget& target, int handle, const sockaddr_in& peer, const unsigned char* query,
                   int32_t length, int* truncated, int32_t bufferSize, CStr& reply)
{
    *truncated = 0;
    auto timeout = std::chrono::seconds(target.timeoutSeconds);
    bool recursive = CDNSReader(query, length).RecursionDesired();
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[bufferSize]);
    // With the defaults of 3 attempts and 5 seconds this can take about 15 seconds. In the inner
    // loop continue ignores a datagram and waits on, while break gives up the attempt and sends
    // again if one is left.
    for (int attempt = 0; attempt < target.udpAttempts; ++attempt) {
        if (StopRequested(target.worker))
            break;
        // A failed send uses up an attempt without waiting.
        if (send(handle, query, length, MSG_NOSIGNAL) != length)
            continue;
        // Set once per attempt, so stray datagrams cannot keep the wait going.
        Clock::time_point deadline = Clock::now() + timeout;
        while (WaitReady(handle, POLLIN, deadline, target.worker)) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            ssize_t got = recvfrom(handle, buffer.get(), bufferSize, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got < 0) {
                // An ICMP error (nobody listens there) ends the attempt.
                if (errno == EAGAIN || errno == EINTR)
                    continue;
                break;
            }
            int32_t size = static_cast<int32_t>(got);
            if (!SamePeer(from, peer) || !IsReplyToQuery(query, length, buffer.get(), size))
                continue;
            CDNSReader answer(buffer.get(), size);
            if (recursive && !answer.RecursionAvailable())
                break;
            // The flag stays set through later attempts, even if one of them succeeds, so callers
            // look at the result before it.
            if (answer.IsTruncated()) {
                *truncated = 1;
                break;
            }
            reply.Set(size, buffer.get());
            return kDnsOk;
        }
    }
    return kDnsUnknownError;
}

int DNSExchangeUDPMany(const CDNSTarget& target, int handle, const sockaddr_in& peer, const std::vector<CStr>& queries,
                       std::vector<CStr>& replies, std::vector<int>& truncated)
{
    replies.clear();
    replies.resize(queries.size());
    truncated.assign(queries.size(), 0);
    // Indexes of the queries still waiting; replies and truncated keep the positions of queries.
    std::vector<size_t> open;
    for (size_t i = 0; i < queries.size(); ++i)
        open.push_back(i);
    auto bytes = [](const CStr& message) { return reinterpret_cast<const unsigned char*>(message.data); };
    auto timeout = std::chrono::seconds(target.timeoutSeconds);
    unsigned char buffer[kDnsReceiveSize];
    int answered = 0;
    for (int attempt = 0; attempt < target.udpAttempts && !open.empty(); ++attempt) {
        if (StopRequested(target.worker))
            break;
        // Results are not checked here: a query whose send failed stays in open and goes out again
        // with the next attempt.
        for (size_t i : open)
            send(handle, queries[i].data, static_cast<size_t>(queries[i].length), MSG_NOSIGNAL);
        Clock::time_point deadline = Clock::now() + timeout;
        while (!open.empty() && WaitReady(handle, POLLIN, deadline, target.worker)) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            // MSG_DONTWAIT keeps this from blocking on a blocking handle if the datagram poll
            // announced is gone.
            ssize_t got = recvfrom(handle, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                   &fromLength);
            if (got < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    continue;
                break;
            }
            int32_t size = static_cast<int32_t>(got);
            if (!SamePeer(from, peer))
                continue;
            // Only open queries are searched, so a second reply to an answered query matches
            // nothing and is dropped.
            auto match = std::find_if(open.begin(), open.end(), [&](size_t i) {
                return IsReplyToQuery(bytes(queries[i]), queries[i].length, buffer, size);
            });
            if (match == open.end())
                continue;
            // The index is copied out because erase invalidates match. The query leaves open
            // before its reply is judged, so after a truncated reply or one without RA it is not
            // sent again, unlike in DNSExchangeUDP.
            const size_t i = *match;
            open.erase(match);
            CDNSReader answer(buffer, size);
            if (CDNSReader(bytes(queries[i]), queries[i].length).RecursionDesired() && !answer.RecursionAvailable())
                continue;
            if (answer.IsTruncated()) {
                truncated[i] = 1;
                continue;
            }
            replies[i].Set(size, buffer);
            ++answered;
        }
    }
    return answered;
}

int DNSQueryTCP(const CDNSTarget& target, const unsigned char* query, int32_t length, CStr& reply)
{
    CSocket socket;
    sockaddr_in peer{};
    // One deadline for connecting and receiving together; SendAll gets time-outs of its own.
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(target.timeoutSeconds);
    if (OpenDNSSocket(target, SOCK_STREAM, socket, &peer, deadline) != 0 || StopRequested(target.worker))
        return kDnsUnknownError;
    CStr framed;
    // High byte first: a query of 300 bytes is preceded by 1 and 44.
    unsigned char prefix[2] = {static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    framed.AppendRaw(2, prefix);
    framed.AppendRaw(length, query);
    if (socket.SendAll(target.timeoutSeconds, target.timeoutSeconds, framed.data, framed.length) != kNetOk)
        return kDnsUnknownError;
    CStr received;
    // Stays -1 until both length bytes are in, as TCP may split the data anywhere. A length of 300
    // then makes the loop run until 302 bytes have come.
    int32_t wanted = -1;
    while (wanted < 0 || received.length < wanted + 2) {
        if (!WaitReady(socket.handle, POLLIN, deadline, target.worker))
            return kDnsUnknownError;
        int rc = socket.ReceiveAppend(received);
        if (rc == kNetWouldBlock)
            continue;
        if (rc != kNetOk)
            return kDnsUnknownError;
        // The casts keep bytes of 128 and more from turning negative where char is signed.
        if (wanted < 0 && received.length >= 2)
            wanted = (static_cast<unsigned char>(received.data[0]) << 8) | static_cast<unsigned char>(received.data[1]);
    }
    const unsigned char* message = reinterpret_cast<const unsigned char*>(received.data) + 2;
    if (!IsReplyToQuery(query, length, message, wanted))
        return kDnsUnknownError;
    if (CDNSReader(query, length).RecursionDesired() && !CDNSReader(message, wanted).RecursionAvailable())
        return kDnsUnknownError;
    reply.Set(wanted, message);
    return kDnsOk;
}

int DNSQuery(const CDNSTarget& target, int opcode, int qtype, const char* name, int recursion, CStr& reply)
{
    unsigned char query[kDnsQueryBufferSize];
    int32_t length = 0;
    if (BuildDNSQuery(query, opcode, qtype, name, &length, recursion) != 0)
        return kDnsInvalid;
    int truncated = 0;
    if (DNSQueryUDP(target, query, length, &truncated, kDnsReceiveSize, reply) == kDnsOk)
        return kDnsOk;
    if (truncated && DNSQueryTCP(target, query, length, reply) == kDnsOk)
        return kDnsOk;
    return kDnsFailure;
}
