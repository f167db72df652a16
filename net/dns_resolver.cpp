/*
 * Answers DNS lookups from a cache sharded over worker threads, and fills that cache. Lookup tries
 * the calling thread's own copies, then the shard for the name, and returns an answer, a cached
 * failure or kDnsWaiting. On a worker, Answer calls Resolve, which asks the servers in order, or
 * walks from the root servers for MX when there are none, and gives back text, a result and a time
 * to live. SetServers has to run first: it writes the file the root walk reads and starts the
 * workers. The explicit host is read and set under hostLock, so it can change while they run.
 */
#include "net/dns_resolver.h"

#include "net/dns_mx_hosts.h"
#include "net/dns_result.h"
#include "net/dns_root_walk.h"
#include "net/dns_server_query.h"
#include "net/dns_wire.h"
#include "net/lookup_front_cache.h"
#include "net/lookup_thread.h"
#include "net/net_result.h"

#include <algorithm>
#include <fstream>

namespace {

// Remains in force for TXT answers, as LookupTXTRecord gives back no TTL; the other kinds replace
// it with the record's own.
constexpr int kStartTimeToLive = 1800;

// How long an outcome without text stays, and whether it is a failure or
// worth asking again, by the last code a server gave.
struct EmptyOutcome {
    int timeToLive;
    int result;
};

// Outcomes of Resolve that are failures: the name gave nothing, or the
// servers failed to say (cached apart, so that a caller can tell a
// temporary failure from an answer).
constexpr int kNothingThere = -2;
constexpr int kServersFailed = -3;
// An outcome that is no failure of DNS: the name publishes several SPF
// policies.
constexpr int kSeveralPolicies = -4;

// The code decides how soon the name is asked again: a name error gives 300 seconds and -1, which
// Answer turns into a retry, while codes not listed, such as the kDnsFailure that Resolve starts
// with, stay only 60 seconds. kDnsEmptyText is the one code that counts as an answer, with empty
// text.
EmptyOutcome OutcomeOfEmpty(int last)
{
    switch (last) {
    case kDnsNoMX:
        return {1800, kNothingThere};
    case kDnsEmptyText:
        return {600, 0};
    case kDnsNameError:
        return {300, -1};
    case kDnsServerFailure:
        return {300, kServersFailed};
    case kDnsEmptyResponse:
        return {600, kNothingThere};
    case kDnsBadResponse:
        return {600, kServersFailed};
    case kDnsSeveralPolicies:
        return {300, kSeveralPolicies};
    case kDnsOk:
        return {300, kNothingThere};
    default:
        return {60, kServersFailed};
    }
}

std::string WithoutPrefix(const std::string& key, const char* prefix)
{
    // With the A prefix, __a__.example.com gives example.com; a key without the prefix comes back
    // whole.
    size_t length = std::char_traits<char>::length(prefix);
    return key.compare(0, length, prefix) == 0 ? key.substr(length) : key;
}

std::string JoinLines(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : "\n") + item;
    return text;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> items;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // Empty lines are dropped: a, an empty line and b give two items.
        if (end > start)
            items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

}  // namespace

CDNSResolver::CDNSResolver(std::vector<std::string> servers, std::string serverFile)
    : CLookupPool(kShardCount, "ThreadLookup", 345600, 0), servers(std::move(servers)),
      serverFile(std::move(serverFile))
{
}

CDNSResolver::~CDNSResolver()
{
    // The workers call Answer, which uses this class's members, so they must end before those are
    // destroyed; the base destructor would run too late.
    StopThreads();
}

int CDNSResolver::SetServers()
{
    std::string text;
    for (const std::string& server : servers)
        text += server + ".\r\n";
    if (servers.empty())
        text = RootServersFileText();
    std::ofstream file(serverFile, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    // Closing first flushes the buffer, so a failed write shows in the stream state tested here.
    int rc = file ? kNetOk : kNetFailed;
    // The workers read trace without a lock, so it is set before they start.
    trace = std::make_unique<CDNSTraceLog>(kDNSTraceLogPath);
    StartThreads();
    return rc;
}

void CDNSResolver::SetExplicitHost(const char* host)
{
    std::lock_guard<std::mutex> hold(hostLock);
    explicitHost = host ? host : "";
}

std::string CDNSResolver::GetExplicitHost()
{
    std::lock_guard<std::mutex> hold(hostLock);
    return explicitHost;
}

int CDNSResolver::Lookup(int kind, const std::string& key, CStr& text)
{
    if (key.empty())
        return kDnsFailure;
    // An empty MX answer passes as kDnsOk here; LookupMX then finds no host in it and returns
    // kDnsFailure.
    auto answered = [kind, &text] { return kind != kDnsKindMX && text.length == 0 ? kDnsEmptyResponse : kDnsOk; };
    // Names asked again are answered from the thread's own copies while the
    // pool runs; the count of changes is read before the shard is, so that
    // a change made meanwhile leaves the copy taken from it unused.
    CLookupFrontCache* front = IsStarted() ? &CLookupFrontCache::ForThread(GetPoolId()) : nullptr;
    const uint64_t generation = GetChangeCount();
    const time_t now = Now();
    if (front && front->Find(kind, key, generation, now, text))
        return answered();
    const CLookupName name(key);
    CLookupThread* shard = ShardFor(name);
    if (!shard)
        return kDnsFailure;
    time_t expiry = 0;
    switch (shard->Lookup(kind, name, text, &expiry)) {
    case kLookupAnswered:
        if (front)
            front->Keep(kind, key, std::string_view(text.data ? text.data : "", text.length), generation, now,
                        expiry);
        return answered();
    case kLookupPending:
        return kDnsWaiting;
    default: {
        // The stored result number is fetched to tell a server failure or several policies from a
        // name that gave nothing. The address is not used.
        int result = 0;
        uint32_t address = 0;
        if (shard->LookupAddress(kind, name, &result, &address) == kLookupAnswered) {
            if (result == kServersFailed)
                return kDnsServerFailure;
            if (result == kSeveralPolicies)
                return kDnsSeveralPolicies;
        }
        return kDnsFailure;
    }
    }
}

int CDNSResolver::LookupMX(const char* domain, std::vector<std::string>& hosts, int direct)
{
    hosts.clear();
    if (!domain || !*domain)
        return kDnsFailure;
    if (!direct) {
        CStr text;
        int rc = Lookup(kDnsKindMX, domain, text);
        if (rc != kDnsOk)
            return rc;
        hosts = SplitLines(std::string(text.data ? text.data : "", text.length));
        return hosts.empty() ? kDnsFailure : kDnsOk;
    }
    CDNSAsk ask;
    ask.localHost = GetExplicitHost();
    ask.port = port;
    ask.trace = trace.get();
    uint32_t ttl = 0;
    if (servers.empty()) {
        int rc = CDNSRootWalk(ask, serverFile).LookupMX(domain, hosts, &ttl);
        return rc == kDnsOk && hosts.empty() ? kDnsInvalid : rc;
    }
    int last = kDnsFailure;
    for (const std::string& server : servers) {
        if (server.empty())
            continue;
        last = LookupMXDirect(ask, server.c_str(), domain, hosts, &ttl);
        // The first server that gives kDnsOk ends the search even without hosts, whereas Resolve
        // goes on to the next one.
        if (last == kDnsOk)
            return hosts.empty() ? kDnsInvalid : kDnsOk;
    }
    return last;
}

void CDNSResolver::DemoteHost(const char* domain, const char* host)
{
    if (!domain || !*domain || !host)
        return;
    CLookupThread* shard = ShardFor(domain);
    if (!shard)
        return;
    shard->ChangeAnswered(domain, [host](CLookupEntry& entry) {
        std::vector<std::string> hosts = SplitLines(entry.value);
        auto found = std::find(hosts.begin(), hosts.end(), host);
        if (hosts.size() < 2 || found == hosts.end() || found + 1 == hosts.end())
            return;
        // Moves one host and keeps the order of the rest: a, b, c with a demoted becomes b, c, a.
        std::rotate(found, found + 1, hosts.end());
        entry.value = JoinLines(hosts);
    });
}

int CDNSResolver::Resolve(CThread* worker, int kind, const std::string& key, CStr& text, int* ttl)
{
    *ttl = kStartTimeToLive;
    text.Set(0, nullptr);
    CDNSAsk ask;
    ask.worker = worker;
    ask.localHost = GetExplicitHost();
    ask.port = port;
    ask.trace = trace && trace->IsOpen() ? trace.get() : nullptr;
    int last = kDnsFailure;
    // A null worker never counts as stopped.
    auto stopped = [worker] { return worker && worker->IsStopRequested(); };

    if (kind == kDnsKindTXT) {
        if (!servers.empty())
            last = LookupTXTRecord(ask, servers, WithoutPrefix(key, kDNSTXTKeyPrefix).c_str(), text);
    } else if (kind == kDnsKindDKIMKey || kind == kDnsKindSPF || kind == kDnsKindPTR || kind == kDnsKindA ||
               kind == kDnsKindAAAA) {
        int type = kDnsTypeTXT;
        // DKIM keys and SPF policies both ask for TXT; a DKIM key has no prefix to remove, so its
        // name stays unchanged.
        std::string name = WithoutPrefix(key, kDNSSPFKeyPrefix);
        if (kind == kDnsKindPTR) {
            type = kDnsTypePTR;
            name = WithoutPrefix(key, kDNSPTRKeyPrefix);
        } else if (kind == kDnsKindA) {
            type = kDnsTypeA;
            name = WithoutPrefix(key, kDNSAKeyPrefix);
        } else if (kind == kDnsKindAAAA) {
            type = kDnsTypeAAAA;
            name = WithoutPrefix(key, kDNSAAAAKeyPrefix);
        }
        for (const std::string& server : servers) {
            // Once a stop is requested the remaining servers are skipped, and last keeps the code
            // of the last one asked.
            if (server.empty() || stopped())
                continue;
            uint32_t recordTTL = 0;
            last = LookupRecord(ask, type, kind, server.c_str(), name.c_str(), text, &recordTTL);
            // A TTL above INT32_MAX is capped, as it would not fit the int: 4294967295 becomes
            // 2147483647.
            if (last == kDnsOk && text.length > 0) {
                *ttl = static_cast<int>(std::min<uint32_t>(recordTTL, INT32_MAX));
                break;
            }
            // Asking on would let another server's code overwrite this result.
            if (last == kDnsSeveralPolicies)
                break;
        }
    } else {
        std::vector<std::string> hosts;
        uint32_t recordTTL = 0;
        if (servers.empty()) {
            last = CDNSRootWalk(ask, serverFile).LookupMX(key.c_str(), hosts, &recordTTL);
        } else {
            for (const std::string& server : servers) {
                if (server.empty() || stopped())
                    continue;
                last = LookupMXDirect(ask, server.c_str(), key.c_str(), hosts, &recordTTL);
                if (last == kDnsOk && !hosts.empty())
                    break;
            }
        }
        if (!hosts.empty()) {
            // Newline is the separator at which LookupMX and DemoteHost split the cached text.
            std::string joined = JoinLines(hosts);
            text.Set(static_cast<int32_t>(joined.size()), joined.data());
            *ttl = static_cast<int>(std::min<uint32_t>(recordTTL, INT32_MAX));
        }
    }
    if (text.length > 0)
        return 0;
    // Reached without text, so the TTL set at the start is replaced by one that fits the last
    // code.
    EmptyOutcome outcome = OutcomeOfEmpty(last);
    *ttl = outcome.timeToLive;
    return outcome.result;
}

CLookupOutcome CDNSResolver::Answer(CLookupThread& worker, int kind, const std::string& name)
{
    CStr text;
    int ttl = 0;
    int rc = Resolve(&worker, kind, name, text, &ttl);
    CLookupOutcome outcome;
    // Resolve's -1 is stored as kNothingThere with tryAgain set: a name error thus gives result
    // -2, tryAgain 1 and 300 seconds.
    outcome.result = rc == 0 || rc == kServersFailed || rc == kSeveralPolicies ? rc : kNothingThere;
    outcome.tryAgain = rc == -1 ? 1 : 0;
    outcome.timeToLive = ttl;
    outcome.text.assign(text.data ? text.data : "", text.length);
    return outcome;
}
