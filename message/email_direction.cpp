// The e-mail's direction bits: where its sender and recipients are.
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
    const char* user = metaValues.Get(kMetaAuthenticatedUser);
    const CEmailAddress* sender = envelope.GetSender();
    const char* domain = sender ? sender->GetDomain() : nullptr;
    if (!domain || !*domain) {
        CEmailAddress* from = fromField.Get();
        domain = from ? from->GetDomain() : nullptr;
    }
    const bool localSender = (user && *user) || (domain && *domain && localDomains->Contains(domain));
    // A client that may relay sends its own mail out: what it hands over
    // for a remote recipient leaves outbound, never as passing mail.
    const char* relayClient = metaValues.Get(kMetaRelayClient);
    const int32_t remote = relayClient && *relayClient ? kDirectionOutbound : kDirectionRelayed;
    const std::vector<std::string>& recipients = envelope.Recipients();
    int32_t bits = 0;
    if (localSender) {
        for (const std::string& recipient : recipients) {
            bits |= IsLocalRecipient(*localDomains, recipient.c_str()) ? kDirectionInternal : kDirectionOutbound;
            if (bits == (kDirectionInternal | kDirectionOutbound))
                break;
        }
    } else {
        if (recipients.empty())
            bits = kDirectionInbound;
        for (const std::string& recipient : recipients) {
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

