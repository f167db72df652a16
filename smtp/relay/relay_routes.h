// The relay's routing settings, which every session reads when it chooses
// its destinations: domain routes, local bind addresses per sender domain,
// the domains whose recipients travel alone, the sender routes, the local
// domains with the mail server that takes their mail, the smart host, and
// this machine's own names and addresses, which no mail host may be.
#pragma once

#include "foundation/rules/wild_list.h"
#include "net/host_port.h"
#include "smtp/relay/relay_self.h"
#include "smtp/relay/sender_route_table_file.h"

#include <memory>
#include <string>
#include <unordered_map>

class CLocalDomains;

class CRelayRoutes {
public:
    CHostPort mailServer;  // host empty when there is no mail server
    CHostPort smartHost;   // host empty (port -1) when there is no smart host
    CSenderRouteFile senderRoutes;
    const CLocalDomains* localDomains = nullptr;  // borrowed; null: no local domains
    CRelaySelf self;

    CRelayRoutes();

    // Replaces the domain routes with the items of text separated by ",",
    // each "domain:server" (server a host, or host:port); an item without
    // ':' is skipped. Domains compare without case; of two items for one
    // domain the later wins. Blanks around names and servers are dropped.
    void SetDomainRoutes(const char* text);
    // The same for "domain:address" items of local bind addresses.
    void SetSenderDomainBinds(const char* text);
    // Replaces the single-recipient domain patterns with the items of text
    // separated by ","; null or empty: none.
    void SetSingleRecipientDomains(const char* text);
    // Turns the smart host off: no host, port -1, no SSL.
    void ClearSmartHost();

    // The route text of domain ("host" or "host:port"), or null.
    const char* GetDomainRoute(const char* domain) const;
    // The bind address for mail of a sender domain, or null.
    const char* GetSenderDomainBind(const char* domain) const;
    // 1 when the domain's recipients each get a destination of their own.
    int IsSingleRecipientDomain(const char* domain) const;
    // 1 when domain is a local domain.
    int IsLocalDomain(const char* domain) const;
    // 1 while any sender-domain bind is set.
    int HasSenderDomainBinds() const { return !senderDomainBinds_.empty(); }

private:
    static void ParsePairs(const char* text, std::unordered_map<std::string, std::string>& table);
    static const char* Lookup(const std::unordered_map<std::string, std::string>& table, const char* name);

    std::unordered_map<std::string, std::string> domainRoutes_;       // lower-cased domain → server
    std::unordered_map<std::string, std::string> senderDomainBinds_;  // lower-cased domain → address
    std::unique_ptr<CWildList> singleRecipientDomains_;               // null while there are none
};
