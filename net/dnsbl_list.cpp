/*
 * Checks addresses and names against DNS block lists by asking each zone for an A record under a
 * query name made from the address or domain. LookupIP and LookupName run on the caller's side:
 * they take answers from the cache of the CHostLookup base and report waiting while one is
 * pending, so the caller has to ask again later. The worker side is AnswerBatch, which sends
 * queued names to the servers in turn and has ReadReply fold each reply into one address and a
 * cache life. Zones are kept in two lists, and strongestAction, the highest action of both, lets a
 * scan stop early.
 */
#include "net/dnsbl_list.h"

#include "core/logs/log.h"
#include "foundation/text/ascii_case.h"
#include "foundation/containers/sz_list.h"
#include "foundation/containers/xsz_list.h"
#include "net/dns_answer.h"
#include "net/dns_api.h"
#include "net/dns_reader.h"
#include "net/dns_resolver.h"
#include "net/dns_result.h"
#include "net/dns_udp_channel.h"
#include "net/dns_wire.h"
#include "net/dnsbl_result.h"
#include "net/host_name_text.h"
#include "net/net_result.h"
#include "net/system_dns_servers.h"

#include <algorithm>
#include <arpa/inet.h>
#include <strings.h>

namespace {

// One exchange with a server: two attempts of three seconds, so that a
// server that never answers holds a worker six seconds per name.
constexpr int kQueryTimeoutSeconds = 3;
constexpr int kQueryAttempts = 2;
// How long answers stay cached, in seconds: an answer within the bounds of
// its record's TTL; a name without address; a failure.
constexpr uint32_t kShortestAnswerLife = 60;
constexpr uint32_t kLongestAnswerLife = 7200;
constexpr int kNoAddressLife = 900;
constexpr int kFailureLife = 60;

// A name zone with this action ends the scan in LookupName once it is the best match.
constexpr int kActionAllow = 5;
// Names a worker answers in one step of its thread.
constexpr int kAnswersPerStep = 256;

// Answers are kept in network order; converting first makes a shift by 24 give the first octet on
// any machine.
uint32_t HostOrder(uint32_t address)
{
    return ntohl(address);
}

bool IsErrorCode(uint32_t hostOrder)
{
    return (hostOrder >> 8) == 0x7fffffu;
}

bool IsListingAddress(uint32_t hostOrder)
{
    return (hostOrder >> 24) == 127 && !IsErrorCode(hostOrder);
}

// The addresses of an answer folded into one: the first listing address
// (127.0.0.0/8 outside the error codes) with the last octets of every
// listing address joined into its last octet, so that a list answering with
// several records lists by all of them; else the first error code; else the
// first address.
uint32_t FoldAnswer(const std::vector<uint32_t>& addresses)
{
    uint32_t folded = 0;
    bool listing = false;
    for (uint32_t address : addresses) {
        uint32_t host = HostOrder(address);
        if (!IsListingAddress(host))
            continue;
        folded = listing ? folded | (host & 0xffu) : host;
        listing = true;
    }
    if (listing)
        return htonl(folded);
    for (uint32_t address : addresses) {
        if (IsErrorCode(HostOrder(address)))
            return address;
    }
    // Needs at least one address; ReadReply calls this only with a non-empty list.
    return addresses.front();
}

// Reads comma-separated addresses; empty items and anything inet_pton refuses are dropped.
std::vector<uint32_t> ParseAddressList(const CStr& text)
{
    std::vector<uint32_t> addresses;
    std::string all(text.data ? text.data : "", static_cast<size_t>(text.length));
    size_t start = 0;
    while (start <= all.size()) {
        // Without a further comma the item ends at the end of the text, and start then moves past
        // it, which ends the loop.
        size_t end = std::min(all.find(',', start), all.size());
        std::string item = all.substr(start, end - start);
        in_addr value{};
        if (inet_pton(AF_INET, item.c_str(), &value) == 1)
            addresses.push_back(value.s_addr);
        start = end + 1;
    }
    return addresses;
}

// An empty sender is the mark of a bounce message; a null one counts the same, as does
// "postmaster" anywhere in the address, in any case.
bool IsBackscatterSender(const char* sender)
{
    return !sender || !*sender || strcasestr(sender, "postmaster") != nullptr;
}

// The text of a combined SURBL listing: the first sub-list whose bit the
// last octet holds, then the combined zone's name in parentheses.
std::string SurblListingText(uint32_t lastOctet, const std::string& zone)
{
    static const struct {
        uint32_t bit;
        const char* list;
    } kSubLists[] = {
        {2, "sc.surbl.org"}, {4, "ws.surbl.org"}, {8, "ph"}, {16, "ob.surbl.org"}, {32, "ab.surbl.org"}, {64, "jp"},
    };
    // The table order decides when several bits are set: an octet of 10 holds 2 and 8 and is
    // reported as sc.surbl.org.
    for (const auto& sub : kSubLists) {
        if (lastOctet & sub.bit)
            return std::string(sub.list) + " (" + zone + ")";
    }
    // Reached when no listed bit is set, as with an octet of 1.
    return zone;
}

// The octets of an address (network order) in reverse order, each followed
// by a dot: 192.0.2.1 gives "1.2.0.192.".
std::string ReversedOctets(uint32_t address)
{
    const uint32_t host = HostOrder(address);
    std::string out;
    // The lowest octet of the host-order value is the last one written in dotted form, so starting
    // at shift 0 reverses the address.
    for (int shift = 0; shift < 32; shift += 8) {
        out += std::to_string((host >> shift) & 0xffu);
        out += '.';
    }
    return out;
}

// ReversedOctets of a strict dotted IPv4 address; empty for any other text.
std::string ReversedOctets(const char* text)
{
    in_addr value{};
    return inet_pton(AF_INET, text, &value) == 1 ? ReversedOctets(value.s_addr) : std::string();
}

// Zone names are valid DNS names, so a query name made of one is valid
// while it is short enough.
bool FitsDNSName(const std::string& query)
{
    // In a message a name takes one length byte more in front and a final zero, so 253 characters
    // fill the limit of 255 bytes.
    return query.size() <= 253;
}

std::vector<std::string> DefaultServers()
{
    if (std::shared_ptr<CDNSResolver> resolver = DNSResolver())
        return resolver->Servers();
    std::vector<std::string> servers;
    if (std::unique_ptr<CXSZList> system = GetSystemDNSServers()) {
        for (int32_t i = 0; i < system->count; ++i) {
            if (const char* server = system->GetItem(i))
                servers.emplace_back(server);
        }
    }
    return servers;
}

}  // namespace

CDNSBlockList::CDNSBlockList(int timeoutSeconds, int shardCount)
    : CHostLookup(shardCount), timeout(timeoutSeconds),
      servers(std::make_shared<const std::vector<std::string>>(DefaultServers()))
{
    // One datagram answers a name, and an SMTP server may ask thousands a
    // second: the workers go on to the next name at once, and a step
    // drains the queue.
    SetAnswerPause(0);
    SetAnswersPerStep(kAnswersPerStep);
    SetBatchSize(kQueriesPerWorker);
}

// The workers run AnswerBatch, which uses this object's server list and lock, so they have to end
// before those members are destroyed.
CDNSBlockList::~CDNSBlockList()
{
    StopThreads();
}

void CDNSBlockList::SetServers(std::vector<std::string> list, int newPort)
{
    // The list is replaced as a whole and not altered: a batch under way holds its own reference
    // to the old one, and the next batch sees the new servers and port together.
    auto made = std::make_shared<const std::vector<std::string>>(std::move(list));
    std::lock_guard<std::mutex> hold(serverLock);
    servers = std::move(made);
    port = newPort;
}

void CDNSBlockList::Configure(const CSZList* zones, int action, int nameZoneFlag)
{
    if (!zones)
        return;
    bool added = false;
    for (int32_t i = 0; i < zones->count; ++i) {
        const char* text = zones->GetItem(i);
        std::unique_ptr<CDNSBlockZone> zone;
        std::string reason;
        int read = CDNSBlockZone::Read(text ? text : "", action, zone, reason);
        if (read == kZoneRefused && log)
            log->Printf(kLogError, kLogGeneral, "DNS block list zone '%s' refused: %s", text ? text : "", reason.c_str());
        // Only a refused zone is logged; any other result than kZoneRead is passed over silently.
        if (read != kZoneRead)
            continue;
        // Raised over both lists, so a scan can stop at a listing that no configured zone could
        // outdo.
        strongestAction = std::max(strongestAction, action);
        // A zone with "surbl" in its name is a name zone even when the flag is not set.
        if (nameZoneFlag || strcasestr(zone->name.c_str(), "surbl"))
            nameZones.push_back(std::move(zone));
        else
            ipZones.push_back(std::move(zone));
        added = true;
    }
    if (added)
        StartThreads();
}

// The zones are owned here, so pointers handed out by LookupIP and LookupName are dead after this
// call.
void CDNSBlockList::RemoveAllZones()
{
    ipZones.clear();
    nameZones.clear();
    strongestAction = 0;
}

// When the combined zone is configured, it takes the place of the zones under the same domain that
// have its action, so that one query does for all of them. Zones with another action stay as they
// are.
void CDNSBlockList::CombineSurblZones()
{
    if (nameZones.size() < 2)
        return;
    auto combined = std::find_if(nameZones.begin(), nameZones.end(),
                                 [](const auto& zone) { return AsciiEqualNoCase(zone->name, kCombinedSurblZone); });
    if (combined == nameZones.end())
        return;
    // Copied first, because erase_if moves and destroys entries and the iterator must not be used
    // afterwards.
    const int action = (*combined)->action;
    std::erase_if(nameZones, [action](const auto& zone) {
        return zone->action == action && AsciiEndsWithNoCase(zone->name, kSurblDomain);
    });
    nameZones.push_back(std::make_unique<CDNSBlockZone>(kCombinedSurblZone, action));
}

// Looks in the cache for the zone's answer. A failed lookup counts as not listed, just like a
// missing name, so an unreachable list blocks nobody.
int CDNSBlockList::AskZone(const std::string& query, uint32_t* address)
{
    sockaddr_in answer{};
    switch (LookupCached(query.c_str(), &answer)) {
    case kHostFound:
        *address = answer.sin_addr.s_addr;
        return kBlockListed;
    case kHostPending:
        return kBlockWaiting;
    default:
        return kBlockNotListed;
    }
}

bool CDNSBlockList::IsErrorAnswer(CDNSBlockZone& zone, const std::string& query, uint32_t address)
{
    uint32_t host = HostOrder(address);
    if (!IsErrorCode(host))
        return false;
    time_t now = Now();
    // Each zone logs at most once per interval, but the answer is rejected every time, logged or
    // not.
    if (log && (zone.errorLogged == 0 || now - zone.errorLogged >= kErrorLogInterval)) {
        zone.errorLogged = now;
        log->Printf(kLogWarning, kLogGeneral,
                    "DNS block list %s answered %u.%u.%u.%u for %s: an error code of the list (query refused or "
                    "limit reached), not a listing",
                    zone.name.c_str(), host >> 24, (host >> 16) & 0xffu, (host >> 8) & 0xffu, host & 0xffu,
                    query.c_str());
    }
    return true;
}

// Resolves the address once, asks every zone that applies, and keeps the listing with the highest
// action; on equal actions the earlier zone stays. With kBlockTimeout, zone is the one still
// waited for.
int CDNSBlockList::LookupIP(time_t now, time_t start, const char* sender, const char* address,
                            CDNSBlockZone** zone, int addressPort, int blocking)
{
    *zone = nullptr;
    if (ipZones.empty())
        return kBlockNotListed;
    if (!address || !IsDNSQueryName(address))
        return kBlockInvalid;
    CDNSBlockZone* best = nullptr;
    CDNSBlockZone* pending = nullptr;
    std::string reversed;
    for (const auto& entry : ipZones) {
        CDNSBlockZone& candidate = *entry;
        if (candidate.backscatter && !IsBackscatterSender(sender))
            continue;
        // Resolved at the first zone that applies, so no host lookup is made when all zones are
        // skipped for the sender.
        if (reversed.empty()) {
            CHostLookup* hosts = g_hostLookup ? g_hostLookup : this;
            sockaddr_in resolved{};
            int rc = hosts->GetHostByName(address, addressPort, &resolved, blocking);
            if (rc == kHostPending) {
                pending = &candidate;
                // Without the address no query name can be made for any zone, so the scan ends
                // here as waiting.
                break;
            }
            if (rc != kHostFound)
                return rc == kHostNoAddress ? kBlockInvalid : kBlockFailed;
            if (resolved.sin_addr.s_addr == 0)
                return kBlockFailed;
            reversed = ReversedOctets(resolved.sin_addr.s_addr);
        }
        std::string query = reversed + candidate.name;
        if (!FitsDNSName(query))
            continue;
        uint32_t answer = 0;
        int rc = AskZone(query, &answer);
        if (rc == kBlockWaiting) {
            // The scan goes on past a waiting zone, as a later one may already hold a listing
            // strong enough to decide. The strongest waiting zone is kept for the comparison at
            // the end.
            if (!pending || candidate.action > pending->action)
                pending = &candidate;
            continue;
        }
        if (rc != kBlockListed || IsErrorAnswer(candidate, query, answer))
            continue;
        uint32_t host = HostOrder(answer);
        if ((host >> 24) != 127 || (host & static_cast<uint32_t>(candidate.mask)) == 0)
            continue;
        if (!best || candidate.action > best->action)
            best = &candidate;
        if (best->action >= strongestAction) {
            *zone = best;
            return kBlockListed;
        }
    }
    // A pending zone matters only while it could still give a stronger
    // answer than the listing at hand.
    if (pending && (!best || pending->action > best->action)) {
        // Both times must be non-zero for the limit to apply. With a timeout of 10 seconds, the
        // tenth second still waits and the eleventh gives up.
        if (now && start && now - start > timeout) {
            *zone = pending;
            return kBlockTimeout;
        }
        return kBlockWaiting;
    }
    *zone = best;
    return best ? kBlockListed : kBlockNotListed;
}

// Tries the IP zones first and the name zones only if those give no listing. On a listing by a
// name zone, that zone's resultText says which list matched.
int CDNSBlockList::LookupName(const char* name, CDNSBlockZone** zone, int addressPort, int blocking)
{
    *zone = nullptr;
    if (!name || !IsDNSQueryName(name))
        return kBlockInvalid;
    // Zero times switch the timeout off, and the null sender lets backscatter zones take part.
    const int first = LookupIP(0, 0, nullptr, name, zone, addressPort, blocking);
    if (first == kBlockListed)
        return kBlockListed;
    *zone = nullptr;
    // An invalid or failed address lookup does not end the check; only a wait is carried over to
    // the final result.
    const int unlisted = first == kBlockWaiting ? kBlockWaiting : kBlockNotListed;
    if (nameZones.empty())
        return unlisted;
    std::string target = ReversedOctets(name);
    if (!target.empty()) {
        // The final dot goes because the query below puts its own between target and zone.
        target.pop_back();
    } else {
        char domain[256];
        if (GetDomainFromHost(static_cast<int>(std::char_traits<char>::length(name)), name, sizeof domain, domain) != 0)
            return unlisted;
        // A host name is asked by the domain GetDomainFromHost finds in it, not by its full text.
        target = domain;
    }
    CDNSBlockZone* best = nullptr;
    bool pending = false;
    for (const auto& entry : nameZones) {
        CDNSBlockZone& candidate = *entry;
        std::string query = target + "." + candidate.name;
        if (!FitsDNSName(query))
            continue;
        uint32_t answer = 0;
        int rc = AskZone(query, &answer);
        if (rc == kBlockWaiting) {
            pending = true;
            continue;
        }
        if (rc != kBlockListed || IsErrorAnswer(candidate, query, answer))
            continue;
        uint32_t host = HostOrder(answer);
        uint32_t lastOctet = host & 0xffu;
        bool combined = AsciiEqualNoCase(candidate.name, kCombinedSurblZone);
        // An ordinary zone needs a last octet of at least 2; the combined zone's octet is a set of
        // bits, so there 1 is left to the mask.
        if ((host >> 24) != 127 || (!combined && lastOctet <= 1))
            continue;
        if ((lastOctet & static_cast<uint32_t>(candidate.mask)) == 0)
            continue;
        if (!best || candidate.action > best->action) {
            best = &candidate;
            // Stored in the zone itself, so the next lookup that this zone wins overwrites it.
            best->resultText = combined ? SurblListingText(lastOctet, candidate.name) : candidate.name;
        }
        if (best->action >= strongestAction || best->action == kActionAllow)
            break;
    }
    *zone = best;
    // Unlike in LookupIP, a listing at hand is returned even while a stronger zone is still
    // pending.
    if (best)
        return kBlockListed;
    return pending ? kBlockWaiting : unlisted;
}

CLookupOutcome CDNSBlockList::Answer(CLookupThread& worker, int kind, const std::string& name)
{
    std::vector<CLookupOutcome> outcomes;
    // A single question is a batch of one, so both ways give the same outcomes.
    AnswerBatch(worker, {CLookupQuestion{kind, name}}, outcomes);
    return outcomes.empty() ? FailedOutcome() : std::move(outcomes.front());
}

void CDNSBlockList::AnswerBatch(CLookupThread& worker, const std::vector<CLookupQuestion>& questions,
                                std::vector<CLookupOutcome>& outcomes)
{
    std::shared_ptr<const std::vector<std::string>> list;
    int serverPort = 53;
    {
        std::lock_guard<std::mutex> hold(serverLock);
        // Only the reference is copied under the lock; the slow exchanges run without it.
        list = servers;
        serverPort = port;
    }
    // Every outcome starts as a failure, so names left over after the last server, or at a stop
    // request, already have a valid result.
    outcomes.assign(questions.size(), FailedOutcome());
    // The names still without a final outcome go to the next server.
    std::vector<size_t> open;
    for (size_t i = 0; i < questions.size(); ++i)
        open.push_back(i);
    // Each worker keeps its socket to the server for the names to come.
    thread_local CDNSUDPChannel channel;
    for (const std::string& server : *list) {
        if (open.empty() || worker.IsStopRequested())
            break;
        if (server.empty())
            continue;
        CDNSTarget target;
        target.worker = &worker;
        target.server = server.c_str();
        target.port = serverPort;
        target.timeoutSeconds = kQueryTimeoutSeconds;
        target.udpAttempts = kQueryAttempts;
        std::vector<std::string> names;
        for (size_t i : open)
            names.push_back(questions[i].name);
        std::vector<int> results;
        std::vector<CStr> replies;
        channel.QueryMany(target, kDnsTypeA, names, results, replies);
        std::vector<size_t> still;
        for (size_t k = 0; k < open.size(); ++k) {
            // Position k counts within open, not within questions: with open {0, 3}, results[1]
            // belongs to question 3. Only names without a usable reply go on; "no such name" is
            // final and is not put to the next server.
            if (results[k] != kDnsOk || !ReadReply(replies[k], outcomes[open[k]]))
                still.push_back(open[k]);
        }
        open = std::move(still);
    }
}

CLookupOutcome CDNSBlockList::FailedOutcome()
{
    CLookupOutcome outcome;
    outcome.result = kDnsFailure;
    // A short life, so that a failed name is soon asked again.
    outcome.timeToLive = kFailureLife;
    return outcome;
}

// Returns true when the reply settles the name, listed or not. On false the outcome is left
// untouched and the caller may try another server.
bool CDNSBlockList::ReadReply(const CStr& reply, CLookupOutcome& outcome)
{
    CStr text;
    uint32_t ttl = 0;
    int rc = ParseDNSAnswer(kDnsKindA, DNSBytes(reply), reply.length, text, &ttl);
    std::vector<uint32_t> addresses = rc == kDnsOk ? ParseAddressList(text) : std::vector<uint32_t>{};
    if (!addresses.empty()) {
        outcome.result = 0;
        outcome.address = FoldAnswer(addresses);
        // A TTL of 5 is kept for 60 seconds and one of 86400 for 7200.
        outcome.timeToLive = static_cast<int>(std::clamp(ttl, kShortestAnswerLife, kLongestAnswerLife));
        return true;
    }
    // A name that does not exist, or has no address, is the usual answer
    // for an address or domain that is not listed.
    if (rc == kDnsOk || rc == kDnsNameError || rc == kDnsEmptyResponse) {
        outcome.result = kNetNoHost;
        outcome.timeToLive = kNoAddressLife;
        return true;
    }
    return false;
}
