/*
 * Decides whether a client may send to a recipient, with separate checks for internal, outbound
 * and relayed mail. Each check first lets an authenticated client through if its own switch allows
 * that, and otherwise turns to the client's address, which IsRelayAllowed looks up in the filter.
 * The result is 1 to accept, or 0 by way of Refuse, which counts the refusal. The verdict carries
 * the texts and the trust mark, and some of it may be filled in even when the answer is 1.
 */
#include "smtp/relay_rules.h"

#include "core/logs/log.h"
#include "foundation/text/text_or_empty.h"
#include "net/ip_match_list.h"
#include "smtp/smtp_counters.h"
#include "smtp/smtp_failure.h"

namespace {

constexpr char kReviewRelay[] = "If you wish to allow such operations review your SMTP Server/Relay settings";

}  // namespace

bool CRelayRules::IsRelayAllowed(const char* address, const char* verb, int* explicitMark, bool logIt)
{
    if (explicitMark)
        *explicitMark = 0;
    // A missing or empty address is allowed without asking the filter, and explicitMark stays 0.
    if (!address || !*address)
        return true;
    int named = 0;
    // Every condition must hold: without a filter or without allowed entries the answer is no, and
    // a disallowing entry outweighs an allowing one.
    const bool allowed = filter && filter->HasAllowedOnly() && filter->Check(address, &named) == 1 &&
                         filter->FindDisallowed(address) == nullptr;
    if (explicitMark)
        *explicitMark = allowed ? named : 0;
    // A null verb makes this a plain query that neither counts nor logs.
    if (!verb)
        return allowed;
    if (!allowed) {
        // Counted whether or not logIt is set; logIt governs only the log line.
        if (counters)
            counters->Count(kEmailRecvBlockIP);
        // The verb is also used as a stem: "send" gives "disallowed from sending".
        if (logIt && log)
            log->Printf(kLogWarning, kLogVerbose, "Client %s tried to %s email, and is disallowed from %sing", address,
                        verb, verb);
    } else if (logIt && log) {
        log->Printf(kLogMessage, kLogFull, "Client %s is explicitly allowed to %s", address, verb);
    }
    return allowed;
}

// Returns 0 so that a check can end with it directly. A client turned away for its address is
// counted here in addition to the count in IsRelayAllowed.
int CRelayRules::Refuse()
{
    if (counters)
        counters->Count(kEmailRecvBlockRelay);
    return 0;
}

int CRelayRules::CheckInternal(const RelayRequest& request, RelayVerdict& verdict)
{
    if (request.authenticated && authInternal)
        return 1;
    const char* address = TextOrEmpty(request.clientAddress);
    // With the switch on, an address that is not allowed is refused. With it off, the mail is
    // accepted and such an address only sets trust to "untrusted".
    if (relayIPInternal) {
        if (IsRelayAllowed(address, "send", nullptr, true))
            return 1;
        FormatSMTPFailure(verdict.reply, SMTPFailure::RelayRejected, {TextOrEmpty(request.recipient)});
        verdict.reason.Format("Users from the client IP %s must authenticate to send", address);
        verdict.authRequired = true;
        return Refuse();
    }
    if (!IsRelayAllowed(address, "send", nullptr, false))
        verdict.trust = "untrusted";
    return 1;
}

int CRelayRules::CheckOutbound(const RelayRequest& request, RelayVerdict& verdict)
{
    if (request.authenticated && authDomainSend)
        return 1;
    // With the switch off, the address is not looked up at all.
    if (!relayIPDomainSend)
        return 1;
    if (IsRelayAllowed(TextOrEmpty(request.clientAddress), "send", nullptr, true))
        return 1;
    FormatSMTPFailure(verdict.reply, SMTPFailure::RelayRejected, {TextOrEmpty(request.recipient)});
    verdict.reason.Set(0, "");
    verdict.reason.AppendSz("Users from the client IP must authenticate to send");
    verdict.authRequired = true;
    return Refuse();
}

int CRelayRules::CheckRelay(const RelayRequest& request, RelayVerdict& verdict)
{
    if (request.authenticated && authRelay)
        return 1;
    const char* address = TextOrEmpty(request.clientAddress);
    // Written before the decision, so an accepted request carries this reply too; callers must go
    // by the return value.
    FormatSMTPFailure(verdict.reply, SMTPFailure::RelayRejected, {TextOrEmpty(request.recipient)});
    int named = 0;
    // The address is looked up first, so its counting and logging happen even when relayIPRelay is
    // off. With that switch off, no address is enough to relay.
    if (IsRelayAllowed(address, "relay", &named, true) && relayIPRelay) {
        if (named)
            verdict.trust = "trusted";
        // When both restrictions apply, the domain one supplies the reason and hint.
        if (domainRestrictSend) {
            verdict.reason.Format("Relay/sending restricted to domain");
            verdict.hint.Format("If you wish to allow such operations review your SMTP Server/Relay/Domain Restrict "
                                "Send setting");
            return Refuse();
        }
        if (request.sendRestricted) {
            verdict.reason.Format("Relay/sending restricted to listed users");
            verdict.hint.Format("If you wish to allow such operations review your SMTP Server/Relay/User Restrict "
                                "Send setting");
            return Refuse();
        }
        return 1;
    }
    // Reached when the address is not allowed or relayIPRelay is off. Unlike the other two checks,
    // this one leaves authRequired untouched.
    verdict.reason.Format("IP %s not allowed to relay", address);
    verdict.hint.Format("%s ", kReviewRelay);
    return Refuse();
}
