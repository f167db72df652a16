// The answers of an IMAP session: when an answer is complete, and where the
// session goes after it.
#include "core/logs/log.h"
#include "core/logs/log_to.h"
#include "foundation/text/search.h"
#include "net/socket.h"
#include "retrieval/eml_prot_client_manager.h"
#include "retrieval/imap_connection.h"
#include "retrieval/imap_job.h"
#include "retrieval/retrieval_result.h"

#include <cstring>

namespace {

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

void SetText(CStr& out, const char* text) { out.Set(static_cast<int32_t>(std::strlen(text)), text); }

std::string_view WithoutLineEnd(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The UID an APPENDUID response code names ("[APPENDUID 38505 3955]"), or "".
std::string AppendedUID(std::string_view text)
{
    // The code is followed by two numbers, and the second is wanted: from "[APPENDUID 38505 3955]"
    // the digits 38505 are skipped and "3955" is returned. Without a first number and a blank
    // after it the answer is "".
    const size_t at = text.find("APPENDUID ");
    if (at == std::string_view::npos)
        return std::string();
    size_t i = at + 10;
    const size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    if (i == digits || i >= text.size() || text[i] != ' ')
        return std::string();
    const size_t start = ++i;
    while (i < text.size() && text[i] != ']' && text[i] != ')' && text[i] != ' ')
        ++i;
    return std::string(text.substr(start, i - start));
}

}  // namespace

// Moves the complete lines before the tagged answer into uidLines; an unfinished last line stays
// buffered for the next read. ReadResponse() calls it as data arrives and HandleUID() once more at
// the end, so lines accumulate until HandleUID() clears them.
bool CIMAPConnection::TakeUIDLines()
{
    const std::string_view received = Received();
    size_t position = 0;
    while (position < received.size()) {
        if (StartsWith(received.substr(position), std::string_view(tag.data, tag.length)))
            break;
        const size_t end = received.find('\n', position);
        if (end == std::string_view::npos)
            break;
        // Nothing is consumed on this path; both callers drop the buffer themselves and turn the
        // false into a failure.
        if (uidLines.size() >= static_cast<size_t>(CEmlUIDList::kMaxEntries))
            return false;
        uidLines.emplace_back(WithoutLineEnd(received.substr(position, end - position)));
        position = end + 1;
    }
    Consume(position);
    return true;
}

// The job reports how many bytes it used, and only those are removed, so an incomplete piece waits
// for more data. With final set, the job is told that the answer is complete.
void CIMAPConnection::ParseUntaggedData(bool final)
{
    CIMAPJob* imap = Job();
    if (!imap)
        return;
    size_t consumed = 0;
    imap->ParseUntagged(Received(), final, consumed);
    Consume(consumed);
}

// The untagged data is parsed only for a successful answer, and before the buffer is cleared;
// after a refusal it is discarded unread.
int CIMAPConnection::UntaggedThenAdvance(bool ok, int32_t failure, const char* text)
{
    if (ok)
        ParseUntaggedData(true);
    ClearReceived();
    return ok ? Advance() : Fail(failure, text);
}

// Returns 1 when HandleResponse() can go on and 0 while more input is needed. The code is 1 for
// success; a refusal, a BYE or an exceeded bound returns 1 with code 0 and the reason in text. A
// tagged answer is left in the buffer, because HandleResponse() still reads the untagged lines in
// front of it.
int CIMAPConnection::ReadResponse(CState* state, int* code, CStr& text)
{
    const int32_t id = state->id;
    *code = 0;
    text.Set(0, "");
    // While idling, any input at all counts as an answer; it stays buffered for HandleIdle() to
    // parse.
    if (idleStart > 0 && id == kIMAPIdleWait) {
        *code = 1;
        return receive.length > 0 ? 1 : 0;
    }
    // A start time left over from an IDLE that did not end in the usual way is cleared here. The
    // ending state is exempt, since HandleIdle() resets it there.
    if (idleStart > 0 && id != kIMAPIdleEnd)
        idleStart = 0;
    std::string_view received = Received();
    if (received.empty()) {
        if (id == kIMAPLogout) {
            *code = 1;  // the server may close without a word after LOGOUT
            return 1;
        }
        return 0;
    }
    // Accepts the usual "+ idling" and empties the buffer. A continuation worded otherwise reaches
    // the general "+" branch below, which reports success too.
    if (id == kIMAPIdle && caps.Has("IDLE") && received.front() == '+' &&
        FindNoCaseFrom(received, "idling") != std::string_view::npos) {
        *code = 1;
        ClearReceived();
        return 1;
    }
    const std::string_view mark(tag.data ? tag.data : "", static_cast<size_t>(tag.length));
    // Looks at line starts only, so the tag's characters inside a line are no match. An empty tag
    // matches nothing.
    auto findTagged = [&](std::string_view text) -> size_t {
        for (size_t position = 0; position < text.size();) {
            if (!mark.empty() && StartsWith(text.substr(position), mark))
                return position;
            const size_t end = text.find('\n', position);
            if (end == std::string_view::npos)
                break;
            position = end + 1;
        }
        return std::string_view::npos;
    };
    // Untagged data read as it comes, so that a long answer does not pile up.
    if (StartsWith(received, "* ")) {
        CEmlOp* op = CurrentOp();
        if (id == kIMAPList || id == kIMAPLsub) {
            if (CIMAPJob* imap = Job())
                Consume(imap->ParseFolderList(received, id == kIMAPList, false));
        } else if (id == kIMAPUid && op && op->subCommand == kIMAPFetch) {
            if (op->text2 && *op->text2 == kUIDListGet) {
                if (!TakeUIDLines()) {
                    SetText(text, "The server's UID listing passes its bounds");
                    ClearReceived();
                    return 1;
                }
            } else {
                ParseUntaggedData(false);
            }
        }
        // The view has to be taken again, because the branches above may have consumed part of the
        // buffer.
        received = Received();
    }
    const size_t tagged = findTagged(received);
    if (tagged != std::string_view::npos) {
        const size_t end = received.find('\n', tagged);
        if (end == std::string_view::npos)
            return 0;
        // "OK" must follow the mark directly; NO, BAD or anything else leaves the code at 0. The
        // text keeps the whole answer, including a response code such as APPENDUID.
        const std::string_view answer = WithoutLineEnd(received.substr(tagged + mark.size(), end - tagged - mark.size()));
        *code = StartsWith(answer, "OK") ? 1 : 0;
        text.Set(static_cast<int32_t>(answer.size()), answer.data());
        return 1;
    }
    if (received.front() == '+' && id == kIMAPAppendData && appendWhole) {
        // No continuation was asked for: the line is dropped, the tagged
        // answer is awaited.
        const size_t end = received.find('\n');
        if (end == std::string_view::npos)
            return 0;
        Consume(end + 1);
        return 0;
    }
    if (received.front() == '+' && (received.size() == 1 || received[1] == ' ' || received[1] == '\r')) {
        const size_t end = received.find('\n');
        // The length end - 1, counted from index 2, includes the line feed, which WithoutLineEnd()
        // then strips: in "+ ready\r\n" end is 8, and the 7 characters from index 2 give "ready".
        // A line without its end is taken as it stands.
        const std::string_view rest = WithoutLineEnd(received.substr(received.size() > 1 ? 2 : 1,
                                                                     end == std::string_view::npos ? std::string_view::npos : end - 1));
        *code = 1;
        text.Set(static_cast<int32_t>(rest.size()), rest.data());
        Consume(end == std::string_view::npos ? received.size() : end + 1);
        return 1;
    }
    // Message data waits for its tagged answer and returns before the size test, so a message
    // longer than kMaxPendingBytes is not refused here.
    if (id == kIMAPData)
        return 0;
    // A server that says BYE closes: the answer will not come.
    if (StartsWith(received, "* BYE") && received.find('\n') != std::string_view::npos && id != kIMAPLogout) {
        // The code stays 0, so the command in progress fails with the BYE line as its error text.
        // LOGOUT is excepted because BYE is the normal reply before its tagged answer.
        const std::string_view line = WithoutLineEnd(received.substr(0, received.find('\n')));
        text.Set(static_cast<int32_t>(line.size()), line.data());
        return 1;
    }
    if (receive.length > kMaxPendingBytes) {
        SetText(text, "The server's answer passes its bounds");
        ClearReceived();
        return 1;
    }
    return 0;
}

// Returns the state to enter next. Branches that need the untagged data read it before
// ClearReceived(), as nothing of one answer may be left to be mistaken for part of the next.
int CIMAPConnection::HandleResponse(CState* state, int code, const char* text)
{
    const bool ok = code == 1;
    const int32_t id = state->id;
    CIMAPJob* imap = Job();
    CEmlOp* op = CurrentOp();
    if (!job) {
        ClearReceived();
        return kIMAPFinished;
    }
    switch (id) {
    case kIMAPStartTLS: {
        if (!ok)
            return EndFailed(-3, text);
        // Nothing sent in the clear may count as said under TLS.
        const std::string_view received = Received();
        // The buffer must hold exactly one line: its first line feed has to be its last character.
        // "A1 OK\r\n" passes; the same with an untagged line before or after it ends the session.
        if (received.empty() || received.back() != '\n' ||
            received.find('\n') + 1 != received.size())
            return EndFailed(-3, "The IMAP server sent data after its STARTTLS answer");
        ClearReceived();
        if (!socket || socket->StartTLS(nullptr, kTLSClient, endpoint.host.data, endpoint.verifyPeer) != 0)
            return EndFailed(-3, "TLS could not be started");
        // Capabilities announced before TLS no longer count, so they are forgotten and have to be
        // learned again.
        caps.Empty();
        capsKnown = false;
        return kIMAPLogin;
    }
    case kIMAPCapability:
        if (!ok)
            return EndFailed(-3, text);
        capsKnown = caps.Parse(Received(), protocolLevel) || capsKnown;
        ClearReceived();
        // The flag marks a query made while the session was being set up, which resumes at
        // AfterGreeting() instead of advancing the job. It is cleared first, so a later CAPABILITY
        // counts as a job operation.
        if (loginCapabilities) {
            loginCapabilities = false;
            return AfterGreeting();
        }
        imap->caps = &caps;
        if (job->manager)
            job->manager->OnCapabilities(job->accountId.data, job->jobId.data, &caps);
        return Advance();
    case kIMAPNoop:
        return UntaggedThenAdvance(ok, -1, text);
    case kIMAPLogin:
        if (!ok)
            return EndFailed(-3, text);
        // Servers may announce capabilities in untagged lines or within the tagged answer; the
        // second is tried only when the first yields none. If neither does, the earlier knowledge
        // stands.
        if (caps.Parse(Received(), protocolLevel) || caps.Parse(text, protocolLevel)) {
            capsKnown = true;
            imap->caps = &caps;
        }
        ClearReceived();
        loggedIn = true;
        return NextVerb();
    case kIMAPLogout:
        // A refused LOGOUT is noted on the job, but the session finishes all the same.
        if (!ok)
            job->COp::SetError(-1, text, kJobRunningWithError);
        ClearReceived();
        FinishJob(false);
        return kIMAPFinished;
    case kIMAPSelect: {
        std::string folder = op && op->text1 ? *op->text1 : "";
        // The operation may hold the marker kFolderListEntry instead of a name; the folder is then
        // the one at folderCursor in the job's list, or "" when there is none.
        const bool fromList = folder == kFolderListEntry;
        if (fromList) {
            const CEmailFolder* entry = imap->folders ? imap->folders->At(imap->folderCursor) : nullptr;
            folder = entry && entry->name.data ? entry->name.data : "";
        }
        if (!ok) {
            ClearReceived();
            // Moves past the refused folder, so that the next round does not select it again.
            if (fromList)
                ++imap->folderCursor;
            return Fail(-4, text);
        }
        // Set only once the server has accepted, so a refused SELECT leaves the former name in
        // place.
        imap->selectedFolder.Set(static_cast<int32_t>(folder.size()), folder.data());
        ParseUntaggedData(true);
        ClearReceived();
        return Advance();
    }
    case kIMAPCreate:
    case kIMAPDelete:
    case kIMAPRename:
    case kIMAPSubscribe:
    case kIMAPUnsubscribe: {
        ClearReceived();
        if (ok)
            return Advance();
        const int32_t failure = id == kIMAPCreate   ? -11
                                : id == kIMAPDelete ? -8
                                : id == kIMAPRename ? -7
                                : id == kIMAPSubscribe ? -9
                                                       : -10;
        return Fail(failure, text);
    }
    case kIMAPList:
    case kIMAPLsub: {
        if (ok) {
            imap->ParseFolderList(Received(), id == kIMAPList, true);
            ClearReceived();
            return Advance();
        }
        ClearReceived();
        job->SetJobResult(-1, text, kJobRunningWithError);
        // The step on failure counts from the first operation here.
        const int32_t index = !op ? job->OpCount() : op->stepOnFailure == kStepToLastOp ? job->OpCount() - 1
                                                                                          : op->stepOnFailure;
        job->SetCurrentOp(index);
        return NextVerb();
    }
    case kIMAPAppend:
        if (ok)
            return kIMAPAppendData;
        ClearReceived();
        return Fail(-12, text);
    case kIMAPAppendData:
        // Reset before the result is looked at, so that a refused APPEND does not leave the flag
        // set for the next one.
        appendWhole = false;
        ClearReceived();
        if (!ok)
            return Fail(-12, text);
        if (op) {
            // The UID is optional: without an APPENDUID code the operation's result and status
            // stay as they were, and the job still advances.
            const std::string uid = AppendedUID(text);
            if (!uid.empty()) {
                op->resultText.Set(static_cast<int32_t>(uid.size()), uid.data());
                op->status = kJobFinished;
            }
        }
        return Advance();
    case kIMAPExpunge:
        return UntaggedThenAdvance(ok, -6, text);
    case kIMAPUid:
        return HandleUID(ok, text);
    case kIMAPIdle:
    case kIMAPIdleWait:
    case kIMAPIdleEnd:
        return HandleIdle(state, ok, text);
    case kIMAPData:
        return HandOverMessage(ok, text);
    default:
        ClearReceived();
        FinishJob(false);
        return kIMAPFinished;
    }
}

int CIMAPConnection::HandleUID(bool ok, const char* text)
{
    CIMAPJob* imap = Job();
    CEmlOp* op = CurrentOp();
    if (!op || !imap) {
        ClearReceived();
        return Advance();
    }
    switch (op->subCommand) {
    case kIMAPFetch:
        if (op->text2 && *op->text2 == kUIDListGet) {
            // Collects the lines that arrived together with the tagged answer. A refused command
            // skips this, and ok then tells which of the two error texts applies.
            if (!ok || !TakeUIDLines()) {
                uidLines.clear();
                ClearReceived();
                return Fail(-1, ok ? "The server's UID listing passes its bounds" : text);
            }
            ClearReceived();
            expiry.Clear();
            const int listed = imap->UIDListReceived(GetTime(), uidLines, &expiry);
            uidLines.clear();
            if (listed == kUIDCacheTooLarge)
                return Fail(-1, "The server's UID listing passes its bounds");
            // An empty list is not reported as an error through Fail(); it just takes the
            // operation's failure step.
            return imap->uidList.Count() > 0 ? Advance() : StepOnFailure();
        }
        return UntaggedThenAdvance(ok, -1, text);
    case kIMAPStore: {
        ClearReceived();
        const char* user = credentials.user.data ? credentials.user.data : "";
        const char* host = endpoint.host.data ? endpoint.host.data : "";
        if (!ok) {
            // The server did not mark this expired message, so its UID is remembered again rather
            // than forgotten as on success.
            if (op->value == 2 && expiry.CurrentUID())
                imap->RememberUID(GetTime(), expiry.CurrentUID());
            return Fail(-1, text);
        }
        if (op->value == 1) {
            // The pointer comes from the job's list, so it is logged before ForgetUID() changes
            // what the job knows.
            const char* uid = imap->uidList.CurrentUID();
            LogTo(log, kLogMessage, kLogVerbose, "Deleted message UID '%s' for user '%s' from IMAP server %s:%ld",
                  uid ? uid : "", user, host, static_cast<long>(endpoint.port));
            imap->ForgetUID();
        } else if (op->value == 2) {
            if (const char* uid = expiry.CurrentUID()) {
                LogTo(log, kLogMessage, kLogVerbose, "Expired message UID '%s' for user '%s' from IMAP server %s:%ld",
                      uid, user, host, static_cast<long>(endpoint.port));
                imap->ForgetUID(uid);
            }
            // Returning the same state without moving currentOp repeats the operation for each
            // entry: three expired messages take three STORE commands, and only then does the job
            // step on.
            if (expiry.Next())
                return kIMAPUid;  // the next entry of the expiry list
        }
        job->SetCurrentOp(job->currentOp + 1);
        return NextVerb();
    }
    default:
        ClearReceived();
        return ok ? Advance() : Fail(-1, text);
    }
}

// Runs the cycle of start, wait and end. From the end it goes back to the start for a renewal, or
// on to the job's next work. An idleStart above zero marks an IDLE under way, here and in
// ReadResponse().
int CIMAPConnection::HandleIdle(CState* state, bool ok, const char* text)
{
    switch (state->id) {
    case kIMAPIdle:
        ClearReceived();
        // Two operations are skipped, the IDLE and the one that would end it: from index 3 the job
        // goes on at 5.
        if (!ok) {
            // A refused IDLE: nothing to wait for, nor to end.
            job->SetCurrentOp(job->currentOp + 2);
            return NextVerb();
        }
        idleStart = machine->clockSource();
        if (job->manager)
            job->manager->OnIdleStarted(job->accountId.data, job->jobId.data, Job());
        machine->timeout = kIdleRenewSeconds;
        AwaitResponse();
        return kIMAPIdleWait;
    case kIMAPIdleWait: {
        if (idleStart <= 0)
            return NextVerb();
        ParseUntaggedData(false);
        const CEmlOp* op = CurrentOp();
        // While the current operation is still the IDLE, nothing else is due, and the wait goes on
        // until it has lasted longer than kIdleLimitSeconds. It is then ended and begun anew.
        if (op && op->verb == kIMAPIdle) {
            if (machine->clockSource() - idleStart > kIdleLimitSeconds) {
                idleRenewing = true;
                return kIMAPIdleEnd;
            }
            AwaitResponse();
            return kIMAPIdleWait;
        }
        return kIMAPIdleEnd;  // other work came: the IDLE ends first
    }
    default: {
        // The buffer and both idle marks are reset before the result is checked, so a refused end
        // does not leave the session looking idle.
        ParseUntaggedData(true);
        ClearReceived();
        idleStart = 0;
        idleRenewing = false;
        if (!ok)
            return Fail(-1, text);
        const CEmlOp* op = CurrentOp();
        // If ending the IDLE is itself the current operation, it is now done and the job advances.
        // Otherwise the current operation has yet to run and must not be stepped over.
        if (op && op->verb == kIMAPIdleEnd)
            return Advance();
        return NextVerb();  // renewed: the IDLE operation begins again
    }
    }
}
