// The e-mail's direction bits, meta values and per-recipient routes.
#include "message/email.h"

#include "foundation/text/ascii_case.h"
#include "message/email_address.h"
#include "message/local_domains.h"
#include "message/session_meta.h"

#include <cstdlib>
#include <cstring>

namespace {

// True for a recipient without '@' or one whose domain is local.
bool IsLocalRecipient(const CLocalDomains& localDomains, const char* recipient)
{
    const size_t at = recipient ? AddressAt(recipient) : std::string_view::npos;
    return at == std::string_view::npos || localDomains.Contains(recipient + at + 1);
}

}  // namespace

int32_t CEmail::GetDirection(const CLocalDomains* localDomains, bool force)
{
    if ((direction != 0 && !force) || !localDomains)
        return direction;
    // The sender is local when a user of ours logged in to send it, else
    // when the envelope sender's domain is local; the From: header, which
    // the client writes as it likes, counts only without an envelope
    // sender's domain (the null sender, a message without envelope).
    const char* user = GetMeta(kMetaAuthenticatedUser);
    const char* domain = sender_ ? sender_->GetDomain() : nullptr;
    if (!domain || !*domain) {
        CEmailAddress* from = GetFrom();
        domain = from ? from->GetDomain() : nullptr;
    }
    const bool localSender = (user && *user) || (domain && *domain && localDomains->Contains(domain));
    // A client that may relay sends its own mail out: what it hands over
    // for a remote recipient leaves outbound, never as passing mail.
    const char* relayClient = GetMeta(kMetaRelayClient);
    const int32_t remote = relayClient && *relayClient ? kDirectionOutbound : kDirectionRelayed;
    int32_t bits = 0;
    if (localSender) {
        for (const std::string& recipient : recipients_) {
            bits |= IsLocalRecipient(*localDomains, recipient.c_str()) ? kDirectionInternal : kDirectionOutbound;
            if (bits == (kDirectionInternal | kDirectionOutbound))
                break;
        }
    } else {
        if (recipients_.empty())
            bits = kDirectionInbound;
        for (const std::string& recipient : recipients_) {
            bits |= IsLocalRecipient(*localDomains, recipient.c_str()) ? kDirectionInbound : remote;
            if (bits == (kDirectionInbound | remote))
                break;
        }
    }
    if (bits != direction) {
        direction = bits;
        SetModified(1);
    }
    return direction;
}

int GetDirectionOf(const CLocalDomains* localDomains, const char* sender, const char* recipient)
{
    if (!localDomains)
        return 1;
    const bool localRecipient = IsLocalRecipient(*localDomains, recipient);
    if (IsLocalRecipient(*localDomains, sender))
        return localRecipient ? 4 : 2;
    return localRecipient ? 1 : 3;
}

int CEmail::AddDirection(int code)
{
    if (code < 1 || code > 4)
        return code - 4;
    direction |= 1 << (code - 1);
    return 0;
}

CEmail::MetaValue* CEmail::FindMeta(const char* name)
{
    if (!name)
        return nullptr;
    for (MetaValue& entry : meta_)
        if (AsciiCompareNoCase(entry.name.c_str(), name) == 0)
            return &entry;
    return nullptr;
}

void CEmail::SetMeta(const char* name, const char* value)
{
    if (!name || !*name)
        return;
    std::optional<std::string> stored;
    if (value)
        stored = value;
    if (MetaValue* entry = FindMeta(name))
        entry->value = std::move(stored);
    else
        meta_.push_back(MetaValue{name, std::move(stored)});
    SetModified(1);
}

const char* CEmail::GetMeta(const char* name) const
{
    MetaValue* entry = const_cast<CEmail*>(this)->FindMeta(name);
    return entry && entry->value ? entry->value->c_str() : nullptr;
}

void CEmail::LoadRecipientRoutes()
{
    if (routes_)
        return;
    routes_ = std::make_unique<std::vector<std::string>>();
    const char* text = GetMeta("rcptroutes");
    while (text && *text) {
        const char* comma = std::strchr(text, ',');
        const size_t length = comma ? static_cast<size_t>(comma - text) : std::strlen(text);
        if (length)
            routes_->emplace_back(text, length);
        text = comma ? comma + 1 : nullptr;
    }
}

void CEmail::AddRecipientRoute(const char* recipient, const char* host, int32_t port)
{
    LoadRecipientRoutes();
    routes_->push_back(std::string(recipient ? recipient : "") + ":" + (host ? host : "") + ":" +
                       std::to_string(port));
}

void CEmail::SaveRecipientRoutes()
{
    LoadRecipientRoutes();
    std::string joined;
    for (const std::string& route : *routes_) {
        if (!joined.empty())
            joined += ',';
        joined += route;
    }
    SetMeta("rcptroutes", joined.c_str());
}

bool CEmail::GetRecipientRoute(const char* recipient, CStr& host, int32_t* port)
{
    LoadRecipientRoutes();
    if (!recipient)
        return false;
    bool found = false;
    for (const std::string& route : *routes_) {
        const size_t colon = route.find(':');
        if (colon == std::string::npos || AsciiCompareNoCase(route.substr(0, colon).c_str(), recipient) != 0)
            continue;
        const size_t next = route.find(':', colon + 1);
        const std::string name = route.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
        if (name.empty())
            continue;
        host.Set(static_cast<int32_t>(name.size()), name.data());
        if (port)
            *port = next == std::string::npos ? 25 : std::atoi(route.c_str() + next + 1);
        found = true;
    }
    return found;
}
