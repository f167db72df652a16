// The session's RCPT and VRFY commands: the recipient limit, the address
// probe guard and the recipient's check by the server's recipient policy
// (recipient_policy.h), after which RCPT records an accepted recipient in
// the message.
#include "core/logs/log.h"
#include "foundation/text/text_or_empty.h"
#include "message/email_address.h"
#include "message/private_address.h"
#include "smtp/smtp_command_line.h"
#include "smtp/smtp_country_code.h"
#include "smtp/smtp_server.h"
#include "smtp/smtp_reply.h"
#include "smtp/smtp_server_connection.h"
#include "smtp/smtp_states.h"
#include "smtp/spf_result.h"

#include <algorithm>
#include <cctype>
#include <cstring>

// False means not yet rather than no: the caller returns HoldCommand and asks again on a later
// pass. Whether the client's address is private is passed along, as the guard takes it into
// account.
bool CSMTPServerConnection::ProbeGuardAllows()
{
    return probeGuard.Allows(server->recipients.probeGuard, IsPrivateIPAddress(ClientAddress()),
                             machine->clockSource());
}

SMTPOutcome CSMTPServerConnection::RcptCommand(const SMTPCommandLine& line, bool found)
{
    const SMTPCommandEntry& command = *line.command;
    // The guard comes before the logging and any reply, because a held command runs again from the
    // start and would otherwise be logged on each pass.
    if (!ProbeGuardAllows())
        return HoldCommand();
    CEmail* message = transaction.message.get();
    if (!message)
        return SMTPOutcome::Error;
    if (!found) {
        unknownLine.Set(static_cast<int32_t>(line.text.size()), line.text.c_str());
        return SMTPOutcome::Unknown;
    }
    LogTraffic(true, line.text.data(), static_cast<int32_t>(line.text.size()));
    const CRecipientPolicy& policy = server->recipients;
    // The count is tested before the recipient is looked at. With a limit of 100, the RCPT after
    // the hundredth recorded recipient is refused, even if it repeats an earlier one.
    if (policy.maxRecipientsAction != kRecipientLimitNone && message->GetRecipientCount() >= policy.maxRecipients) {
        // A temporary refusal: the client sends these recipients later.
        if (policy.maxRecipientsAction == kRecipientLimitRefuse) {
            // This action leaves the transaction alone, so the recipients accepted so far can
            // still get the message.
            Refuse(SMTPFailure::TooManyRecipients);
            return SMTPOutcome::Answered;
        }
        // The stricter actions give up the whole transaction, and one of them closes the
        // connection as well. The message pointer must not be used after the reset.
        ResetSession();
        Refuse(SMTPFailure::TooManyRecipients);
        return policy.maxRecipientsAction == kRecipientLimitClose ? SMTPOutcome::Close : SMTPOutcome::Answered;
    }
    return CheckRecipient(message, command, line.path, true);
}

// Works without a transaction, so the message may be null here. The last argument keeps the check
// from recording anything on it.
SMTPOutcome CSMTPServerConnection::VrfyCommand(const SMTPCommandLine& line)
{
    if (!ProbeGuardAllows())
        return HoldCommand();
    LogTraffic(true, line.text.data(), static_cast<int32_t>(line.text.size()));
    return CheckRecipient(transaction.message.get(), *line.command, line.path, false);
}

// For use before the command has been answered or its line taken; after either, the repeat would
// answer twice or find another line.
SMTPOutcome CSMTPServerConnection::HoldCommand()
{
    // The line stays in the receive buffer; the state of the command's own
    // id runs it again on the next pass, without waiting for input.
    SetReceiving(0);
    return SMTPOutcome::Stay;
}

// Looks at the SPF checks of the MAIL phase and compares their result text with the name for a
// pass. A check without a result text counts as not passed.
bool CSMTPServerConnection::SPFPassed()
{
    for (const auto& check : senderChecks.Checks()) {
        if (check->kind == kSenderCheckSPF && (check->phases & kCheckPhaseMail) && check->resultText.data &&
            std::strcmp(check->resultText.data, SPFResultName(kSPFPass)) == 0)
            return true;
    }
    return false;
}

// Shared by RCPT and VRFY, with record telling them apart. The address is completed and parsed,
// the facts of the session go into a request, the recipient policy decides, and refusals are
// counted against address probing.
SMTPOutcome CSMTPServerConnection::CheckRecipient(CEmail* message, const SMTPCommandEntry& command,
                                                  const CMailAddress& path, bool record)
{
    std::string address = path.Received();
    // An empty path is not completed, as that would give a bare "@" and domain; it is refused as
    // invalid below.
    if (!address.empty() && server->settings.addressAutoComplete && !path.HasDomain())
        address += "@" + server->settings.primaryDomain;
    CEmailAddress parsed;
    parsed.Parse(address.c_str(), nullptr);
    if (address.empty() || !parsed.IsValid(false) || !parsed.GetAddress()) {
        Refuse(SMTPFailure::InvalidAddress);
        return SMTPOutcome::Answered;
    }
    const std::string recipient = parsed.GetAddress();

    CStr checkIP;
    GetCheckIP(checkIP);
    // Without a location source the code is "UU", stored as "uu" after the lowering. It is thus
    // not empty, and ProcessData does not look it up again.
    std::string code = server->ipLocation ? ClientCountryCode(server->ipLocation, TextOrEmpty(checkIP.data)) : "UU";
    std::transform(code.begin(), code.end(), code.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    countryCode = code;
    if (message && record)
        message->SetMeta("ipcode", countryCode.c_str());

    const CEmailAddress* sender = message ? message->envelope.GetSender() : nullptr;
    const char* client = ClientAddress();
    RecipientRequest request;
    // The request holds plain pointers, so recipient and countryCode must stay unchanged until the
    // decision and the logging are done.
    request.recipient = recipient.c_str();
    request.clientAddress = client;
    request.hasMessage = message != nullptr;
    // The policy sees a null sender both for the null path and when there is no message.
    request.sender = sender && !transaction.nullSender ? sender->GetAddress(false) : nullptr;
    request.unwrappedSender = sender && !transaction.nullSender ? sender->GetAddress(true) : nullptr;
    request.authenticated = auth.authenticated != 0;
    request.explicitConnection = IsExplicitlyAllowed();
    request.sendRestricted = server->SendRestrictionActive();
    request.senderAllowed = transaction.senderAllowed;
    request.spfPass = message && SPFPassed();
    request.verify = !record;
    request.countryCode = countryCode.c_str();
    RelayVerdict verdict;
    int32_t direction = 0;
    const int accepted = server->recipients.Decide(request, server->localDomains,
                                                   server->settings.primaryDomain.c_str(), verdict, &direction);
    if (message && record && verdict.trust)
        message->SetMeta("trust", verdict.trust);

    if (accepted) {
        CStr reply;
        reply.Format(command.reply, recipient.c_str());
        Reply(reply.data);
        // A repeated recipient is answered as accepted again but recorded once, so the message is
        // not delivered to it twice.
        if (message && record && message->FindRecipient(recipient.c_str()) < 0) {
            message->AddDirection(direction);
            message->AddRecipient(recipient.c_str());
            transaction.recipients.push_back(recipient);
        }
        return SMTPOutcome::Answered;
    }
    // A missing login has its standard refusal; other refusals carry the policy's own reply text,
    // whose code is read again below.
    if (verdict.authRequired)
        Refuse(SMTPFailure::AuthenticationRequired);
    else
        Reply(TextOrEmpty(verdict.reply.data));
    if (record)
        LogRefusedRecipient(request, verdict);
    // A temporary refusal (greylisting) says nothing of the address: only
    // permanent ones count as probes.
    const bool permanent =
        verdict.authRequired || SMTPReplyClassOf(ParseSMTPReplyLine(TextOrEmpty(verdict.reply.data)).code) ==
                                    kSMTPReplyPermanent;
    // A 450 reply thus ends here, while a 550 goes on to be counted, as does a demand for
    // authentication.
    if (!permanent)
        return SMTPOutcome::Answered;
    const CAddressProbeGuard::Outcome outcome =
        probeGuard.Refused(server->recipients.probeGuard, IsPrivateIPAddress(client));
    if (outcome == CAddressProbeGuard::kKeepOpen)
        return SMTPOutcome::Answered;
    CStr what;
    what.Format("too many (%ld) invalid recipient probes", static_cast<long>(probeGuard.Count()));
    // The guard has already decided to close, so count and limit are both given as 1, which meets
    // the limit at once. The real count is in the text.
    ClosedAtLimit(outcome == CAddressProbeGuard::kCloseAndBlock ? CSMTPServerSettings::kLimitBlock
                                                                : CSMTPServerSettings::kLimitClose,
                  1, 1, what.data);
    return SMTPOutcome::Close;
}

// Uses the same request the policy decided on, so the log shows the addresses as the policy saw
// them.
void CSMTPServerConnection::LogRefusedRecipient(const RecipientRequest& request, const RelayVerdict& verdict)
{
    CLog* log = server->GetLog();
    if (!log)
        return;
    CStr who;
    // A null sender in the request covers the null path as well, hence the neutral wording.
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
