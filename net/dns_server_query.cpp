/*
 * Puts one question at a time to DNS servers and turns the reply into text or a host list. The
 * record and MX lookups share one path: trace the name, make a target from the shared settings,
 * exchange, then let ParseDNSAnswer read the reply. The TXT lookup builds its own query, goes
 * through several servers over UDP and then TCP, and checks the reply code itself. Nothing is kept
 * between calls; what they share arrives in the CDNSAsk.
 */
#include "net/dns_server_query.h"

#include "net/dns_answer.h"
#include "net/dns_mx_hosts.h"
#include "net/dns_query.h"
#include "net/dns_reader.h"
#include "net/dns_result.h"
#include "net/dns_trace_log.h"
#include "net/dns_wire.h"
#include "net/ip_text.h"

namespace {

constexpr int kTXTUDPTimeout = 30;
constexpr int kTXTTCPTimeout = 3;
constexpr int32_t kTXTReceiveSize = 2049;

const char* TraceLabel(int kind)
{
    switch (kind) {
    case kDnsKindMX:
        return "MX:";
    case kDnsKindDKIMKey:
        return "DKEY:";
    case kDnsKindPTR:
        return "PTR:";
    case kDnsKindA:
        return "A:";
    case kDnsKindAAAA:
        return "AAAA:";
    case kDnsKindSPF:
        return "SPF:";
    default:
        return "TXT:";
    }
}

void Trace(const CDNSAsk& ask, int kind, const char* name)
{
    if (ask.trace)
        ask.trace->Write(TraceLabel(kind), name);
}

}  // namespace

// The target holds bare pointers to server and to this object's localHost, so both must outlive
// the exchange.
CDNSTarget CDNSAsk::Target(const char* server, int timeoutSeconds) const
{
    CDNSTarget target;
    target.worker = worker;
    target.localHost = localHost.empty() ? nullptr : localHost.c_str();
    target.server = server;
    target.port = port;
    target.timeoutSeconds = timeoutSeconds;
    return target;
}

int LookupRecord(const CDNSAsk& ask, int queryType, int kind, const char* server, const char* name, CStr& text,
                 uint32_t* ttl)
{
    Trace(ask, kind, name);
    CStr reply;
    int rc = DNSQuery(ask.Target(server, kDNSRecordTimeout), 0, queryType, name, 1, reply);
    if (rc != kDnsOk)
        return rc;
    rc = ParseDNSAnswer(kind, DNSBytes(reply), reply.length, text, ttl);
    // A name error passes here because its reply may still have given text; without text both
    // codes end as kDnsEmptyText.
    if (rc == kDnsOk || rc == kDnsNameError)
        return text.length > 0 ? kDnsOk : kDnsEmptyText;
    return rc;
}

int LookupMXDirect(const CDNSAsk& ask, const char* server, const char* domain, std::vector<std::string>& hosts,
                   uint32_t* ttl)
{
    // Cleared before the exchange, so that a failed lookup leaves no hosts of an earlier call.
    hosts.clear();
    Trace(ask, kDnsKindMX, domain);
    CStr reply;
    int rc = DNSQuery(ask.Target(server, kDNSMXTimeout), 0, kDnsTypeMX, domain, 1, reply);
    if (rc != kDnsOk)
        return rc;
    CStr text;
    rc = ParseDNSAnswer(kDnsKindMX, DNSBytes(reply), reply.length, text, ttl);
    if (rc != kDnsOk)
        return rc;
    return MXTextToHosts(text.data, hosts) == 0 ? kDnsNoMX : kDnsOk;
}

int LookupTXTRecord(const CDNSAsk& ask, const std::vector<std::string>& servers, const char* name, CStr& text)
{
    Trace(ask, kDnsKindTXT, name);
    unsigned char query[kDnsQueryBufferSize];
    int32_t length = 0;
    if (BuildDNSQuery(query, 0, kDnsTypeTXT, name, &length, 1, 1) != 0)
        return kDnsInvalid;
    CStr reply;
    int got = 0;
    int truncated = 0;
    for (const std::string& server : servers) {
        // Servers given by name are skipped, and after the first reply the remaining ones are
        // passed over.
        if (got || !IsIPAddress(CStr(server.c_str())))
            continue;
        CDNSTarget target = ask.Target(server.c_str(), kTXTUDPTimeout);
        target.udpAttempts = 1;
        int wasTruncated = 0;
        got = DNSQueryUDP(target, query, length, &wasTruncated, kTXTReceiveSize, reply) == kDnsOk;
        // Truncation at one server is remembered even when a later one replies in full, and sends
        // the question to TCP.
        truncated |= wasTruncated;
    }
    if (!got || truncated) {
        // From here only a TCP reply counts: if none comes, the lookup fails whatever UDP gave.
        got = 0;
        for (const std::string& server : servers) {
            if (!got && IsIPAddress(CStr(server.c_str())))
                got = DNSQueryTCP(ask.Target(server.c_str(), kTXTTCPTimeout), query, length, reply) == kDnsOk;
        }
    }
    if (!got)
        return kDnsFailure;
    CDNSReader reader(DNSBytes(reply), reply.length);
    if (reader.ReplyCode() == 3)
        return kDnsInvalid;
    if (reader.ReplyCode() != 0)
        return kDnsFailure;
    return ReadFirstTXTRecord(DNSBytes(reply), reply.length, text);
}
