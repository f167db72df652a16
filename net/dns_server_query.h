// The resolver's questions to one configured server (or, for TXT, to the
// servers in turn), each on the asking worker's thread: A, PTR, SPF and
// DKIM-key records, MX hosts, and plain TXT records.
#pragma once

#include "foundation/text/binstr.h"
#include "net/dns_exchange.h"

#include <string>
#include <vector>

class CDNSTraceLog;
class CThread;

// What every query of one resolution shares.
struct CDNSAsk {
    CThread* worker = nullptr;     // null on a tool's thread
    std::string localHost;         // the sockets' local host; empty for none
    int port = 53;
    CDNSTraceLog* trace = nullptr; // null: no trace

    // An exchange with server under the time-out.
    CDNSTarget Target(const char* server, int timeoutSeconds) const;
};

// Time-outs of one exchange, in seconds.
constexpr int kDNSRecordTimeout = 5;
constexpr int kDNSMXTimeout = 60;

// Asks server for the records of queryType (A, PTR or TXT) and reads them
// for kind (A, PTR, SPF, DKIM key), tracing the query. kDnsOk with a
// non-empty text (also for a name error that still gave text);
// kDnsEmptyText when the reply gave no text; kDnsInvalid when the query
// cannot be built; kDnsFailure without a reply; else ParseDNSAnswer's code.
int LookupRecord(const CDNSAsk& ask, int queryType, int kind, const char* server, const char* name, CStr& text,
                 uint32_t* ttl);

// Asks server for the MX hosts of domain. kDnsOk with hosts in order of
// preference (possibly none, when every host was dropped); kDnsNoMX when
// the answer held no MX item; kDnsInvalid, kDnsFailure or ParseDNSAnswer's
// code otherwise.
int LookupMXDirect(const CDNSAsk& ask, const char* server, const char* domain, std::vector<std::string>& hosts,
                   uint32_t* ttl);

// The strings of the first TXT record of name (backslash escapes allowed),
// asked over UDP of each dotted server in turn (30 seconds each), then over
// TCP (3 seconds each) when UDP gave nothing or a truncated reply. kDnsOk;
// kDnsInvalid for a name error or a name that cannot be encoded;
// kDnsEmptyResponse without a TXT record; kDnsFailure otherwise.
int LookupTXTRecord(const CDNSAsk& ask, const std::vector<std::string>& servers, const char* name, CStr& text);
