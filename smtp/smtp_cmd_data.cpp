#include "smtp/smtp_cmd_data.h"

#include "foundation/text/ascii_case.h"
#include "smtp/smtp_command_line.h"
#include "smtp/smtp_country_code.h"
#include "smtp/smtp_server.h"
#include "smtp/smtp_session.h"
#include "smtp/sender_check_list.h"
#include "smtp/sender_check_session.h"
#include "smtp/smtp_auth_exchange.h"
#include "smtp/smtp_message_data.h"
#include "smtp/smtp_transaction.h"
#include "smtp/smtp_states.h"

#include "mailcore/pipeline/email_processor.h"
#include "message/session_meta.h"
#include "storage/email_store.h"

#include "smtp/dkim_result.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Closes the data document and deletes its file.
void DiscardDataDocument(CSMTPSession& session)
{
    CSMTPTransaction& transaction = session.Transaction();
    session.MessageData().Discard(session.Server().recvStore,
                                  transaction.message ? transaction.message->GetName() : nullptr);
}

// The end of a failed reception: the message released, reply sent.
SMTPOutcome StopReception(CSMTPSession& session, SMTPFailure failure,
                          std::initializer_list<std::string_view> values = {})
{
    DiscardDataDocument(session);
    session.ReleaseMessage();
    session.Refuse(failure, values);
    return SMTPOutcome::Answered;
}

// A message past a limit: logged and answered 552 with what was passed.
SMTPOutcome RefuseOverLimit(CSMTPSession& session, const char* what, int64_t limit, const char* unit)
{
    session.Server().Log(kLogError, kLogVerbose, "Message size exceeded fixed maximum %s: %ld %s, rejected.", what,
                         static_cast<long>(limit), unit);
    return StopReception(session, SMTPFailure::TooLarge, {what, std::to_string(limit), unit});
}

// The message completed from its data document and its hand-off begun:
// its outcome, or the reception stopped with 452.
SMTPOutcome CompleteMessage(CSMTPSession& session)
{
    CSMTPMessageData& messageData = session.MessageData();
    std::unique_ptr<CStream> document = std::move(messageData.document);
    if (session.Transaction().message->AttachStream(document) != kEmailOk) {
        messageData.document.reset(static_cast<CFileStream*>(document.release()));
        session.Server().Log(kLogError, kLogCritical, "%s", kStorageLogLine);
        return StopReception(session, SMTPFailure::InsufficientStorage);
    }
    session.SenderChecks().Reset(kCheckPhaseData, session.Now());
    // The hand-off starts in this step, so that the message is on its way
    // to the disk while the rest of the pass runs.
    session.SetStatus(SMTP_PROCESS_DATA);
    return SMTPCmdDataHandOff(session);
}

// A message DKIM refused: kept in trash/ under the policy's debug, logged
// and answered 550.
void RejectForDKIM(CSMTPSession& session, const char* domain, const char* reason)
{
    static std::atomic<long> kept{0};
    CSMTPServer& server = session.Server();
    CSMTPMessageData& messageData = session.MessageData();
    const std::string name = session.Transaction().message->GetName();
    if (server.dkimPolicy.debug && messageData.document && server.recvStore) {
        messageData.document->Close();
        messageData.document.reset();
        std::error_code error;
        std::filesystem::create_directories("trash", error);
        const std::string target = "trash/domainkeyfailed" + std::to_string(kept++) + ".eml";
        std::filesystem::rename(server.recvStore->Files().GetPath(name.c_str(), false), target, error);
        if (!error)
            server.Log(kLogMessage, kLogDebug, "DKIM Moved email to %s", target.c_str());
    }
    server.Log(kLogMessage, kLogDebug, "Rejected email (DKIM %s:%s)", domain, reason);
    StopReception(session, SMTPFailure::DKIMFailed, {name});
}

}  // namespace

SMTPOutcome SMTPCmdData(CSMTPSession& session, const SMTPCommandLine& line, SMTPLineResult)
{
    const SMTPCommandEntry& command = *line.command;
    session.LogCommand(line);
    CSMTPServer& server = session.Server();
    CSMTPTransaction& transaction = session.Transaction();
    CStoreEmail* message = transaction.message.get();
    if (!transaction.open || !message || message->envelope.GetRecipientCount() == 0)
        return SMTPOutcome::Error;
    // A message the mail path cannot take now (its archive refuses copies)
    // is put off before its data are sent.
    if (server.processor) {
        if (const std::string refusal = server.processor->IntakeRefusal(*message); !refusal.empty()) {
            server.Log(kLogError, kLogVerbose, "Put off a message before its data: %s", refusal.c_str());
            session.ReleaseMessage();
            session.Refuse(SMTPFailure::IntakeRefused, {refusal});
            return SMTPOutcome::Answered;
        }
    }
    CSMTPDataReception::Limits limits;
    limits.maxBytes = server.MessageSizeLimit();
    limits.maxLines = server.settings.maxMessageLines;
    // Only clients that may relay, or have logged in, steer IMAP Push and
    // the archiver through the message's header.
    limits.removeSteeringFields = !(session.Auth().authenticated || session.IsRelayClient());
    session.MessageData().dkim.SetMaxSignatures(server.dkimPolicy.maxSignatures);
    session.MessageData().Begin(server.recvStore, message->GetName(), limits, server.dkimPolicy.enabled,
                                &session.DataObserver());
    transaction.dataBytes = 0;
    // The command line goes; what follows it is data.
    session.Input().TakeLine();
    session.SendText(command.reply);
    session.MessageData().deadline = session.Now() + server.settings.dataTimeout;
    return SMTPOutcome::Ok;
}

SMTPOutcome SMTPCmdDataReceive(CSMTPSession& session)
{
    CSMTPSessionInput& input = session.Input();
    if (!input.Listening())
        input.Listen(true);
    CSMTPMessageData& messageData = session.MessageData();
    size_t consumed = 0;
    const CSMTPDataReception::Result result = messageData.reception.Feed(input.Received(), &consumed);
    input.Consume(consumed);
    session.Transaction().dataBytes = messageData.reception.BytesReceived();
    CSMTPServer& server = session.Server();
    switch (result) {
    case CSMTPDataReception::kDataMore:
        input.EndBy(messageData.deadline);
        return SMTPOutcome::Stay;
    case CSMTPDataReception::kDataTooManyLines:
        return RefuseOverLimit(session, "number of lines", server.settings.maxMessageLines, "lines");
    case CSMTPDataReception::kDataTooLarge:
        return RefuseOverLimit(session, "message size", server.MessageSizeLimit(), "bytes");
    case CSMTPDataReception::kDataWriteFailed:
        if (!messageData.document) {
            server.Log(kLogError, kLogVerbose, "451 Internal Server Processing Error");
            return StopReception(session, SMTPFailure::InternalError);
        }
        server.Log(kLogError, kLogCritical, "%s", kStorageLogLine);
        return StopReception(session, SMTPFailure::InsufficientStorage);
    case CSMTPDataReception::kDataComplete:
        break;
    }
    input.Listen(false);
    return messageData.verifying ? SMTPOutcome::Verify : CompleteMessage(session);
}

SMTPOutcome SMTPCmdDataDKIM(CSMTPSession& session)
{
    CSMTPMessageData& messageData = session.MessageData();
    messageData.dump.Close();
    CDKIMVerify& dkim = messageData.dkim;
    const int result = dkim.Finish();
    if (result == kDKIMWaiting) {
        session.Input().Wait();
        return SMTPOutcome::Stay;
    }
    messageData.verifying = false;
    CSMTPServer& server = session.Server();
    CStr details;
    CLog* log = server.GetLog();
    if (log && log->Passes(kLogMessage, kLogDebug))
        dkim.GetDetails(details);
    // The signatures and keys of the message are not kept past its verdict.
    dkim.Release();
    const char* domain = dkim.domain.data ? dkim.domain.data : "";
    const SMTPDKIMDecision decision =
        DecideDKIM(server.dkimPolicy, result, domain, DKIMResultText(result), details.data ? details.data : "");
    if (decision.logLine)
        server.Log(kLogError, kLogDebug, "%s", decision.logLine);
    CStoreEmail& message = *session.Transaction().message;
    if (decision.reject) {
        RejectForDKIM(session, domain, decision.reason.c_str());
        return SMTPOutcome::Answered;
    }
    message.SetMeta("dk", decision.status.c_str());
    message.SetMeta("dkaction", decision.action.c_str());
    message.SetMeta("dkreason", decision.reason.c_str());
    if (*domain) {
        message.SetMeta("dkdomain", domain);
        if (decision.reason.empty())
            server.Log(kLogMessage, kLogFull, "Completed email (DKIM %s)", domain);
        else
            server.Log(kLogMessage, kLogFull, "Completed email (DKIM %s:%s)", domain, decision.reason.c_str());
    }
    return CompleteMessage(session);
}

SMTPOutcome SMTPCmdDataHandOff(CSMTPSession& session)
{
    CSMTPServer& server = session.Server();
    CSMTPTransaction& transaction = session.Transaction();
    CSenderCheckList& senderChecks = session.SenderChecks();
    CSMTPAuthExchange& auth = session.Auth();
    CSMTPHandOff& handOff = session.MessageData().handOff;
    std::unique_ptr<CSendSource> wait;
    CSMTPHandOff::Result result;
    if (handOff.Busy()) {
        result = handOff.Advance(wait);
    } else {
        if (!auth.authenticated && senderChecks.HasActive(kCheckPhaseData)) {
            CStr reply;
            const int verdict = senderChecks.Run(session.CheckSession(), kCheckPhaseData, reply);
            if (verdict == kCheckPending) {
                session.Input().Wait(50);
                return SMTPOutcome::HandOff;
            }
            if (verdict == kCheckRejected) {
                if (server.recvStore)
                    server.recvStore->RemoveByName(transaction.message->GetName());
                session.ReleaseMessage();
                session.Reply(reply.data ? reply.data : "");
                return SMTPOutcome::Answered;
            }
        }
        CStoreEmail& message = *transaction.message;
        std::string& countryCode = session.CountryCode();
        // Located again now that the data is in: a client behind a header
        // relay is known by its Received address only from the data on.
        if (server.ipLocation) {
            CStr ip;
            session.CheckSession().GetCheckIP(ip);
            countryCode = ClientCountryCode(server.ipLocation, ip.data ? ip.data : "");
        }
        if (!countryCode.empty()) {
            message.SetMeta("ipcode", AsciiLowerCopy(countryCode).c_str());
        }
        senderChecks.WriteResults(message);
        // Who sent the message: the archiver records the user, and both
        // tell the message's direction (CEmail::GetDirection) whatever its
        // From: says.
        if (auth.authenticated && auth.userName.length > 0)
            message.SetMeta(kMetaAuthenticatedUser, auth.userName.data);
        if (session.IsRelayClient())
            message.SetMeta(kMetaRelayClient, "1");
        result = handOff.Begin(std::move(transaction.message), session.UnderTLS(), wait);
    }
    if (result == CSMTPHandOff::kHandOffWaiting) {
        // Nothing is read or sent until the message is on disk; the wait
        // wakes the loop when it is.
        session.Input().Listen(false);
        session.SendFrom(std::move(wait));
        session.Input().Wait();
        return SMTPOutcome::HandOff;
    }
    session.ReleaseMessage();
    switch (result) {
    case CSMTPHandOff::kHandOffStored: {
        CStr reply;
        reply.Format("250 Message received: %s\r\n", handOff.Name().c_str());
        // A client that delivers mail is no prober: its count starts again.
        session.ProbeGuard().Reset();
        session.Reply(reply.data);
        break;
    }
    case CSMTPHandOff::kHandOffNotSynced:
        session.Refuse(SMTPFailure::InternalError);
        break;
    default:
        server.Log(kLogError, kLogCritical, "%s", kStorageLogLine);
        session.Refuse(SMTPFailure::InsufficientStorage);
        break;
    }
    return SMTPOutcome::Answered;
}
