/*
 * Parses the comma-separated routing settings into look-up tables and answers the questions asked
 * of them while destinations are chosen. Keys are lower-cased both when stored and when looked up,
 * which is what makes domains compare without case. Each setter replaces its whole table, so a
 * pointer returned earlier from that table must not be used after it.
 */
#include "smtp/relay/relay_routes.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/string_trim.h"
#include "message/local_domains.h"

#include <string_view>

CRelayRoutes::CRelayRoutes()
{
    ClearSmartHost();
}

void CRelayRoutes::ParsePairs(const char* text, std::unordered_map<std::string, std::string>& table)
{
    table.clear();
    if (!text)
        return;
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        // The split is at the first colon, so a port stays with the server: "Example.org :
        // mail:26" is stored as "example.org" with the value "mail:26".
        size_t colon = item.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = TrimmedView(item.substr(0, colon), kTrimSpaceTab);
        table[AsciiLowerCopy(name)] = std::string(TrimmedView(item.substr(colon + 1), kTrimSpaceTab));
    }
}

const char* CRelayRoutes::Lookup(const std::unordered_map<std::string, std::string>& table, const char* name)
{
    // An item such as ":host" is stored under an empty name but can't be found, since an empty
    // name is turned away here.
    if (!name || !*name || table.empty())
        return nullptr;
    // The text returned belongs to the table entry; a caller that needs it for longer must copy
    // it.
    auto found = table.find(AsciiLowerCopy(name));
    return found == table.end() ? nullptr : found->second.c_str();
}

void CRelayRoutes::SetDomainRoutes(const char* text)
{
    ParsePairs(text, domainRoutes_);
}

void CRelayRoutes::SetSenderDomainBinds(const char* text)
{
    ParsePairs(text, senderDomainBinds_);
}

void CRelayRoutes::SetSingleRecipientDomains(const char* text)
{
    // Dropping the old list first means that null, empty or all-blank text leaves no list at all,
    // which IsSingleRecipientDomain takes as no match.
    singleRecipientDomains_.reset();
    if (!text || !*text)
        return;
    auto list = std::make_unique<CWildList>(4, 0);
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string item(TrimmedView(rest.substr(0, comma), kTrimSpaceTab));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (!item.empty())
            list->AddCopy(item.c_str());
    }
    if (list->count > 0)
        singleRecipientDomains_ = std::move(list);
}

void CRelayRoutes::ClearSmartHost()
{
    smartHost.Set(nullptr, -1, 0);
}

const char* CRelayRoutes::GetDomainRoute(const char* domain) const
{
    return Lookup(domainRoutes_, domain);
}

const char* CRelayRoutes::GetSenderDomainBind(const char* domain) const
{
    return Lookup(senderDomainBinds_, domain);
}

int CRelayRoutes::IsSingleRecipientDomain(const char* domain) const
{
    if (!singleRecipientDomains_ || !domain || !*domain)
        return 0;
    // FindMatchSz gives an index, so 0 is a match as well.
    return singleRecipientDomains_->FindMatchSz(domain) >= 0 ? 1 : 0;
}

int CRelayRoutes::IsLocalDomain(const char* domain) const
{
    return localDomains && domain && *domain && localDomains->Contains(domain) ? 1 : 0;
}
