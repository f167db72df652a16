// The session's DATA: the refusal before the data while the mail path
// cannot take the message (451 4.3.0), the 354 reply, the message's lines
// written into its data document in the Recv store
// (smtp_data_reception.h), the limits, the end-of-data sender checks and
// the durable hand-off to the In store (smtp_hand_off.h), after which the
// client hears "250 Message received".
#include "smtp/smtp_command_line.h"
#include "smtp/smtp_country_code.h"
#include "smtp/smtp_server.h"
#include "smtp/smtp_server_connection.h"
#include "smtp/smtp_states.h"

#include "mailcore/pipeline/email_processor.h"
#include "message/session_meta.h"
#include "storage/email_store.h"

#include "smtp/dkim_result.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>

// Takes the message data piece by piece. Verification gets every piece, whether or not the
// conversation is logged. The log gets a size instead of the content, and just for a piece that
// starts a line: a line arriving as 2000 and then 1000 bytes leaves one entry, "[MIME DATA
// 2000bytes]".
void CSMTPServerConnection::OnData(std::string_view data, bool lineStart)
{
    messageData.Verify(data);
    if (server->conversationLog && lineStart) {
        CStr entry;
        entry.Format("[MIME DATA %ldbytes]", static_cast<long>(data.size()));
        LogTraffic(true, entry.data, entry.length);
    }
}

SMTPOutcome CSMTPServerConnection::DataCommand(const SMTPCommandLine& line)
{
    const SMTPCommandEntry& command = *line.command;
    LogTraffic(true, line.text.data(), static_cast<int32_t>(line.text.size()));
    CStoreEmail* message = transaction.message.get();
    // DATA needs an open transaction with at least one accepted recipient; otherwise the command
    // fails before any reception state is touched.
    if (!transaction.open || !message || message->GetRecipientCount() == 0)
        return SMTPOutcome::Error;
    // A message the mail path cannot take now (its archive refuses copies)
    // is put off before its data are sent.
    if (server->processor) {
        // The refusal text is an own string, so it stays valid for the reply after the message it
        // was asked about has been released.
        if (const std::string refusal = server->processor->IntakeRefusal(*message); !refusal.empty()) {
            server->Log(kLogError, kLogVerbose, "Put off a message before its data: %s", refusal.c_str());
            ReleaseMessage();
            Refuse(SMTPFailure::IntakeRefused, {refusal});
            return SMTPOutcome::Answered;
        }
    }
    CSMTPDataReception::Limits limits;
    limits.maxBytes = server->MessageSizeLimit();
    limits.maxLines = server->settings.maxMessageLines;
    // Only clients that may relay, or have logged in, steer IMAP Push and
    // the archiver through the message's header.
    limits.removeSteeringFields = !(auth.authenticated || IsRelayIP(ClientAddress()));
    // The data document takes the message's name, which is how DiscardData and RejectForDKIM find
    // it again in the Recv store.
    messageData.Begin(server->recvStore, message->GetName(), limits, server->dkimPolicy.enabled, this);
    transaction.dataBytes = 0;
    // The command line goes; what follows it is data.
    TakeCommandLine();
    // The go-ahead is sent after Begin has set up the reception, so the first data to arrive find
    // it ready.
    send.text.Set(0, "");
    send.text.AppendSz(command.reply);
    SendReply();
    return SMTPOutcome::Ok;
}

// Must run while the transaction still holds its message, because the document's name comes from
// there; without a message a null name is passed.
void CSMTPServerConnection::DiscardData()
{
    messageData.Discard(server->recvStore, transaction.message ? transaction.message->GetName() : nullptr);
}

// The common end of a failed reception. The order matters: the data are discarded by the message's
// name, then the message is released, then the client is told. Values passed in must therefore not
// point into the message.
SMTPOutcome CSMTPServerConnection::StopReception(SMTPFailure failure, std::initializer_list<std::string_view> values)
{
    DiscardData();
    ReleaseMessage();
    Refuse(failure, values);
    return SMTPOutcome::Answered;
}

// The three parts build both the log line and the reply. With "number of lines", 5000 and "lines"
// the log reads "Message size exceeded fixed maximum number of lines: 5000 lines, rejected."
SMTPOutcome CSMTPServerConnection::RefuseOverLimit(const char* what, int64_t limit, const char* unit)
{
    server->Log(kLogError, kLogVerbose, "Message size exceeded fixed maximum %s: %ld %s, rejected.", what,
                static_cast<long>(limit), unit);
    return StopReception(SMTPFailure::TooLarge, {what, std::to_string(limit), unit});
}

// Runs once per pass while data arrive. Feed takes what it can from the receive buffer and the
// result picks the next step: wait for more, refuse, or finish. A finished message goes to the
// DKIM check if one is under way, else straight to CompleteMessage.
SMTPOutcome CSMTPServerConnection::ReceiveData()
{
    if (!receiving)
        SetReceiving(1);
    size_t consumed = 0;
    const std::string_view buffer(receive.data ? receive.data : "", static_cast<size_t>(receive.length));
    const CSMTPDataReception::Result result = messageData.reception.Feed(buffer, &consumed);
    // Bytes behind the end of the data stay in the buffer. If 1000 bytes are held and Feed
    // consumed 990, the last 10 remain as the start of the client's next command.
    receive.Mid(static_cast<int32_t>(consumed), receive.length - static_cast<int32_t>(consumed));
    // The buffer now begins at a different byte, so an offset from before the cut would point to
    // the wrong place.
    scanOffset = 0;
    transaction.dataBytes = messageData.reception.BytesReceived();
    switch (result) {
    case CSMTPDataReception::kDataMore:
        return SMTPOutcome::Stay;
    case CSMTPDataReception::kDataTooManyLines:
        return RefuseOverLimit("number of lines", server->settings.maxMessageLines, "lines");
    case CSMTPDataReception::kDataTooLarge:
        return RefuseOverLimit("message size", server->MessageSizeLimit(), "bytes");
    case CSMTPDataReception::kDataWriteFailed:
        // A failed write has two causes: with no document there was nothing to write to, which is
        // an internal error; with one, the storage did not take the data.
        if (!messageData.document) {
            server->Log(kLogError, kLogVerbose, "451 Internal Server Processing Error");
            return StopReception(SMTPFailure::InternalError);
        }
        server->Log(kLogError, kLogCritical, "%s", kStorageLogLine);
        return StopReception(SMTPFailure::InsufficientStorage);
    case CSMTPDataReception::kDataComplete:
        break;
    }
    // Reading stops while the message is verified and stored; ReceiveData switches it on again for
    // the next message.
    SetReceiving(0);
    return messageData.verifying ? SMTPOutcome::Verify : CompleteMessage();
}

// Reached from ReceiveData when there is nothing to verify, and from CheckDKIM once the signature
// is decided. It needs a message in the transaction and the document in messageData.
SMTPOutcome CSMTPServerConnection::CompleteMessage()
{
    // The message is completed from its data document.
    std::unique_ptr<CStream> document = std::move(messageData.document);
    if (transaction.message->AttachStream(document) != kEmailOk) {
        // On failure the document goes back to messageData, so that StopReception discards it
        // together with the rest of the reception.
        messageData.document.reset(static_cast<CFileStream*>(document.release()));
        server->Log(kLogError, kLogCritical, "%s", kStorageLogLine);
        return StopReception(SMTPFailure::InsufficientStorage);
    }
    // The data-phase checks are reset before ProcessData, which runs them and may come back to
    // them over several passes.
    senderChecks.Reset(kCheckPhaseData, SessionClock());
    // The hand-off starts in this step, so that the message is on its way
    // to the disk while the rest of the pass runs.
    SetStatus(SMTP_PROCESS_DATA);
    return ProcessData();
}

// Called again on later passes until the verification has a result. A rejection ends the
// reception; otherwise the outcome is noted on the message and CompleteMessage takes over.
SMTPOutcome CSMTPServerConnection::CheckDKIM()
{
    messageData.dump.Close();
    CDKIMVerify& dkim = messageData.dkim;
    const int result = dkim.Finish();
    if (result == kDKIMWaiting) {
        // Renewing the entry time keeps the wait from counting against the state's time-out.
        machine->entryTime = SessionClock();
        return SMTPOutcome::Stay;
    }
    messageData.verifying = false;
    CStr details;
    CLog* log = server->GetLog();
    // The details are gathered just when the log takes debug messages; otherwise the decision gets
    // an empty text for them.
    if (log && log->Passes(kLogMessage, kLogDebug))
        dkim.GetDetails(details);
    const char* domain = dkim.domain.data ? dkim.domain.data : "";
    const SMTPDKIMDecision decision =
        DecideDKIM(server->dkimPolicy, result, domain, DKIMResultText(result), details.data ? details.data : "");
    if (decision.logLine)
        server->Log(kLogError, kLogDebug, "%s", decision.logLine);
    CStoreEmail& message = *transaction.message;
    if (decision.reject) {
        RejectForDKIM(domain, decision.reason.c_str());
        return SMTPOutcome::Answered;
    }
    // The results must be set before CompleteMessage, since the hand-off it starts takes the
    // message out of the transaction.
    message.SetMeta("dk", decision.status.c_str());
    message.SetMeta("dkaction", decision.action.c_str());
    message.SetMeta("dkreason", decision.reason.c_str());
    if (*domain) {
        message.SetMeta("dkdomain", domain);
        if (decision.reason.empty())
            server->Log(kLogMessage, kLogFull, "Completed email (DKIM %s)", domain);
        else
            server->Log(kLogMessage, kLogFull, "Completed email (DKIM %s:%s)", domain, decision.reason.c_str());
    }
    return CompleteMessage();
}

void CSMTPServerConnection::RejectForDKIM(const char* domain, const char* reason)
{
    static std::atomic<long> kept{0};
    // A copy, because StopReception releases the message before the reply that contains this name
    // is built.
    const std::string name = transaction.message->GetName();
    // In debug mode the refused document is kept under "trash" instead of being discarded. It is
    // closed first, since some platforms do not rename an open file. A failed move is not logged,
    // and the rejection goes on either way.
    if (server->dkimPolicy.debug && messageData.document && server->recvStore) {
        messageData.document->Close();
        messageData.document.reset();
        std::error_code error;
        std::filesystem::create_directories("trash", error);
        // The counter starts at 0 with the process and rises with each attempt, so the first file
        // is "domainkeyfailed0.eml" and a failed move leaves a gap in the numbers.
        const std::string target = "trash/domainkeyfailed" + std::to_string(kept++) + ".eml";
        std::filesystem::rename(server->recvStore->Files().GetPath(name.c_str(), false), target, error);
        if (!error)
            server->Log(kLogMessage, kLogDebug, "DKIM Moved email to %s", target.c_str());
    }
    server->Log(kLogMessage, kLogDebug, "Rejected email (DKIM %s:%s)", domain, reason);
    StopReception(SMTPFailure::DKIMFailed, {name});
}

// Entered once per pass until the message is stored or refused. While the hand-off is busy it is
// just advanced; before that, the sender checks run and the message gets its metadata. Once Begin
// has taken the message, transaction.message is empty, so the first branch must not touch it.
SMTPOutcome CSMTPServerConnection::ProcessData()
{
    CSMTPHandOff& handOff = messageData.handOff;
    std::unique_ptr<CSendSource> wait;
    CSMTPHandOff::Result result;
    if (handOff.Busy()) {
        result = handOff.Advance(wait);
    } else {
        if (!auth.authenticated && senderChecks.HasActive(kCheckPhaseData)) {
            CStr reply;
            const int verdict = senderChecks.Run(*this, kCheckPhaseData, reply);
            if (verdict == kCheckPending) {
                // The hand-off has not begun, so the next call comes through this branch again and
                // continues the checks.
                skipCount = 50;
                machine->entryTime = SessionClock();
                return SMTPOutcome::HandOff;
            }
            if (verdict == kCheckRejected) {
                // The document was attached to the message by now and is no longer in messageData,
                // so the stored file is removed by name, before the release takes the name away.
                if (server->recvStore)
                    server->recvStore->RemoveByName(transaction.message->GetName());
                ReleaseMessage();
                Reply(reply.data ? reply.data : "");
                return SMTPOutcome::Answered;
            }
        }
        CStoreEmail& message = *transaction.message;
        // RCPT normally has set the code already; the lookup is for a session where it is still
        // empty.
        if (countryCode.empty() && server->ipLocation) {
            CStr ip;
            GetCheckIP(ip);
            countryCode = ClientCountryCode(server->ipLocation, ip.data ? ip.data : "");
        }
        if (!countryCode.empty()) {
            std::string lower = countryCode;
            // The cast to unsigned char is needed because tolower is undefined for negative char
            // values.
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            message.SetMeta("ipcode", lower.c_str());
        }
        senderChecks.WriteResults(message);
        // Who sent the message: the archiver records the user, and both
        // tell the message's direction (CEmail::GetDirection) whatever its
        // From: says.
        if (auth.authenticated && auth.userName.length > 0)
            message.SetMeta(kMetaAuthenticatedUser, auth.userName.data);
        if (IsRelayIP(ClientAddress()))
            message.SetMeta(kMetaRelayClient, "1");
        // Ownership of the message passes to the hand-off here, so whatever is written on it must
        // be written above this line.
        result = handOff.Begin(std::move(transaction.message), UnderTLS(), wait);
    }
    if (result == CSMTPHandOff::kHandOffWaiting) {
        // Nothing is read or sent until the message is on disk; the wait
        // wakes the loop when it is.
        SetReceiving(0);
        send.text.Set(0, "");
        send.offset = 0;
        // Ownership of the wait passes to the send side, which now has no text, just this source
        // to wait on.
        send.SetSource(wait.release());
        SetSending(1);
        machine->entryTime = SessionClock();
        return SMTPOutcome::HandOff;
    }
    // Success or failure, the transaction ends here, and another DATA needs a new MAIL first. The
    // name in the reply comes from the hand-off, as the message is gone.
    ReleaseMessage();
    switch (result) {
    case CSMTPHandOff::kHandOffStored: {
        CStr reply;
        reply.Format("250 Message received: %s\r\n", handOff.Name().c_str());
        // A client that delivers mail is no prober: its count starts again.
        probeGuard.Reset();
        Reply(reply.data);
        break;
    }
    // Without confirmation that the message reached the disk the client must not hear 250, or it
    // would drop its own copy.
    case CSMTPHandOff::kHandOffNotSynced:
        Refuse(SMTPFailure::InternalError);
        break;
    default:
        server->Log(kLogError, kLogCritical, "%s", kStorageLogLine);
        Refuse(SMTPFailure::InsufficientStorage);
        break;
    }
    return SMTPOutcome::Answered;
}
