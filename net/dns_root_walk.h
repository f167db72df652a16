// Finding the mail hosts of a domain without any configured DNS server:
// from the servers of the server file ("mxroots", the root servers when
// nothing else is known) each level of the domain is asked for its name
// servers without recursion, referrals are followed, and the deepest
// servers found are asked for the MX records, again following referrals.
// Every (server, name) pair is asked once, so referral loops end.
#pragma once

#include "net/dns_server_query.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

// The text of a server file that lists the thirteen root name servers.
std::string RootServersFileText();

class CDNSRootWalk {
public:
    // A walk for ask's worker, starting at the servers listed in
    // serverFile (one name or address per line, each ending in a dot).
    CDNSRootWalk(const CDNSAsk& ask, std::string serverFile);

    // The mail hosts of domain in order of preference, and the smallest of
    // 1800 seconds and the records' TTLs. kDnsOk; kDnsNoMX when no server
    // gave MX records; kDnsOpenFileFailed when the server file cannot be
    // read; kDnsUnknownError when it names no server.
    int LookupMX(const char* domain, std::vector<std::string>& hosts, uint32_t* ttl);

    // The name servers of the deepest level of domain that could be
    // resolved, starting at the server file's. kDnsOk, or
    // kDnsOpenFileFailed, or kDnsUnknownError for an empty server file.
    int FindDomainServers(const char* domain, std::vector<std::string>& servers);

private:
    using Visited = std::set<std::pair<std::string, std::string>>;

    // The name servers of name, asked from server; referrals followed.
    // kDnsOk, kDnsUnknownError (no usable reply), kDnsNoNameServer (every
    // referral failed).
    int AskNS(const std::string& server, const std::string& name, std::vector<std::string>& found, Visited& visited,
              int depth);
    // The MX text of name, asked from server; referrals followed. kDnsOk,
    // kDnsUnknownError (no reply), kDnsBadResponse (nothing found).
    int AskMX(const std::string& server, const std::string& name, Visited& visited, CStr& text, uint32_t* ttl,
              int depth);
    // The address to ask for a server name: glue learnt on the way, a root
    // server's well-known address, or the name itself for the host lookup.
    std::string AddressOf(const std::string& server) const;
    // The name servers of a referral (the NS records of the authority
    // section), keeping the addresses the additional section gives for
    // those of them inside the referred zone. false when there are none.
    bool ReadReferral(const CStr& reply, std::vector<std::string>& servers);

    CDNSAsk ask;
    std::string serverFile;
    std::vector<std::pair<std::string, std::string>> glue;  // (lower-cased name, dotted address)
};
