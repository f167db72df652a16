/*
 * Carries out the sender checks for a session. BuildChecks fits the list to the settings, the
 * start methods decide whether a check runs at all, and the poll methods turn finished lookups
 * into a result, an action, a text and, on rejection, a reply. Only a check left active and
 * pending by its start method is polled by the list, and a poll that is still waiting changes
 * nothing in the check. The address under test can come from the message's trace fields instead of
 * the connection, which moves the block-list checks to the data phase.
 */
#include "smtp/sender_check_session.h"

#include "core/logs/log.h"
#include "message/email.h"
#include "message/private_address.h"
#include "net/dnsbl_result.h"
#include "net/dnsbl_zone.h"
#include "smtp/sender_check.h"
#include "smtp/sender_check_list.h"
#include "smtp/sender_check_settings.h"
#include "smtp/smtp_failure.h"
#include "smtp/spf_check.h"
#include "smtp/spf_result.h"

#include <cstring>
#include <string>

namespace {

// The domain of an address text ("" without one).
const char* DomainOf(const char* address)
{
    const std::string_view domain = AddressDomainText(address ? address : "");
    return domain.empty() ? "" : domain.data();
}

// The domain of the envelope sender ("" without one).
const char* DomainOf(const CMailAddress& sender)
{
    return sender.HasDomain() ? sender.Domain().data() : "";
}

// Stands in for null where a text goes to a %s or into a reply.
const char* Text(const char* text)
{
    return text ? text : "";
}

// The check of kind with phases made to exist, active, in list.
void Keep(CSenderCheckList& list, CSenderCheck* check, int kind, int phases, CSPFLookup& lookup)
{
    // An existing check is reused and only moved to the new phases, so its result and texts stay;
    // a missing one is appended and thus runs last.
    CSenderCheck& kept = check ? *check : list.Add(kind, phases, lookup);
    kept.phases = phases;
    kept.active = true;
}

// What PollSPF copies into the check: text for the log and the message, action for the meta
// values, result for the verdict of the list.
struct SPFVerdict {
    const char* text;
    const char* action;
    int result;
};

// What an SPF fail or soft fail does under the configured action.
SPFVerdict FailVerdict(int configured, bool soft)
{
    // Block and reject differ in who acts. Block lets the SMTP session go on and passes "block"
    // along with the message, while reject refuses in the session itself and so needs no action.
    switch (configured) {
    case kSPFActionBlock:
        return {soft ? "Soft Fail, blocked" : "Failed, blocked", "block", kCheckAccepted};
    case kSPFActionReject:
        return {soft ? "Soft Fail, rejected" : "Failed, rejected", "none", kCheckRejected};
    default:
        return {soft ? "Soft Fail, accepted" : "Failed, ignored", "none", kCheckAccepted};
    }
}

// What a temporary DNS failure does: where a fail is rejected, the sender
// is deferred (asked to try again later), never refused; otherwise accepted.
SPFVerdict TempErrorVerdict(int configured)
{
    // kCheckRejected also stands for a deferral here; PollSPF tells the two apart by the SPF
    // result and picks another reply.
    if (configured == kSPFActionReject)
        return {"TempError, deferred", "none", kCheckRejected};
    return {"TempError, accepted", "none", kCheckAccepted};
}

}  // namespace

void CSenderCheckSession::BuildChecks(CSenderCheckList& list)
{
    const CSenderCheckSettings& settings = CheckSettings();
    // Dereferenced even when SPF is off, because adding any kind of check takes the reference;
    // spfLookup must therefore be set in all settings.
    CSPFLookup& lookup = *settings.spfLookup;
    // An address taken from the message's headers is known only when the data are there, so the
    // block-list checks have to wait for that phase.
    const int phase = settings.UsesHeaderIP(ClientIP()) ? kCheckPhaseData : kCheckPhaseMail;
    for (int kind : {kSenderCheckDNSL, kSenderCheckRHSL}) {
        // Remove deletes one check per call, hence the loop until it finds none.
        const bool wanted = kind == kSenderCheckDNSL ? settings.dnsl != nullptr : settings.rhsl != nullptr;
        if (wanted)
            Keep(list, list.Find(kind, -1), kind, phase, lookup);
        else
            while (list.Remove(kind, -1)) {
            }
    }
    // The envelope check has phases 1, or 3 when the address comes from the headers. Both are
    // tried, as the list may have been built under the other condition. Phases 2 alone marks the
    // From check, which must not be taken for it.
    CSenderCheck* envelope = list.Find(kSenderCheckSPF, kCheckPhaseMail);
    if (!envelope)
        envelope = list.Find(kSenderCheckSPF, kCheckPhaseMail | kCheckPhaseData);
    if (!settings.spfEnable) {
        while (list.Remove(kSenderCheckSPF, -1)) {
        }
        return;
    }
    // The mail bit is always added, giving 1 or 3, so this check stays distinct from the From
    // check with phases 2.
    Keep(list, envelope, kSenderCheckSPF, phase | kCheckPhaseMail, lookup);
    if (settings.spfMimeFrom)
        Keep(list, list.Find(kSenderCheckSPF, kCheckPhaseData), kSenderCheckSPF, kCheckPhaseData, lookup);
    else
        list.Remove(kSenderCheckSPF, kCheckPhaseData);
}

void CSenderCheckSession::StartSPF(CSenderCheck& check, int phase)
{
    const CSenderCheckSettings& settings = CheckSettings();
    CLog* log = CheckLog();
    CStr ip;
    GetCheckIP(ip);
    // The outcome of every skip below: accepted and inactive, so the list neither polls the check
    // nor writes it into the message. It becomes active only when all its input is set.
    check.result = kCheckAccepted;
    check.active = false;
    // Both skip lists answer with an index, so 0 is a match and only a negative value means none.
    // The length is tested first, so the later tests get a filled address.
    if (ip.length == 0 || IsPrivateIPAddress(ip.data) || (settings.spfSkipIPs && settings.spfSkipIPs->Find(ip.data) >= 0))
        return;
    const char* sender = EnvelopeSender().Address().c_str();
    if (settings.spfSkipAddresses) {
        int32_t match = settings.spfSkipAddresses->FindMatchSz(sender);
        if (match >= 0) {
            if (log)
                log->Printf(kLogMessage, kLogDebug, "Not SPF checking sender %s: '%s' excluded from spf checks", sender,
                            Text(settings.spfSkipAddresses->GetItem(match)));
            return;
        }
    }
    if (IsAuthenticated()) {
        if (log)
            log->Printf(kLogMessage, kLogDebug, "Not SPF checking IP %s: client has authenticated", ip.data);
        return;
    }
    if (IsRelayIP(ip.data)) {
        if (log)
            log->Printf(kLogMessage, kLogDebug, "Not SPF checking IP %s: client IP is allowed to relay", ip.data);
        return;
    }
    CSPFCheck& spf = *check.spf;
    // These calls append, so they rely on the SPF check having been cleared;
    // CSenderCheckList::Start does this through Reset just before.
    spf.ip.AppendRaw(ip.length, ip.data);
    spf.log = settings.spfLog;
    CEmail* message = CheckMessage();
    const char* what = "sender";
    // A check with phases 3 uses the envelope sender in the data phase too. Only phases 2 reaches
    // the From branch, which needs a message.
    if ((check.phases & kCheckPhaseMail) || phase == kCheckPhaseMail) {
        spf.sender.AppendSz(sender);
        spf.helo.AppendSz(HeloName());
        check.label.Set(0, nullptr);
        check.label.AppendSz("SMTP Sender");
    } else if (message) {
        spf.sender.AppendSz(message->fromField.GetAddress());
        // The HELO name kept with the message goes first; the session's is used when that is null
        // or empty.
        spf.helo.AppendSz(message->envelope.GetHelo() && *message->envelope.GetHelo() ? message->envelope.GetHelo() : HeloName());
        check.label.Set(0, nullptr);
        check.label.AppendSz("MIME From");
        what = "From";
    } else {
        // The list treats an error as neither pending nor rejected, so it does not hold up the
        // session.
        check.result = kCheckError;
        return;
    }
    // Nothing has been evaluated yet: the first call of spf.Check comes with the first poll.
    check.active = true;
    check.result = kCheckPending;
    LogCheck(kCheckPending, CheckKindName(check.kind), what, Text(spf.sender.data));
}

void CSenderCheckSession::PollSPF(CSenderCheck& check, CStr& reply)
{
    CSPFCheck& spf = *check.spf;
    int spfResult = kSPFNone;
    const int code = spf.Check(&spfResult);
    // The result stays pending, so the list polls again in its next run.
    if (code == kSPFWaiting)
        return;
    SPFVerdict verdict = {"Unknown", "none", kCheckAccepted};
    // The order matters. A permanent error is recognised whatever code came back, while the other
    // results count only with kSPFFinished; any other code reads "Norecord". A finished check with
    // a result not named here keeps "Unknown".
    if (spfResult == kSPFPermError)
        verdict = {"PermError", "none", kCheckAccepted};
    else if (code != kSPFFinished)
        verdict = {"Norecord", "none", kCheckAccepted};
    else if (spfResult == kSPFPass)
        verdict = {"Pass", "none", kCheckAccepted};
    else if (spfResult == kSPFFail)
        verdict = FailVerdict(CheckSettings().spfFailAction, false);
    else if (spfResult == kSPFSoftFail)
        verdict = FailVerdict(CheckSettings().spfSoftFailAction, true);
    else if (spfResult == kSPFNeutral)
        verdict = {"Neutral", "none", kCheckAccepted};
    else if (spfResult == kSPFTempError)
        verdict = TempErrorVerdict(CheckSettings().spfFailAction);
    check.result = verdict.result;
    check.action.Set(0, nullptr);
    check.action.AppendSz(verdict.action);
    check.resultText.Set(0, nullptr);
    check.resultText.AppendSz(verdict.text);
    CLog* log = CheckLog();
    const char* sender = Text(spf.sender.data);
    if (check.result != kCheckRejected) {
        if (log)
            log->Printf(kLogMessage, kLogDebug, "SPF %s check accepted sender '%s': %s", Text(check.label.data), sender,
                        verdict.text);
        return;
    }
    // A deferral returns before CountBlocked, so it is not counted as a blocked sender.
    if (spfResult == kSPFTempError) {
        if (log)
            log->Printf(kLogMessage, kLogDebug, "SPF %s check deferred sender '%s': [%s]: %s", Text(check.label.data),
                        sender, Text(spf.ip.data), verdict.text);
        FormatSMTPFailure(reply, SMTPFailure::SPFTempError, {Text(check.label.data), Text(spf.ip.data)});
        return;
    }
    CountBlocked(kCheckBlockedSender);
    const bool explained = spf.explanation.length > 0;
    if (log)
        log->Printf(kLogMessage, kLogDebug, "SPF %s check rejected sender '%s': [%s]: %s%s%s", Text(check.label.data),
                    sender, Text(spf.ip.data), verdict.text, explained ? ", " : "", explained ? spf.explanation.data : "");
    if (explained)
        FormatSMTPFailure(reply, SMTPFailure::SPFFailedExplained,
                          {Text(check.label.data), Text(spf.ip.data), DomainOf(sender), spf.explanation.data});
    else
        FormatSMTPFailure(reply, SMTPFailure::SPFFailed, {Text(check.label.data), Text(spf.ip.data)});
}

void CSenderCheckSession::StartListCheck(CSenderCheck& check)
{
    const CSenderCheckSettings& settings = CheckSettings();
    CLog* log = CheckLog();
    const char* kindName = CheckKindName(check.kind);
    const bool rhsl = check.kind == kSenderCheckRHSL;
    CStr ip;
    GetCheckIP(ip);
    const char* value = rhsl ? DomainOf(EnvelopeSender()) : Text(ip.data);
    // The first condition that holds decides. The branches without statements keep this accepted,
    // inactive state, and only the last branch lets the check run.
    check.active = false;
    check.result = kCheckAccepted;
    if (ip.length > 0 && IsPrivateIPAddress(ip.data)) {
        if (log)
            log->Printf(kLogMessage, kLogDebug, "Not checking %s as client %s is a LAN IP address", kindName, ip.data);
    } else if (ip.length > 0 && IsRelayIP(ip.data)) {
        if (log)
            log->Printf(kLogMessage, kLogFull, "Not checking %s as client %s as is allowed to relay", kindName, ip.data);
    } else if (IsExplicitlyAllowed()) {
        if (log)
            log->Printf(kLogMessage, kLogFull, "Not checking %s as client %s is on the AllowedIP list", kindName,
                        Text(ip.data));
    } else if (IsSenderAllowed() || IsAuthenticated()) {
    } else if (rhsl && settings.wellKnownDomains.Contains(static_cast<int>(std::strlen(value)), value)) {
    } else if (!rhsl && ip.length == 0) {
        // DNSL has nothing to look up without an address, whereas RHSL gets past this branch and
        // runs on the sender's domain alone.
        check.result = kCheckError;
    } else {
        check.active = true;
        check.result = kCheckPending;
    }
    LogCheck(check.result, kindName, rhsl ? "sender" : "IP", value);
}

void CSenderCheckSession::PollListCheck(CSenderCheck& check, CStr& reply)
{
    const CSenderCheckSettings& settings = CheckSettings();
    const bool rhsl = check.kind == kSenderCheckRHSL;
    CDNSBlockList* list = rhsl ? settings.rhsl.get() : settings.dnsl.get();
    // The settings are read anew at each poll, so the list may be gone since the check was
    // started; the check then ends as accepted.
    if (!list) {
        check.result = kCheckAccepted;
        return;
    }
    CStr ip;
    GetCheckIP(ip);
    const char* what = rhsl ? "sender domain" : "IP";
    const char* value = rhsl ? DomainOf(EnvelopeSender()) : Text(ip.data);
    CDNSBlockZone* zone = nullptr;
    const int rc = rhsl ? list->LookupName(value, &zone, 80, 0)
                        : list->LookupIP(SessionClock(), check.startTime, EnvelopeSender().Address().c_str(), value, &zone, 25, 0);
    // Only a listing goes on below, where zone is dereferenced; every other answer returns here,
    // and waiting leaves the check pending.
    switch (rc) {
    case kBlockWaiting:
        return;
    case kBlockNotListed:
        check.result = kCheckAccepted;
        return;
    case kBlockTimeout:
        check.result = kCheckTimedOut;
        return;
    case kBlockListed:
        break;
    default:
        check.result = kCheckError;
        return;
    }
    // Indexed by the zone's action, of which only 1 to 3 are looked up: 2 gives "mark". These
    // leave the result accepted, and the action travels with the message.
    static const char* const actions[] = {"none", "weight", "mark", "block"};
    const std::string& zoneText = zone->ReportName();
    check.resultText.Set(static_cast<int32_t>(zoneText.size()), zoneText.data());
    check.action.Set(0, nullptr);
    check.result = kCheckAccepted;
    CLog* log = CheckLog();
    const char* kindName = CheckKindName(check.kind);
    const std::string zonePart = zoneText.empty() ? "" : " (" + zoneText + ")";
    if (zone->action >= 1 && zone->action <= 3) {
        check.action.AppendSz(actions[zone->action]);
        if (zone->action == 3 && rhsl)
            CountBlocked(kCheckBlockedSender);
    } else if (zone->action == 4) {
        check.action.AppendSz("none");
        if (log)
            log->Printf(kLogMessage, kLogDebug, "%s rejected %s '%s'%s", kindName, what, value, zonePart.c_str());
        // " using " and the zone's name are left out together when the zone has no report name.
        FormatSMTPFailure(reply, SMTPFailure::BlockListed,
                          {what, value, zoneText.empty() ? "" : " using ", zoneText});
        CountBlocked(rhsl ? kCheckBlockedSender : kCheckBlockedIP);
        check.result = kCheckRejected;
    } else if (zone->action == 5) {
        // Ends the list's run at once with kCheckAllowed; WriteResults files a DNSL check with
        // this action under "DNSWL".
        check.action.AppendSz("allow");
        if (log)
            log->Printf(kLogMessage, kLogDebug, "%s whitelisted %s '%s'%s", kindName, what, value, zonePart.c_str());
        check.result = kCheckAllowed;
    } else {
        // An action outside 1 to 5 refuses nothing, but the zone's name set above is still written
        // into the message.
        check.action.AppendSz("none");
    }
}

void CSenderCheckSession::LogCheck(int result, const char* kindName, const char* what, const char* value)
{
    CLog* log = CheckLog();
    if (!log)
        return;
    const char* doing = " encounted unknown error checking ";
    switch (result) {
    case kCheckAccepted:
        doing = " accepted ";
        break;
    case kCheckPending:
        doing = " checking ";
        break;
    case kCheckRejected:
        doing = " rejected ";
        break;
    case kCheckError:
        doing = " encountered an error checking ";
        break;
    case kCheckTimedOut:
        doing = " timed out checking ";
        break;
    case kCheckAllowed:
        doing = " allowed ";
        break;
    default:
        break;
    }
    log->Printf(kLogMessage, kLogDebug, "%s%s%s %s", Text(kindName), doing, Text(what), Text(value));
}

void CSenderCheckSession::GetCheckIP(CStr& ip)
{
    ip.Set(0, nullptr);
    // ip stays empty when the header address is wanted and there is no message; StartSPF then
    // skips the check and a DNSL check ends in kCheckError.
    if (!CheckSettings().UsesHeaderIP(ClientIP())) {
        ip.AppendSz(ClientIP());
        return;
    }
    if (CEmail* message = CheckMessage())
        ip.AppendSz(message->traceFields.GetReceivedIP());
}
