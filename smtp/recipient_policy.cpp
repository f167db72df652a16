/*
 * Decides on a recipient in stages: the disallowed list, then the direction worked out from the
 * domains of sender and recipient, then the checks of that direction. The first refusal fills the
 * verdict and ends the decision. Attach belongs before Configure, because Configure passes the
 * stored log on to the greylist gate, which hands it to the greylist it sets up.
 */
#include "smtp/recipient_policy.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "foundation/text/text_or_empty.h"
#include "message/mail_address.h"
#include "message/local_domains.h"
#include "smtp/address_patterns.h"
#include "smtp/smtp_counters.h"
#include "smtp/smtp_failure.h"

#include <cstring>

namespace {

// The domain of an address text, or null without one.
const char* DomainOfAddress(const char* address)
{
    const size_t at = address ? AddressAt(address) : std::string_view::npos;
    return at == std::string_view::npos ? nullptr : address + at + 1;
}

}  // namespace

// Hands the same log and counters to the three rule objects, so that a refusal is recorded alike
// whichever of them makes it.
void CRecipientPolicy::Attach(CLog* target, CSMTPCounterSink* sink, const CLocalAddressTable* table)
{
    log = target;
    counters = sink;
    relay.log = validity.log = greylist.log = target;
    relay.counters = validity.counters = greylist.counters = sink;
    validity.table = table;
}

void CRecipientPolicy::Configure(CConfig& config, CXMLElement* root, bool spamSection)
{
    config.GetBool(root, ConfigKey("smtpserver:relayipinternal"), &relay.relayIPInternal);
    config.GetBool(root, ConfigKey("smtpserver:relayipdomainsend"), &relay.relayIPDomainSend);
    config.GetBool(root, ConfigKey("smtpserver:relayiprelay"), &relay.relayIPRelay);
    config.GetBool(root, ConfigKey("smtpserver:authinternal"), &relay.authInternal);
    config.GetBool(root, ConfigKey("smtpserver:authdomainsend"), &relay.authDomainSend);
    config.GetBool(root, ConfigKey("smtpserver:authrelay"), &relay.authRelay);
    config.GetBool(root, ConfigKey("smtpserver:domainrestrictsend"), &relay.domainRestrictSend);
    config.GetBool(root, ConfigKey("smtpserver:userrestrictrecipient"), &validity.userRestrictRecipient);

    CStr refused;
    config.GetString(root, ConfigKey("smtpserver:disallowedrecipients"), refused);
    disallowedRecipients = AddressPatternsOf(refused.data);

    config.GetInt(root, ConfigKey("smtpserver:maxrecipients"), &maxRecipients);
    config.GetChoice(root, ConfigKey("smtpserver:maxrecipientsaction"), &maxRecipientsAction);
    // Goes back to the defaults first, so that no value of the former configuration stays in the
    // guard.
    probeGuard = AddressProbeSettings();
    config.GetChoice(root, ConfigKey("smtpserver:addressprobeguard"), &probeGuard.mode);
    if (probeGuard.mode == kProbeGuardOff) {
        // An older file stores the guard as a switch.
        int32_t on = 0;
        config.GetBool(root, ConfigKey("smtpserver:addressprobeguard"), &on);
        probeGuard.mode = on ? kProbeGuardDelay : kProbeGuardOff;
    }
    config.GetInt(root, ConfigKey("smtpserver:addressprobeguarddelay"), &probeGuard.delaySeconds);
    config.GetInt(root, ConfigKey("smtpserver:addressprobeguardaddresses"), &probeGuard.addresses);

    // Without the spam section the gate's other settings keep their old values; deleting the
    // greylist is enough, since the gate passes every recipient when it has none.
    if (spamSection)
        greylist.Configure(config, root, log);
    else
        greylist.greylist.reset();
}

// The matching pattern is named in the log and in the verdict's reason, while the reply is
// formatted with the recipient's address alone.
int CRecipientPolicy::CheckDisallowed(const char* recipient, RelayVerdict& verdict)
{
    const int32_t match = FindAddressPattern(disallowedRecipients.get(), recipient);
    if (match < 0)
        return 1;
    if (counters)
        counters->Count(kEmailRecvBlockRecip);
    if (log)
        log->Printf(kLogMessage, kLogFull, "Recipient <%s> blocked by disallowed recipient '%s'", recipient,
                    TextOrEmpty(disallowedRecipients->GetItem(match)));
    FormatSMTPFailure(verdict.reply, SMTPFailure::InvalidRecipient, {recipient});
    verdict.reason.Format("Recipient blocked by disallowed recipient '%s'",
                          TextOrEmpty(disallowedRecipients->GetItem(match)));
    return 0;
}

int CRecipientPolicy::Decide(const RecipientRequest& request, const CLocalDomains& domains,
                             const char* primaryDomain, RelayVerdict& verdict, int32_t* direction)
{
    *direction = 0;
    const char* recipient = TextOrEmpty(request.recipient);
    // Comes before the direction is worked out, so this list applies to local and remote
    // recipients alike and a refusal leaves *direction at 0.
    if (!CheckDisallowed(recipient, verdict))
        return 0;

    // Without a message the server's own domain stands for the sender's; the
    // null sender is nobody's local address.
    const char* senderDomain = request.hasMessage ? DomainOfAddress(request.sender) : primaryDomain;
    // The null sender has no domain and so is not local: its mail is inbound to a local recipient
    // and relayed to any other. An empty primaryDomain does not count as local either.
    const bool localSender = senderDomain && *senderDomain && domains.Contains(senderDomain);
    const char* recipientDomain = DomainOfAddress(recipient);
    const bool localRecipient = recipientDomain && domains.Contains(recipientDomain);
    *direction = localSender ? (localRecipient ? kDirCodeInternal : kDirCodeOutbound)
                             : (localRecipient ? kDirCodeInbound : kDirCodeRelayed);

    RelayRequest relayRequest;
    relayRequest.clientAddress = TextOrEmpty(request.clientAddress);
    relayRequest.recipient = recipient;
    relayRequest.authenticated = request.authenticated;
    relayRequest.sendRestricted = request.sendRestricted;
    switch (*direction) {
    case kDirCodeInternal:
        // The relay rules come first, so a client they refuse is not told whether the address
        // exists.
        if (!relay.CheckInternal(relayRequest, verdict))
            return 0;
        return validity.Check(recipient, verdict);
    // For both remote directions the relay rules have the last word: the recipient is not one of
    // this server's addresses, so neither the validity check nor greylisting applies.
    case kDirCodeOutbound:
        return relay.CheckOutbound(relayRequest, verdict);
    case kDirCodeRelayed:
        return relay.CheckRelay(relayRequest, verdict);
    // Only inbound mail gets here, and it goes on after the switch.
    default:
        break;
    }
    // Checked before greylisting, so that an unknown address is refused outright instead of being
    // deferred, and leaves no triplet in the greylist.
    if (!validity.Check(recipient, verdict))
        return 0;
    GreylistRequest grey;
    grey.clientAddress = relayRequest.clientAddress;
    // Prefers the unwrapped form, because BATV and SRS put changing tags into the address, which
    // would make one sender look like many to the greylist.
    grey.sender = request.unwrappedSender ? request.unwrappedSender : request.sender;
    grey.recipient = recipient;
    grey.explicitConnection = request.explicitConnection;
    grey.authenticated = request.authenticated;
    // The relay filter is asked only when the client's address is known; an unknown client counts
    // as not admitted.
    grey.relayAllowed = *grey.clientAddress && relay.IsRelayAllowed(grey.clientAddress, nullptr, nullptr, false);
    grey.senderAllowed = request.senderAllowed;
    grey.spfPass = request.spfPass;
    grey.verify = request.verify;
    grey.countryCode = TextOrEmpty(request.countryCode);
    return greylist.Check(grey, verdict);
}
