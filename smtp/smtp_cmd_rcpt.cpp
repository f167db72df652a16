#include "smtp/smtp_cmd_rcpt.h"

#include "core/logs/log.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/text_or_empty.h"
#include "message/email_address.h"
#include "message/private_address.h"
#include "smtp/smtp_command_line.h"
#include "smtp/smtp_country_code.h"
#include "smtp/smtp_server.h"
#include "smtp/smtp_reply.h"
#include "smtp/smtp_session.h"
#include "smtp/address_probe_guard.h"
#include "smtp/sender_check_list.h"
#include "smtp/sender_check_session.h"
#include "smtp/smtp_auth_exchange.h"
#include "smtp/smtp_transaction.h"
#include "smtp/smtp_states.h"
#include "smtp/spf_result.h"

#include <cstring>

namespace {

// The probe guard's delay mode lets the command run now.
bool ProbeGuardAllows(CSMTPSession& session)
{
    return session.ProbeGuard().Allows(session.Server().recipients.probeGuard,
                                       IsPrivateIPAddress(session.ClientAddress()), session.Now());
}

// A command the probe guard holds: it runs again on the next pass with its
// line, which stays in the input.
SMTPOutcome HoldCommand(CSMTPSession& session)
{
    // The state of the command's own id runs it again on the next pass,
    // without waiting for input.
    session.Input().Listen(false);
    return SMTPOutcome::Stay;
}

// The SPF check of this MAIL answered Pass.
bool SPFPassed(CSMTPSession& session)
{
    for (const auto& check : session.SenderChecks().Checks()) {
        if (check->kind == kSenderCheckSPF && (check->phases & kCheckPhaseMail) && check->resultText.data &&
            std::strcmp(check->resultText.data, SPFResultName(kSPFPass)) == 0)
            return true;
    }
    return false;
}

// The log line of a recipient RCPT was refused.
void LogRefusedRecipient(CSMTPServer& server, const RecipientRequest& request, const RelayVerdict& verdict)
{
    CLog* log = server.GetLog();
    if (!log)
        return;
    CStr who;
    if (request.sender)
        who.Format("Sender %s", request.sender);
    else
        who.AppendSz("Unspecified sender");
    const char* recipient = request.recipient;
    const char* reason = TextOrEmpty(verdict.reason.data);
    // At Debug with the hint (and, for a client that must authenticate,
    // its address); else at Full.
    if (log->Passes(kLogWarning, kLogDebug)) {
        if (verdict.authRequired)
            log->Printf(kLogWarning, kLogDebug, "%s [%s] tried to send an email to recipient %s: %s (%s)", who.data,
                        request.clientAddress, recipient, reason, TextOrEmpty(verdict.hint.data));
        else
            log->Printf(kLogWarning, kLogDebug, "%s tried to send an email to recipient %s, disallowed: %s (%s)",
                        who.data, recipient, reason, TextOrEmpty(verdict.hint.data));
    } else if (verdict.authRequired) {
        log->Printf(kLogWarning, kLogFull, "%s tried to send an email to recipient %s: %s", who.data, recipient, reason);
    } else {
        log->Printf(kLogWarning, kLogFull, "%s tried to send an email to recipient %s, disallowed: %s", who.data,
                    recipient, reason);
    }
}

// Checks the recipient address (the path as received) for message (null
// before MAIL) by the server's recipient policy and answers it; with
// record, an accepted recipient new to the message joins its envelope and
// direction. A refused one counts against the probe guard's close modes.
SMTPOutcome CheckRecipient(CSMTPSession& session, CEmail* message, const SMTPCommandEntry& command,
                           const CMailAddress& path, bool record)
{
    CSMTPServer& server = session.Server();
    CSMTPTransaction& transaction = session.Transaction();
    std::string address = path.Received();
    // The postmaster is reached without a domain too (RFC 5321): the
    // primary domain's.
    const bool postmaster = AsciiCompareNoCase(address.c_str(), "postmaster") == 0;
    if (!address.empty() && (server.settings.addressAutoComplete || postmaster) && !path.HasDomain())
        address += "@" + server.settings.primaryDomain;
    CEmailAddress parsed;
    parsed.Parse(address.c_str(), nullptr);
    if (address.empty() || !parsed.IsValid(false) || !parsed.GetAddress()) {
        session.Refuse(SMTPFailure::InvalidAddress);
        return SMTPOutcome::Answered;
    }
    const std::string recipient = parsed.GetAddress();

    CStr checkIP;
    session.CheckSession().GetCheckIP(checkIP);
    const std::string code =
        AsciiLowerCopy(server.ipLocation ? ClientCountryCode(server.ipLocation, TextOrEmpty(checkIP.data)) : "UU");
    session.CountryCode() = code;
    if (message && record)
        message->SetMeta("ipcode", code.c_str());

    const CEmailAddress* sender = message ? message->envelope.GetSender() : nullptr;
    const char* client = session.ClientAddress();
    RecipientRequest request;
    request.recipient = recipient.c_str();
    request.clientAddress = client;
    request.hasMessage = message != nullptr;
    request.sender = sender && !transaction.nullSender ? sender->GetAddress(false) : nullptr;
    request.unwrappedSender = sender && !transaction.nullSender ? sender->GetAddress(true) : nullptr;
    request.authenticated = session.Auth().authenticated != 0;
    request.explicitConnection = session.IsExplicitClient();
    request.sendRestricted = server.SendRestrictionActive();
    request.senderAllowed = transaction.senderAllowed;
    request.spfPass = message && SPFPassed(session);
    request.verify = !record;
    request.countryCode = session.CountryCode().c_str();
    RelayVerdict verdict;
    int32_t direction = 0;
    const int accepted = server.recipients.Decide(request, server.localDomains,
                                                   server.settings.primaryDomain.c_str(), verdict, &direction);
    if (message && record && verdict.trust)
        message->SetMeta("trust", verdict.trust);

    if (accepted) {
        CStr reply;
        reply.Format(command.reply, recipient.c_str());
        session.Reply(reply.data);
        if (message && record && message->envelope.FindRecipient(recipient.c_str()) < 0) {
            message->AddDirection(direction);
            message->envelope.AddRecipient(recipient.c_str());
            transaction.recipients.push_back(recipient);
        }
        return SMTPOutcome::Answered;
    }
    if (verdict.authRequired)
        session.Refuse(SMTPFailure::AuthenticationRequired);
    else
        session.Reply(TextOrEmpty(verdict.reply.data));
    if (record)
        LogRefusedRecipient(server, request, verdict);
    // A temporary refusal (greylisting) says nothing of the address: only
    // permanent ones count as probes.
    const bool permanent =
        verdict.authRequired || SMTPReplyClassOf(ParseSMTPReplyLine(TextOrEmpty(verdict.reply.data)).code) ==
                                    kSMTPReplyPermanent;
    if (!permanent)
        return SMTPOutcome::Answered;
    const CAddressProbeGuard::Outcome outcome =
        session.ProbeGuard().Refused(server.recipients.probeGuard, IsPrivateIPAddress(client));
    if (outcome == CAddressProbeGuard::kKeepOpen)
        return SMTPOutcome::Answered;
    CStr what;
    what.Format("too many (%ld) invalid recipient probes", static_cast<long>(session.ProbeGuard().Count()));
    session.ClosedAtLimit(outcome == CAddressProbeGuard::kCloseAndBlock ? CSMTPServerSettings::kLimitBlock
                                                                : CSMTPServerSettings::kLimitClose,
                  1, 1, what.data);
    return SMTPOutcome::Close;
}

}  // namespace

SMTPOutcome SMTPCmdRcpt(CSMTPSession& session, const SMTPCommandLine& line, SMTPLineResult result)
{
    const SMTPCommandEntry& command = *line.command;
    if (!ProbeGuardAllows(session))
        return HoldCommand(session);
    CEmail* message = session.Transaction().message.get();
    if (!message)
        return SMTPOutcome::Error;
    if (result == kSMTPLineNoPath) {
        session.Input().MarkUnknown(line.text);
        return SMTPOutcome::Unknown;
    }
    session.LogCommand(line);
    const CRecipientPolicy& policy = session.Server().recipients;
    if (policy.maxRecipientsAction != kRecipientLimitNone && message->envelope.GetRecipientCount() >= policy.maxRecipients) {
        // A temporary refusal: the client sends these recipients later.
        if (policy.maxRecipientsAction == kRecipientLimitRefuse) {
            session.Refuse(SMTPFailure::TooManyRecipients);
            return SMTPOutcome::Answered;
        }
        session.ResetSession();
        session.Refuse(SMTPFailure::TooManyRecipients);
        return policy.maxRecipientsAction == kRecipientLimitClose ? SMTPOutcome::Close : SMTPOutcome::Answered;
    }
    return CheckRecipient(session, message, command, line.path, true);
}

SMTPOutcome SMTPCmdVrfy(CSMTPSession& session, const SMTPCommandLine& line, SMTPLineResult)
{
    if (!ProbeGuardAllows(session))
        return HoldCommand(session);
    session.LogCommand(line);
    return CheckRecipient(session, session.Transaction().message.get(), *line.command, line.path, false);
}

