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

// Gives "" for an absent operation text, so callers can build strings from it without a null
// check.
const char* Text(const std::unique_ptr<std::string>& text) { return text ? text->c_str() : ""; }

}  // namespace

// Returns null for a state with no row, such as kIMAPFinished; SendCommand then stays in that
// state and sends nothing.
const CIMAPConnection::CommandStep* CIMAPConnection::FindCommandStep(int32_t state)
{
    // Each state a session sends from: whether its command starts afresh
    // (before it the manager may end the session), and its step.
    static constexpr CommandStep kSteps[] = {
        {kIMAPCommand, false, &CIMAPConnection::StepToNextOperation},
        {kIMAPGreeting, false, &CIMAPConnection::ReadGreeting},
        {kIMAPCapability, true, &CIMAPConnection::SendCapability},
        {kIMAPStartTLS, false, &CIMAPConnection::SendStartTLS},
        {kIMAPNoop, true, &CIMAPConnection::SendNoop},
        {kIMAPLogin, false, &CIMAPConnection::SendLogin},
        {kIMAPLogout, false, &CIMAPConnection::SendLogout},
        {kIMAPSelect, true, &CIMAPConnection::SendSelect},
        {kIMAPCreate, true, &CIMAPConnection::SendFolderCommand},
        {kIMAPDelete, true, &CIMAPConnection::SendFolderCommand},
        {kIMAPSubscribe, true, &CIMAPConnection::SendFolderCommand},
        {kIMAPUnsubscribe, true, &CIMAPConnection::SendFolderCommand},
        {kIMAPRename, true, &CIMAPConnection::SendRename},
        {kIMAPList, true, &CIMAPConnection::SendList},
        {kIMAPLsub, true, &CIMAPConnection::SendList},
        {kIMAPAppend, true, &CIMAPConnection::SendAppend},
        {kIMAPAppendData, false, &CIMAPConnection::SendAppendData},
        {kIMAPExpunge, true, &CIMAPConnection::SendExpunge},
        {kIMAPUid, true, &CIMAPConnection::SendUIDCommand},
        {kIMAPIdle, true, &CIMAPConnection::SendIdle},
        {kIMAPIdleWait, false, &CIMAPConnection::WaitInIdle},
        {kIMAPIdleEnd, false, &CIMAPConnection::SendIdleEnd},
        {kIMAPEnumerateMail, false, &CIMAPConnection::EnumerateMail},
        {kIMAPEnumerateFolders, false, &CIMAPConnection::EnumerateFolders},
        {kIMAPData, false, &CIMAPConnection::ReceiveData},
    };
    const auto found = std::find_if(std::begin(kSteps), std::end(kSteps),
                                    [state](const CommandStep& step) { return step.state == state; });
    return found == std::end(kSteps) ? nullptr : found;
}

// Runs the step of the current state and returns the state to go to, which may be the same one
// while an answer is awaited.
int CIMAPConnection::SendCommand(CState* state)
{
    int32_t id = state->id;
    const CommandStep* step = FindCommandStep(id);
    // The account is checked just where a fresh command would begin. Cutting in during an APPEND
    // literal or an open IDLE would leave the server reading LOGOUT as part of the unfinished
    // exchange, so those rows carry false.
    if (step && step->startsCommand && loggedIn && job && job->manager &&
        !job->manager->IsAccountActive(job->accountId.data, job->jobId.data)) {
        id = kIMAPLogout;
        step = FindCommandStep(id);
    }
    if (!step)
        return id;
    return (this->*step->run)(id, CurrentOp());
}

// Moves on by exactly one operation, without looking at the operation's own stepOnSuccess, and
// logs out when there is no job.
int CIMAPConnection::StepToNextOperation(int32_t, CEmlOp*)
{
    if (!job)
        return kIMAPLogout;
    job->SetCurrentOp(job->currentOp + 1);
    return NextVerb();
}

// Sends nothing: it stays in this state until a whole line has arrived, then picks the next state
// from how the line begins.
int CIMAPConnection::ReadGreeting(int32_t id, CEmlOp*)
{
    if (!receiving)
        SetReceiving(1);
    const std::string_view received = Received();
    const size_t end = received.find('\n');
    if (end == std::string_view::npos)
        return id;
    const std::string_view greeting = received.substr(0, end);
    if (greeting.compare(0, 4, "* OK") == 0 || greeting.compare(0, 9, "* PREAUTH") == 0) {
        // A greeting may carry its capabilities in a response code, which saves a CAPABILITY round
        // trip. The "or" keeps an earlier true when this line names none.
        capsKnown = caps.Parse(greeting, protocolLevel) || capsKnown;
        // Worked out before ClearReceived, because greeting is a view and owns no text.
        const bool preauth = greeting.compare(0, 9, "* PREAUTH") == 0;
        ClearReceived();
        if (preauth) {
            // The server has already authenticated the session, so the login route is skipped and
            // the job's operations begin.
            loggedIn = true;
            return NextVerb();
        }
        return AfterGreeting();
    }
    if (greeting.compare(0, 5, "* BYE") == 0) {
        // "* BYE busy" gives "busy". A bare "* BYE" has length 5, and starting at 6 would throw,
        // so it starts at 5 and gives an empty text.
        std::string text(greeting.substr(greeting.size() > 5 ? 6 : 5));
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
            text.pop_back();
        return EndFailed(-3, text.c_str());
    }
    return id;  // not a greeting: wait (until the time-out)
}

int CIMAPConnection::SendCapability(int32_t id, CEmlOp*) { return SendTagged("CAPABILITY", id); }

int CIMAPConnection::SendStartTLS(int32_t id, CEmlOp*) { return SendTagged("STARTTLS", id); }

int CIMAPConnection::SendNoop(int32_t id, CEmlOp*)
{
    ClearReceived();
    return SendTagged("NOOP", id);
}

// Quotes the credentials again and refuses to send when they cannot be quoted, since a line break
// would end the command early.
int CIMAPConnection::SendLogin(int32_t id, CEmlOp*)
{
    if (!PrepareCredentials())
        return EndFailed(-3, "The user name or password holds a line break and cannot be sent");
    // SendTagged recognises the prefix "LOGIN ", with its space, to keep the password out of
    // lastCommand. Change both places together.
    return SendTagged(std::string("LOGIN ") + quotedUser.data + " " + quotedPassword.data, id);
}

int CIMAPConnection::SendLogout(int32_t, CEmlOp*)
{
    LogTo(log, kLogMessage, kLogDebug, "User '%s' sending LOGOUT to IMAP server %s:%ld",
          credentials.user.data ? credentials.user.data : "", endpoint.host.data ? endpoint.host.data : "",
          static_cast<long>(endpoint.port));
    return SendTagged("LOGOUT", kIMAPLogout);
}

// Takes the folder from the operation, or from the job's folder list at folderCursor when text1 is
// kFolderListEntry. A non-null op means that job is set too.
int CIMAPConnection::SendSelect(int32_t id, CEmlOp* op)
{
    if (!op)
        return EndFailed(8, "No Operations");
    CIMAPJob* imap = Job();
    std::string folder = Text(op->text1);
    if (folder == kFolderListEntry) {
        const CEmailFolder* entry = imap && imap->folders ? imap->folders->At(imap->folderCursor) : nullptr;
        folder = entry && entry->name.data ? entry->name.data : "";
    }
    // Only this operation is marked as failed; the job goes on with the next one.
    if (folder.empty()) {
        op->SetError(8, "No Folders", kJobRunningWithError);
        job->SetCurrentOp(job->currentOp + 1);
        return NextVerb();
    }
    // The folder is selected already, so the round trip is saved. The comparison is exact, so
    // another spelling of the same name is selected again.
    if (imap && imap->selectedFolder.length > 0 && folder == imap->selectedFolder.data) {
        job->SetCurrentOp(job->currentOp + 1);
        return NextVerb();
    }
    ClearReceived();
    return SendTagged("SELECT " + EncodeFolderName(folder), id);
}

int CIMAPConnection::SendFolderCommand(int32_t id, CEmlOp* op)
{
    ClearReceived();
    // With no operation there is no folder to name. A NOOP goes out instead, and the state changes
    // with it so that the answer is taken as a NOOP's.
    if (!op)
        return SendTagged("NOOP", kIMAPNoop);
    // UNSUBSCRIBE is the fallback, so a further state routed here in kSteps needs its own branch.
    const char* verb = id == kIMAPCreate      ? "CREATE "
                       : id == kIMAPDelete    ? "DELETE "
                       : id == kIMAPSubscribe ? "SUBSCRIBE "
                                              : "UNSUBSCRIBE ";
    return SendTagged(verb + EncodeFolderName(Text(op->text1)), id);
}

int CIMAPConnection::SendRename(int32_t id, CEmlOp* op)
{
    ClearReceived();
    if (!op)
        return SendTagged("NOOP", kIMAPNoop);
    return SendTagged("RENAME " + EncodeFolderName(Text(op->text1)) + " " + EncodeFolderName(Text(op->text2)), id);
}

// Serves both LIST and LSUB. No verb is added here, so text1 must begin with it, and both texts go
// out as they stand, which is why they are checked first.
int CIMAPConnection::SendList(int32_t id, CEmlOp* op)
{
    if (!op || !CanQuote(Text(op->text1)) || !CanQuote(Text(op->text2)))
        return Fail(-1, "Bad LIST arguments");
    return SendTagged(std::string(Text(op->text1)) + " " + Text(op->text2), id);
}

// Announces the message as a literal of subCommand bytes. The bytes follow at once for a small
// message to a willing server, otherwise from SendAppendData after the server's continuation.
int CIMAPConnection::SendAppend(int32_t id, CEmlOp* op)
{
    ClearReceived();
    if (!op || op->subCommand < 0)
        return Fail(-12, "Nothing to append");
    std::string command = "APPEND " + EncodeFolderName(Text(op->text1));
    // The optional texts go between the folder and the literal, where APPEND takes its flags and
    // date.
    if (op->text2 && !op->text2->empty())
        command += " " + *op->text2;
    if (op->text3 && !op->text3->empty())
        command += " " + *op->text3;
    appendSent = 0;
    // Rewound because the stream may have been read before; starting further on would yield fewer
    // bytes than announced.
    if (op->stream)
        op->stream->Seek(0);
    // A server that takes non-synchronizing literals (RFC 7888) gets a
    // message of one piece together with the command: no wait for the
    // continuation.
    const int64_t size = op->subCommand;
    // LITERAL- allows up to 4096 bytes. Given a size below one piece, 4000 bytes go out as {4000+}
    // under either capability, while 5000 need LITERAL+ or else wait after {5000}.
    appendWhole = size < kAppendPiece && (caps.Has("LITERAL+") || (caps.Has("LITERAL-") && size <= 4096));
    command += " {" + std::to_string(size) + (appendWhole ? "+}" : "}");
    SendTagged(command, id);
    if (!appendWhole)
        return id;
    // Must follow SendTagged, which clears send.text: the piece is added behind the command line.
    if (!QueueAppendPiece(op))
        return EndFailed(-12, "The message to append could not be read");
    return kIMAPAppendData;  // the answer is the whole APPEND's
}

// Sends one piece of the literal per step, replacing the text the previous step left in send;
// appendSent carries the position between steps.
int CIMAPConnection::SendAppendData(int32_t id, CEmlOp* op)
{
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

int CIMAPConnection::SendExpunge(int32_t id, CEmlOp*)
{
    ClearReceived();
    return SendTagged("EXPUNGE", id);
}

int CIMAPConnection::SendUIDCommand(int32_t, CEmlOp* op)
{
    ClearReceived();
    return SendUID(op);
}

int CIMAPConnection::SendIdle(int32_t id, CEmlOp*)
{
    if (!caps.Has("IDLE")) {
        // A server without IDLE: nothing to wait on; the end-IDLE
        // operation's NOOP follows.
        return Advance();
    }
    // Zero marks an IDLE that is not running yet. SendIdleEnd, EndIdle and OnTimeout look for a
    // value above zero.
    idleStart = 0;
    return SendTagged("IDLE", id);
}

// Sends nothing and keeps the session listening for what the server reports during the IDLE.
int CIMAPConnection::WaitInIdle(int32_t id, CEmlOp*)
{
    AwaitAnswer();
    return id;
}

// Ends a running IDLE, or sends a NOOP when there is none to end, which still gives the server a
// chance to report changes.
int CIMAPConnection::SendIdleEnd(int32_t id, CEmlOp*)
{
    if (caps.Has("IDLE") && (idleStart > 0 || idleRenewing)) {
        // DONE carries no tag in the protocol, so SendTagged is bypassed. The tag of the IDLE
        // command stays in place, and the server's completion answers that one.
        send.text.Set(6, "DONE\r\n");
        send.offset = 0;
        lastCommand.Set(4, "DONE");
        SetSending(1);
        AwaitAnswer();
        return id;
    }
    ClearReceived();
    return SendTagged("NOOP", id);
}

// Head of the message loop: stepOnSuccess leads to the work on the next message, stepOnFailure out
// of the loop. Having no message left takes the failure step too, without an error being set here.
int CIMAPConnection::EnumerateMail(int32_t, CEmlOp*)
{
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

int CIMAPConnection::EnumerateFolders(int32_t, CEmlOp*)
{
    CIMAPJob* imap = Job();
    if (!imap)
        return StepOnFailure();
    // Moved before the test, so the cursor has to start one before the first folder. From -1 with
    // two folders it gives 0 and 1, then 2 leaves the loop.
    ++imap->folderCursor;
    if (imap->folders && imap->folderCursor < imap->folders->Count())
        return Advance();
    return StepOnFailure();
}

int CIMAPConnection::ReceiveData(int32_t, CEmlOp*) { return ReceiveMessage(); }

// Builds the UID command that subCommand names. What text1 and text2 mean differs by case, and
// missing or unquotable arguments mostly take the operation's failure step without sending.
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
        // Fetches the one message the job's UID list stands on, with text1 as the items to fetch.
        if (text2 == kUIDListEntry) {
            CEmlUIDMsg* entry = nullptr;
            if (imap->CurrentUID(entry) != 0 || !entry)
                return StepOnFailure();
            // Clears what the previous message left behind, so that its literal count, date or
            // flags are not taken for this one's.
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
        // Here text1 holds both the UID set and the items, and the answer lines are gathered
        // afresh in uidLines.
        if (text2.empty() || text2 == kUIDListGet) {
            uidLines.clear();
            return SendTagged("UID FETCH " + text1, kIMAPUid);
        }
        return StepOnFailure();
    case kIMAPStore: {
        std::string set;
        std::string change;
        // For a list entry text1 is the change and the UID comes from a list: expiry when value is
        // 2, otherwise the job's own uidList. In the other form text1 is the set and text2 the
        // change.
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
        // Nothing can be stored, so the operation is passed over by one step and stepOnFailure is
        // not used.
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

// Adds the next piece of the message to send.text and counts it in appendSent. The caller clears
// or prepares send.text first and passes a non-null op. False means the stream ran short; part of
// the piece may then be in send.text.
bool CIMAPConnection::QueueAppendPiece(CEmlOp* op)
{
    const int64_t size = op->subCommand;
    // A message of two and a half pieces gives a full, a full and a half piece.
    const int64_t want = std::min<int64_t>(kAppendPiece, size - appendSent);
    int64_t got = 0;
    // One read may return less than asked for, so reading goes on until the piece is complete.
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
    // The line end closing the command goes with a piece that is not full. When the size is an
    // exact multiple of kAppendPiece, a last piece with no message bytes carries it alone.
    if (got != kAppendPiece)
        send.text.AppendSz("\r\n");
    return true;
}
