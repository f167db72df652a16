/*
 * Finds the mail hosts of a domain without a configured DNS server, starting from the servers
 * listed in a file. FindDomainServers goes down the name one label at a time, asking the current
 * servers for the next level's NS records through AskNS; LookupMX then asks the servers it ended
 * with for MX through AskMX. Both follow referrals recursively, bounded by a depth limit and a set
 * of server and name pairs already visited. ReadReferral collects the next servers and stores
 * their addresses in glue, which AddressOf consults before each query, so one walk object gathers
 * addresses as it goes.
 */
#include "net/dns_root_walk.h"

#include "foundation/text/ascii_case.h"
#include "net/dns_answer.h"
#include "net/dns_mx_hosts.h"
#include "net/dns_reader.h"
#include "net/dns_result.h"
#include "net/dns_wire.h"

#include <algorithm>
#include <fstream>

namespace {

// Bound on the referrals followed from one question.
constexpr int kMaxReferralDepth = 16;
// Caps the TTL handed back with an MX answer: 86400 becomes 1800, while 300 stays.
constexpr uint32_t kMaxMXTimeToLive = 1800;

// The root servers in the order the server file lists them, with their
// well-known IPv4 addresses: without any DNS server their names could not
// be resolved.
struct RootServer {
    const char* name;
    const char* address;
};
constexpr RootServer kRootServers[] = {
    {"a.root-servers.net", "198.41.0.4"},     {"h.root-servers.net", "198.97.190.53"},
    {"c.root-servers.net", "192.33.4.12"},    {"g.root-servers.net", "192.112.36.4"},
    {"f.root-servers.net", "192.5.5.241"},    {"b.root-servers.net", "170.247.170.2"},
    {"j.root-servers.net", "192.58.128.30"},  {"k.root-servers.net", "193.0.14.129"},
    {"l.root-servers.net", "199.7.83.42"},    {"m.root-servers.net", "202.12.27.33"},
    {"i.root-servers.net", "192.36.148.17"},  {"e.root-servers.net", "192.203.230.10"},
    {"d.root-servers.net", "199.7.91.13"},
};

// Lower case without the final dots: the form names are compared in.
std::string Canonical(std::string name)
{
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    return AsciiLowerCopy(name);
}

// An empty zone is the root and holds every name. The dot before the suffix matters:
// ns.example.com is in example.com, but badexample.com is not, though it ends in the same text.
bool InZone(const std::string& name, const std::string& zone)
{
    return zone.empty() || name == zone ||
           (name.size() > zone.size() && name.compare(name.size() - zone.size(), zone.size(), zone) == 0 &&
            name[name.size() - zone.size() - 1] == '.');
}

// The NS names among count records from *at (advanced past them), with
// the owner of the last NS record in zone. false for a malformed section.
bool ReadNameServers(const CDNSReader& reader, int32_t* at, int count, std::vector<std::string>& names,
                     std::string* zone)
{
    CDNSRecord record;
    for (int i = 0; i < count; ++i) {
        if (reader.ReadRecord(*at, record, at) != 0)
            return false;
        if (record.type != kDnsTypeNS || record.recordClass != kDnsClassIN)
            continue;
        CStr name;
        int32_t next = 0;
        // The name is decoded within the whole message, since it may point back outside its
        // record, but where it starts it must not run past the record's data.
        if (reader.DecodeName(record.dataOffset, name, &next) != 0 || next > record.dataOffset + record.dataLength)
            return false;
        std::string server = Canonical(std::string(name.data ? name.data : "", name.length));
        if (!server.empty() && std::find(names.begin(), names.end(), server) == names.end())
            names.push_back(server);
        if (zone)
            *zone = Canonical(std::string(record.owner.data ? record.owner.data : "", record.owner.length));
    }
    return true;
}

}  // namespace

std::string RootServersFileText()
{
    std::string text;
    for (const RootServer& root : kRootServers)
        text += std::string(root.name) + ".\r\n";
    return text;
}

CDNSRootWalk::CDNSRootWalk(const CDNSAsk& ask, std::string serverFile) : ask(ask), serverFile(std::move(serverFile))
{
}

std::string CDNSRootWalk::AddressOf(const std::string& server) const
{
    // Glue is searched first and the first match wins. A name found in neither table comes back
    // unchanged, and so does a plain address from the server file.
    for (const auto& known : glue) {
        if (known.first == server)
            return known.second;
    }
    for (const RootServer& root : kRootServers) {
        if (server == root.name)
            return root.address;
    }
    return server;
}

bool CDNSRootWalk::ReadReferral(const CStr& reply, std::vector<std::string>& servers)
{
    CDNSReader reader(DNSBytes(reply), reply.length);
    // Sections are read in wire order: answers are skipped, the authority section gives the NS
    // names, and at is then left at the additional records. A failed AnswerStart passes through
    // SkipRecords as a negative number.
    int32_t at = reader.SkipRecords(reader.AnswerStart(), reader.AnswerCount());
    std::string zone;
    if (at < 0 || !ReadNameServers(reader, &at, reader.AuthorityCount(), servers, &zone) || servers.empty())
        return false;
    CDNSRecord record;
    for (int i = 0, count = reader.AdditionalCount(); i < count; ++i) {
        // The server names are already known here, so a malformed additional record only ends the
        // search for addresses and the referral still counts.
        if (reader.ReadRecord(at, record, &at) != 0)
            break;
        std::string owner = Canonical(std::string(record.owner.data ? record.owner.data : "", record.owner.length));
        // An address is taken only for a server this referral named and only inside the zone of
        // its NS records: for zone com, an address for ns.example.net is ignored.
        if (record.type != kDnsTypeA || record.dataLength != 4 || !InZone(owner, zone) ||
            std::find(servers.begin(), servers.end(), owner) == servers.end())
            continue;
        const unsigned char* a = reader.Data() + record.dataOffset;
        glue.emplace_back(owner, std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) +
                                     "." + std::to_string(a[3]));
    }
    return true;
}

int CDNSRootWalk::AskNS(const std::string& server, const std::string& name, std::vector<std::string>& found,
                        Visited& visited, int depth)
{
    CStr reply;
    // Depth is tested before the query, so nothing is sent past the limit; depth 16 is still asked
    // and 17 is not.
    if (depth > kMaxReferralDepth ||
        DNSQuery(ask.Target(AddressOf(server).c_str(), kDNSMXTimeout), 0, kDnsTypeNS, name.c_str(), 0, reply) !=
            kDnsOk)
        return kDnsUnknownError;
    CDNSReader reader(DNSBytes(reply), reply.length);
    if (reader.ReplyCode() != 0)
        return kDnsUnknownError;
    int32_t at = reader.AnswerStart();
    std::vector<std::string> answers;
    if (at < 0 || !ReadNameServers(reader, &at, reader.AnswerCount(), answers, nullptr))
        return kDnsUnknownError;
    if (!answers.empty()) {
        found = answers;
        return kDnsOk;
    }
    std::vector<std::string> referral;
    if (!ReadReferral(reply, referral))
        return kDnsUnknownError;
    // The pair, not the server alone, is recorded, so the same server can still be asked about the
    // next level.
    visited.emplace(server, name);
    for (const std::string& next : referral) {
        if (visited.count({next, name}) == 0 && AskNS(next, name, found, visited, depth + 1) == kDnsOk)
            return kDnsOk;
    }
    return kDnsNoNameServer;
}

int CDNSRootWalk::AskMX(const std::string& server, const std::string& name, Visited& visited, CStr& text,
                        uint32_t* ttl, int depth)
{
    CStr reply;
    if (depth > kMaxReferralDepth ||
        DNSQuery(ask.Target(AddressOf(server).c_str(), kDNSMXTimeout), 0, kDnsTypeMX, name.c_str(), 0, reply) !=
            kDnsOk)
        return kDnsUnknownError;
    // Recorded before the reply code is looked at, so a server that replied with an error is not
    // asked again through a later referral.
    visited.emplace(server, name);
    CDNSReader reader(DNSBytes(reply), reply.length);
    if (reader.ReplyCode() != 0)
        return kDnsBadResponse;
    uint32_t recordTTL = 0;
    if (reader.AnswerCount() > 0 && ParseDNSAnswer(kDnsKindMX, DNSBytes(reply), reply.length, text, &recordTTL) == kDnsOk) {
        std::vector<std::string> hosts;
        // An answer that yields no usable host falls through to the referral below. The hosts are
        // only counted here; LookupMX parses the text again.
        if (MXTextToHosts(text.data, hosts) > 0) {
            *ttl = recordTTL < kMaxMXTimeToLive ? recordTTL : kMaxMXTimeToLive;
            return kDnsOk;
        }
    }
    std::vector<std::string> referral;
    if (!ReadReferral(reply, referral))
        return kDnsBadResponse;
    for (const std::string& next : referral) {
        if (visited.count({next, name}) == 0 && AskMX(next, name, visited, text, ttl, depth + 1) == kDnsOk)
            return kDnsOk;
    }
    return kDnsBadResponse;
}

int CDNSRootWalk::FindDomainServers(const char* domain, std::vector<std::string>& servers)
{
    std::ifstream file(serverFile);
    if (!file)
        return kDnsOpenFileFailed;
    std::vector<std::string> current;
    std::string line;
    while (std::getline(file, line)) {
        // A blank line gives npos + 1 = 0 and so an empty name; otherwise the line end goes first,
        // then Canonical drops the final dot.
        std::string server = Canonical(line.substr(0, line.find_last_not_of("\r\n \t") + 1));
        if (!server.empty())
            current.push_back(server);
    }
    if (current.empty())
        return kDnsUnknownError;
    std::vector<std::string> labels;
    std::string label;
    for (const char* p = domain ? domain : "";; ++p) {
        if (*p == 0 || *p == '.' || *p == ' ' || *p == '\t') {
            if (!label.empty())
                labels.push_back(label);
            label.clear();
            if (*p == 0)
                break;
        } else {
            label += *p;
        }
    }
    Visited visited;
    std::string level;
    for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
        // For mail.example.com the levels are com., example.com. and mail.example.com., in that
        // order.
        level = *it + "." + level;
        std::vector<std::string> next;
        for (const std::string& server : current) {
            if (AskNS(server, level, next, visited, 0) == kDnsOk)
                break;
        }
        // No name servers were found for this level, as for a host inside its parent's zone, so
        // the servers of the level above are kept.
        if (next.empty())
            break;
        current = next;
    }
    servers = current;
    return kDnsOk;
}

int CDNSRootWalk::LookupMX(const char* domain, std::vector<std::string>& hosts, uint32_t* ttl)
{
    hosts.clear();
    std::vector<std::string> servers;
    int rc = FindDomainServers(domain, servers);
    if (rc != kDnsOk)
        return rc;
    for (const std::string& server : servers) {
        // A fresh set for each starting server lets it ask servers that an earlier start already
        // visited.
        Visited visited;
        CStr text;
        if (AskMX(server, domain, visited, text, ttl, 0) == kDnsOk) {
            MXTextToHosts(text.data, hosts);
            return kDnsOk;
        }
    }
    return kDnsNoMX;
}
