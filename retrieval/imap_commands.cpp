// The commands of an IMAP session: what each state sends.
#include "core/logs/log.h"
#include "core/logs/log_to.h"
#include "foundation/files/stream.h"
#include "retrieval/eml_prot_client_manager.h"
#include "retrieval/imap_connection.h"
#include "retrieval/imap_job.h"
#include "retrieval/imap_quote.h"
#include "retrieval/retrieval_result.h"

#include <algorithm>

namespace {

// States whose command starts afresh: before each, the manager may end the session.
bool StartsCommand(int32_t state)
{
    switch (state) {
    case kIMAPCapability:
    case kIMAPNoop:
    case kIMAPSelect:
    case kIMAPCreate:
    case kIMAPDelete:
    case kIMAPRename:
    case kIMAPSubscribe:
    case kIMAPUnsubscribe:
    case kIMAPList:
    case kIMAPLsub:
    case kIMAPAppend:
    case kIMAPExpunge:
    case kIMAPUid:
    case kIMAPIdle:
        return true;
    default:
        return false;
    }
}

const char* Text(const std::unique_ptr<std::string>& text) { return text ? text->c_str() : ""; }

}  // namespace

int CIMAPConnection::SendCommand(CState* state)
{
    int32_t id = state->id;
    if (loggedIn && job && job->manager && StartsCommand(id) &&
        !job->manager->IsAccountActive(job->accountId.data, job->jobId.data))
        id = kIMAPLogout;
    CIMAPJob* imap = Job();
    CEmlOp* op = CurrentOp();
    switch (id) {
    case kIMAPCommand:
        if (!job)
            return kIMAPLogout;
        job->SetCurrentOp(job->currentOp + 1);
        return NextVerb();
    case kIMAPGreeting: {
        if (!receiving)
            SetReceiving(1);
        const std::string_view received = Received();
        const size_t end = received.find('\n');
        if (end == std::string_view::npos)
            return id;
        const std::string_view greeting = received.substr(0, end);
        if (greeting.compare(0, 4, "* OK") == 0 || greeting.compare(0, 9, "* PREAUTH") == 0) {
            capsKnown = caps.Parse(greeting, protocolLevel) || capsKnown;
            const bool preauth = greeting.compare(0, 9, "* PREAUTH") == 0;
            ClearReceived();
            if (preauth) {
                loggedIn = true;
                return NextVerb();
            }
            return AfterGreeting();
        }
        if (greeting.compare(0, 5, "* BYE") == 0) {
            std::string text(greeting.substr(greeting.size() > 5 ? 6 : 5));
            while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
                text.pop_back();
            return EndFailed(-3, text.c_str());
        }
        return id;  // not a greeting: wait (until the time-out)
    }
    case kIMAPCapability:
        return SendTagged("CAPABILITY", id);
    case kIMAPStartTLS:
        return SendTagged("STARTTLS", id);
    case kIMAPNoop:
        ClearReceived();
        return SendTagged("NOOP", id);
    case kIMAPLogin:
        if (!PrepareCredentials())
            return EndFailed(-3, "The user name or password holds a line break and cannot be sent");
        return SendTagged(std::string("LOGIN ") + quotedUser.data + " " + quotedPassword.data, id);
    case kIMAPLogout:
        LogTo(log, kLogMessage, kLogDebug, "User '%s' sending LOGOUT to IMAP server %s:%ld",
              credentials.user.data ? credentials.user.data : "", endpoint.host.data ? endpoint.host.data : "",
              static_cast<long>(endpoint.port));
        return SendTagged("LOGOUT", kIMAPLogout);
    case kIMAPSelect: {
        if (!op)
            return EndFailed(8, "No Operations");
        std::string folder = Text(op->text1);
        if (folder == kFolderListEntry) {
            const CEmailFolder* entry = imap && imap->folders ? imap->folders->At(imap->folderCursor) : nullptr;
            folder = entry && entry->name.data ? entry->name.data : "";
        }
        if (folder.empty()) {
            op->SetError(8, "No Folders", kJobRunningWithError);
            job->SetCurrentOp(job->currentOp + 1);
            return NextVerb();
        }
        if (imap && imap->selectedFolder.length > 0 && folder == imap->selectedFolder.data) {
            job->SetCurrentOp(job->currentOp + 1);
            return NextVerb();
        }
        ClearReceived();
        return SendTagged("SELECT " + EncodeFolderName(folder), id);
    }
    case kIMAPCreate:
    case kIMAPDelete:
    case kIMAPSubscribe:
    case kIMAPUnsubscribe: {
        ClearReceived();
        if (!op)
            return SendTagged("NOOP", kIMAPNoop);
        const char* verb = id == kIMAPCreate   ? "CREATE "
                           : id == kIMAPDelete ? "DELETE "
                           : id == kIMAPSubscribe ? "SUBSCRIBE "
                                                  : "UNSUBSCRIBE ";
        return SendTagged(verb + EncodeFolderName(Text(op->text1)), id);
    }
    case kIMAPRename:
        ClearReceived();
        if (!op)
            return SendTagged("NOOP", kIMAPNoop);
        return SendTagged("RENAME " + EncodeFolderName(Text(op->text1)) + " " + EncodeFolderName(Text(op->text2)),
                          id);
    case kIMAPList:
    case kIMAPLsub:
        if (!op || !CanQuote(Text(op->text1)) || !CanQuote(Text(op->text2)))
            return Fail(-1, "Bad LIST arguments");
        return SendTagged(std::string(Text(op->text1)) + " " + Text(op->text2), id);
    case kIMAPAppend: {
        ClearReceived();
        if (!op || op->subCommand < 0)
            return Fail(-12, "Nothing to append");
        std::string command = "APPEND " + EncodeFolderName(Text(op->text1));
        if (op->text2 && !op->text2->empty())
            command += " " + *op->text2;
        if (op->text3 && !op->text3->empty())
            command += " " + *op->text3;
        appendSent = 0;
        if (op->stream)
            op->stream->Seek(0);
        // A server that takes non-synchronizing literals (RFC 7888) gets a
        // message of one piece together with the command: no wait for the
        // continuation.
        const int64_t size = op->subCommand;
        appendWhole = size < kAppendPiece && (caps.Has("LITERAL+") || (caps.Has("LITERAL-") && size <= 4096));
        command += " {" + std::to_string(size) + (appendWhole ? "+}" : "}");
        SendTagged(command, id);
        if (!appendWhole)
            return id;
        if (!QueueAppendPiece(op))
            return EndFailed(-12, "The message to append could not be read");
        return kIMAPAppendData;  // the answer is the whole APPEND's
    }
    case kIMAPAppendData: {
        if (!op)
            return Fail(-12, "Nothing to append");
        send.text.Set(0, "");
        send.offset = 0;
        if (!QueueAppendPiece(op)) {
            // The stream holds less than announced: the literal cannot be
            // completed, so the connection cannot go on.
            return EndFailed(-12, "The message to append could not be read");
        }
        SetSending(1);
        if (send.text.length == kAppendPiece)
            return id;  // a full piece: more (or an empty last piece) follows
        AwaitAnswer();
        return id;
    }
    case kIMAPExpunge:
        ClearReceived();
        return SendTagged("EXPUNGE", id);
    case kIMAPUid:
        ClearReceived();
        return SendUID(op);
    case kIMAPIdle:
        if (!caps.Has("IDLE")) {
            // A server without IDLE: nothing to wait on; the end-IDLE
            // operation's NOOP follows.
            return Advance();
        }
        idleStart = 0;
        return SendTagged("IDLE", id);
    case kIMAPIdleWait:
        AwaitAnswer();
        return id;
    case kIMAPIdleEnd:
        if (caps.Has("IDLE") && (idleStart > 0 || idleRenewing)) {
            send.text.Set(6, "DONE\r\n");
            send.offset = 0;
            lastCommand.Set(4, "DONE");
            SetSending(1);
            AwaitAnswer();
            return id;
        }
        ClearReceived();
        return SendTagged("NOOP", id);
    case kIMAPEnumerateMail: {
        const int next = job ? job->NextUID(GetTime()) : kEmlNoMoreUIDs;
        if (next == 0)
            return Advance();
        if (next == kEmlJobOutOfTime)
            LogTo(log, kLogMessage, kLogDebug,
                  "User '%s' max duration reached: remaining email will be collected next time, "
                  "disconnecting from %s:%ld",
                  credentials.user.data ? credentials.user.data : "", endpoint.host.data ? endpoint.host.data : "",
                  static_cast<long>(endpoint.port));
        return StepOnFailure();
    }
    case kIMAPEnumerateFolders:
        if (!imap)
            return StepOnFailure();
        ++imap->folderCursor;
        if (imap->folders && imap->folderCursor < imap->folders->Count())
            return Advance();
        return StepOnFailure();
    case kIMAPData:
        return ReceiveMessage();
    default:
        return id;
    }
}

int CIMAPConnection::SendUID(CEmlOp* op)
{
    CIMAPJob* imap = Job();
    if (!op || !imap)
        return StepOnFailure();
    const std::string text1 = Text(op->text1);
    const std::string text2 = Text(op->text2);
    switch (op->subCommand) {
    case kIMAPExpunge:
        if (text1.empty() || !CanQuote(text1))
            return StepOnFailure();
        return SendTagged("UID EXPUNGE " + text1, kIMAPUid);
    case kIMAPFetch:
        imap->headers.reset();
        if (text2 == kUIDListEntry) {
            CEmlUIDMsg* entry = nullptr;
            if (imap->CurrentUID(entry) != 0 || !entry)
                return StepOnFailure();
            message.reset();
            literalLeft = 0;
            literalStarted = false;
            discarding = false;
            fetchedDate.clear();
            fetchedFlags.clear();
            SendTagged("UID FETCH " + entry->UID() + " " + text1, kIMAPUid);
            machine->stateFlag = 0;  // the DATA state reads the answer
            SetReceiving(1);
            return kIMAPData;
        }
        if (text2.empty() || text2 == kUIDListGet) {
            uidLines.clear();
            return SendTagged("UID FETCH " + text1, kIMAPUid);
        }
        return StepOnFailure();
    case kIMAPStore: {
        std::string set;
        std::string change;
        if (text2 == kUIDListEntry) {
            change = text1;
            if (op->value == 2) {
                const char* uid = expiry.CurrentUID();
                set = uid ? uid : "";
            } else {
                const char* uid = imap->uidList.CurrentUID();
                set = uid ? uid : "";
            }
        } else {
            set = text1;
            change = text2;
        }
        if (set.empty() || !CanQuote(set) || !CanQuote(change)) {
            job->SetCurrentOp(job->currentOp + 1);
            return NextVerb();
        }
        return SendTagged("UID STORE " + set + " " + change, kIMAPUid);
    }
    case kIMAPCopy:
        if (text1.empty() || text2.empty() || !CanQuote(text1))
            return StepOnFailure();
        return SendTagged("UID COPY " + text1 + " " + EncodeFolderName(text2), kIMAPUid);
    default:
        return StepOnFailure();
    }
}

bool CIMAPConnection::QueueAppendPiece(CEmlOp* op)
{
    const int64_t size = op->subCommand;
    const int64_t want = std::min<int64_t>(kAppendPiece, size - appendSent);
    int64_t got = 0;
    while (got < want && op->stream) {
        const char* data = nullptr;
        int32_t length = 0;
        if (op->stream->ReadChunk(static_cast<int32_t>(want - got), &data, &length) != 0 || length <= 0)
            break;
        send.text.Append(length, data);
        got += length;
    }
    if (got < want)
        return false;
    appendSent += got;
    if (job && job->manager)
        job->manager->OnProgress(job->accountId.data, job->jobId.data, size, appendSent);
    if (got != kAppendPiece)
        send.text.AppendSz("\r\n");
    return true;
}
