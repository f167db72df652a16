// The process's DNS resolver: MX hosts, DKIM keys, PTR names, A and AAAA
// addresses, SPF policies and TXT records, answered from a cache whose
// "ThreadLookup" workers ask the configured DNS servers (with recursion).
// Callers never wait: an answer not yet in gives kDnsWaiting and is asked
// again later.
// Without any server, MX hosts are found by walking from the root servers
// and the other kinds fail.
#pragma once

#include "foundation/text/binstr.h"
#include "net/dns_trace_log.h"
#include "net/lookup_pool.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CThread;

class CDNSResolver : public CLookupPool {
public:
    static constexpr int kShardCount = 20;

    // A resolver asking servers in order (empty: none known) that keeps its
    // server file at serverFile. Nothing runs until SetServers.
    CDNSResolver(std::vector<std::string> servers, std::string serverFile);
    ~CDNSResolver() override;

    // Writes the server file (each server + ".\r\n", or the root servers
    // when there is none), opens the trace log when "logs/dnslookup.log"
    // exists, and starts the workers. 0, or -1 when the file could not be
    // written (the workers start all the same).
    int SetServers();
    const std::vector<std::string>& Servers() const { return servers; }
    // The local host every DNS socket is bound to; null or empty for none.
    // Any thread; a resolution under way keeps the value it started with.
    void SetExplicitHost(const char* host);
    std::string GetExplicitHost();
    // The servers' port: 53, other values for tests.
    void SetPort(int newPort) { port = newPort; }

    // The cached lookup of key for kind: kDnsOk with the answer's text
    // (kDnsEmptyResponse when it is empty, for every kind but MX), kDnsWaiting
    // while a worker has not answered, kDnsServerFailure for a cached failure
    // of the servers (a failure reply code, a malformed reply or none),
    // kDnsSeveralPolicies for an SPF key whose name publishes several
    // policies, kDnsFailure for any other cached failure or an empty key.
    int Lookup(int kind, const std::string& key, CStr& text);
    // The mail hosts of domain in order of preference. direct 0: from the
    // cache, as Lookup (kDnsFailure when the answer holds no host). direct
    // 1: asked now on the calling thread, without the cache: kDnsOk,
    // kDnsInvalid when no host was usable, else the last server's code.
    int LookupMX(const char* domain, std::vector<std::string>& hosts, int direct);
    // Moves host to the end of the cached MX answer of domain when it has
    // more than one host and host is not already last.
    void DemoteHost(const char* domain, const char* host);

    // Answers one entry on worker: 0 with text and ttl, -1 ask again on a
    // later walk, -2 the name gave nothing, -3 the servers failed; ttl says
    // how long the outcome stays.
    int Resolve(CThread* worker, int kind, const std::string& key, CStr& text, int* ttl);
    CLookupOutcome Answer(CLookupThread& worker, int kind, const std::string& name) override;

private:
    std::vector<std::string> servers;
    std::string serverFile;
    std::unique_ptr<CDNSTraceLog> trace;
    int port = 53;
    std::mutex hostLock;  // guards explicitHost
    std::string explicitHost;
};

// Cache key prefixes of the kinds other than MX and DKIM key.
inline constexpr const char kDNSPTRKeyPrefix[] = "__ptr__.";
inline constexpr const char kDNSAKeyPrefix[] = "__a__.";
inline constexpr const char kDNSAAAAKeyPrefix[] = "__aaaa__.";
inline constexpr const char kDNSSPFKeyPrefix[] = "__spf__.";
inline constexpr const char kDNSTXTKeyPrefix[] = "__txt__.";
