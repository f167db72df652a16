/*
 * Drives one POP3 session as a set of steps for a state machine: SendCommand sends what a state
 * needs, ReadResponse splits the server's reply off the receive buffer, and HandleResponse chooses
 * the next state. After login the job's operation list takes over, since the verb of its current
 * operation is returned as the next state and MoveBy shifts the cursor. The handlers share the
 * held job, the message in reception, the expiry list and listReceived, which decides whether the
 * job is handed back as failed or finished. StartJob has to run first, because it clears what the
 * former session left. A message is dropped with ForgetMessage before its job is handed back, so
 * that no part-written file stays behind.
 */
#include "retrieval/pop3_connection.h"

#include "core/crypto/md5_hex.h"
#include "core/logs/log.h"
#include "core/logs/log_to.h"
#include "foundation/codecs/checksum.h"
#include "foundation/files/stream.h"
#include "net/socket.h"
#include "retrieval/eml_op.h"
#include "retrieval/eml_prot_client_manager.h"
#include "retrieval/pop3_client.h"
#include "retrieval/pop3_job.h"
#include "retrieval/pop3_reply.h"
#include "retrieval/pop3_state_machine.h"
#include "retrieval/pop3_states.h"
#include "retrieval/retrieval_result.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>

namespace {

// The job's own result setter, which tells the manager nothing.
using CPOP3BaseJob = CNetJob<CEmlJob, CEmlOp>;

// Message file names count on across every connection of the process, so
// that two sessions that start fetching in the same second never pick one
// name (they would write into one file).
std::atomic<uint32_t> pop3FileCounter{0};

// The reply text up to its first CR or LF.
std::string FirstLineOf(const char* text)
{
    // A null text gives an empty line, and a text without a break is kept whole: "denied\r\nmore"
    // becomes "denied".
    std::string line = text ? text : "";
    const size_t end = line.find_first_of("\r\n");
    if (end != std::string::npos)
        line.resize(end);
    return line;
}

// Used on the user name and password. A break inside either would end the USER, PASS or APOP line
// early, and the server would read the rest as another command. Null counts as having no break.
bool HasLineBreak(const char* text)
{
    return text && std::strpbrk(text, "\r\n") != nullptr;
}

}  // namespace

CPOP3Connection::CPOP3Connection(CPOP3Client& owner, ClockSource clock)
    : CEmlClientConnection(clock), pop3Client(&owner)
{
    // The same clock goes to the base class and to the machine, so a caller that passes its own
    // clock sets the time of both.
    machine = std::make_unique<CPOP3StateMachine>(clock, this);
}

// The client may be half gone already: a message still in reception is
// left as it is.
CPOP3Connection::~CPOP3Connection() = default;

// Never null, because the result goes straight into %s formats and std::string, and neither may be
// given a null pointer. The pointer leads into endpoint, so it must not be kept across StartJob.
const char* CPOP3Connection::Host() const
{
    return endpoint.host.data ? endpoint.host.data : "";
}

const char* CPOP3Connection::User() const
{
    return credentials.user.data ? credentials.user.data : "";
}

// Asks the socket for the address it is really connected to instead of judging the configured host
// name. Each failure answers false, which makes HandleStls treat the peer as remote.
bool CPOP3Connection::PeerIsLoopback() const
{
    if (!socket || socket->handle < 0)
        return false;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(socket->handle, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        // Matches ::1 only; an IPv4 loopback address mapped into IPv6 is taken as remote.
        return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
    }
    return false;
}

// newJob must not be null, as it is read at once. What the former session left in the buffers,
// message, timestamp and expiry list is cleared here, so that nothing of one account reaches the
// next.
void CPOP3Connection::StartJob(CEmlJob* newJob)
{
    job = newJob;
    send.Empty();
    send.text.Set(0, "");
    send.offset = 0;
    ResetReceive();
    endpoint.SetFrom(job->endpoint);
    credentials.Copy(job->credentials);
    ForgetMessage();
    apopTimestamp.clear();
    // Until the listing comes, an end of the session counts as a failed check.
    listReceived = false;
    expiry.Clear();
    const CPOP3Client* pop3 = Client();
    if (job->trace || (pop3 && pop3->diagnostic)) {
        std::string prefix = "POP3";
        prefix += Host();
        prefix += "_" + std::to_string(endpoint.port) + "_" + User();
        trace.Open(prefix.c_str(), id);
    } else {
        trace.Stop();
    }
    // Comes last, so that the connect state finds the endpoint, the credentials and the emptied
    // buffers in place.
    SetState(kPOP3Connect);
}

void CPOP3Connection::Record(int code, const char* text)
{
    if (!job)
        return;
    // The call qualified with the base class bypasses the override of SetJobResult. Before the
    // listing that keeps the manager from hearing of the same error twice, here and at the failed
    // finish.
    if (listReceived)
        job->SetJobResult(code, text, kJobRunningWithError);
    else
        job->CPOP3BaseJob::SetJobResult(code, text, kJobRunningWithError);
}

void CPOP3Connection::FailJob(int code, const char* text)
{
    // Done ahead of the job test, so that a part-written file is dropped even when no job is held.
    ForgetMessage();
    if (!job)
        return;
    // Recorded alone: a failed finish tells the manager, and a finished one
    // must not hide the error from it.
    job->CPOP3BaseJob::SetJobResult(code, text, kJobRunningWithError);
    if (listReceived && job->manager)
        job->manager->OnJobError(job->accountId.data, job->jobId.data, job);
    // The argument is the failed flag: true before the listing, false after it. listReceived is
    // therefore read here and cleared only afterwards.
    FinishJob(!listReceived);
    listReceived = false;
}

// Answers the end state, so that a handler can record the error and leave in one return statement.
// QUIT is not sent on this way out.
int CPOP3Connection::Abort(int code, const std::string& text)
{
    FailJob(code, text.c_str());
    return kPOP3End;
}

void CPOP3Connection::OnTimeout()
{
    // The client is told while the job is still held. After Close the job would already have been
    // handed back as finished, with no error on it.
    if (owner)
        owner->OnConnectionError(this, kPOP3Timeout, "Timeout");
    Close();
}

void CPOP3Connection::OnFinished(int flag)
{
    // The session ended with its job still held (no operation left).
    if (job) {
        ForgetMessage();
        // A session that ends before its listing hands the job back as failed, even when no error
        // was recorded on it.
        FinishJob(!listReceived);
        listReceived = false;
    }
    ReleaseSessionMemory();
    CEmlClientConnection::OnFinished(flag);
}

void CPOP3Connection::ReleaseSessionMemory()
{
    // scanOffset is a position in the receive buffer, so it must return to 0 together with the
    // buffer it refers to.
    receive.ReplaceBuffer(0);
    scanOffset = 0;
    expiry.Clear();
}

void CPOP3Connection::OnClose()
{
    if (job) {
        ForgetMessage();
        // Unlike OnFinished, this does not look at listReceived: a close that comes from outside
        // the session's own course never marks the job as failed.
        FinishJob(false);
        listReceived = false;
    }
    ReleaseSessionMemory();
}

// Without a job the state element stands alone. With a job whose cursor is on no operation, the
// word NULL takes the place of the op element.
void CPOP3Connection::GetDescription(CStr& text)
{
    text.Set(0, "");
    text.AppendFormat("<state number=\"%ld\"/>", static_cast<long>(GetState()));
    if (!job)
        return;
    text.AppendFormat("<job ops=\"%ld\" cur=\"%ld\">", static_cast<long>(job->OpCount()),
                      static_cast<long>(job->currentOp));
    if (const CEmlOp* op = job->GetCurrentOp())
        text.AppendFormat("<op verb=\"%ld\"/>", static_cast<long>(op->verb));
    else
        text.AppendSz("NULL");
    text.AppendSz("</job>\n");
}

// Queues one command and hands back the state it was given, so that callers can send and choose
// the state in one return. Pass await as false when the reply is waited for elsewhere: the listing
// state waits by itself, and RETR is read by ReceiveMessage. The line must hold no CR or LF, which
// is not checked here.
int CPOP3Connection::SendLine(const std::string& line, int32_t state, bool await)
{
    send.text.Set(0, "");
    // Goes back to 0 with each new line, since an offset left from the former command would point
    // into the middle of this one.
    send.offset = 0;
    send.text.Append(static_cast<int32_t>(line.size()), line.data());
    send.text.AppendSz("\r\n");
    SetSending(1);
    if (await)
        AwaitResponse();
    return state;
}

// Operation verbs and state numbers share one numbering, which is why a verb can be returned as
// the next state. Without a job or a current operation the session ends.
int CPOP3Connection::CurrentVerb()
{
    const CEmlOp* op = job ? job->GetCurrentOp() : nullptr;
    return op ? op->verb : kPOP3End;
}

// Steps of 1 lead to the following operation; an operation's stepOnSuccess and stepOnFailure may
// name another distance.
int CPOP3Connection::MoveBy(int32_t steps)
{
    if (!job)
        return kPOP3End;
    job->Step(steps);
    return CurrentVerb();
}

int CPOP3Connection::NextOperation()
{
    return MoveBy(1);
}

// ---- Replies ----

int CPOP3Connection::ReadResponse(CState* state, int* code, CStr& text)
{
    // Answers 0 while the reply is incomplete, which leaves the buffer alone until more bytes
    // come, and 1 once code and text are set. A code of kReplyFault means that the reply broke a
    // bound or the protocol.
    const CPOP3Client* pop3 = Client();
    const int32_t maxLine = pop3 ? pop3->maxReplyLine : CPOP3Client::kDefaultMaxReplyLine;
    const std::string_view data = Received();
    const POP3Status status = ReadPOP3Status(data);
    if (status.kind == POP3Status::kIncomplete) {
        // Bounds a first line whose end has not come, so that a server that never ends its line
        // cannot make the buffer grow on. With a bound of 1000, the 1001st byte fails the reply.
        if (receive.length > maxLine) {
            *code = kReplyFault;
            text.Format("POP3 server %s:%ld sent a reply line longer than %ld bytes", Host(), Port(),
                        static_cast<long>(maxLine));
            return 1;
        }
        return 0;
    }
    // Only a +OK listing has further lines up to a closing dot. A refusal is a single line and
    // takes the common path below.
    if (state->id == kPOP3UidlListing && status.kind == POP3Status::kOk) {
        const int32_t maxListing = pop3 ? pop3->maxListing : CPOP3Client::kDefaultMaxListing;
        // The end mark CR LF dot CR LF is 5 bytes long, so up to 4 of them may lie before
        // scanOffset when it arrives in two reads. An offset of 100 searches from 96, and one of 3
        // from 0.
        const size_t from = static_cast<size_t>(scanOffset > 4 ? scanOffset - 4 : 0);
        const bool complete = FindPOP3ListingEnd(data, from) != std::string_view::npos;
        // Tested before completeness, so a listing over the bound fails even when its end has
        // already come.
        if (receive.length > maxListing) {
            *code = kReplyFault;
            text.Format("POP3 server %s:%ld sent a UIDL listing longer than %ld bytes", Host(), Port(),
                        static_cast<long>(maxListing));
            return 1;
        }
        if (!complete)
            return 0;
    }
    // status.length includes the line end, hence the 2 extra bytes: a bound of 512 lets 514
    // through. This catches a long line that arrived complete in one read and so never met the
    // test for incomplete ones.
    if (status.length > static_cast<size_t>(maxLine) + 2) {
        *code = kReplyFault;
        text.Format("POP3 server %s:%ld sent a reply line longer than %ld bytes", Host(), Port(),
                    static_cast<long>(maxLine));
        return 1;
    }
    if (status.kind == POP3Status::kOther) {
        *code = kReplyFault;
        text.Format("Protocol Failure: POP3 server %s:%ld answered neither +OK nor -ERR", Host(), Port());
        return 1;
    }
    // Everything needed from status is used before the cut further down, which changes the buffer
    // that status was read from. The cut removes just this reply; bytes behind it stay, and
    // HandleStls relies on seeing them.
    text.Set(static_cast<int32_t>(status.text.size()), status.text.data());
    if (status.kind == POP3Status::kOk) {
        *code = 1;
    } else {
        *code = 0;
        // STLS refused only tells that the server offers no TLS.
        if (state->id != kPOP3Stls) {
            // The refusal is put on the job here, so the handlers for PASS, APOP, STAT, UIDL and
            // DELE need not record it again. USER covers APOP too, which is sent in the same
            // state.
            const bool login = state->id == kPOP3User || state->id == kPOP3Pass;
            Record(login ? kPOP3LoginRefused : kPOP3CommandRefused,
                   status.text.empty() ? "Protocol Failure" : std::string(status.text).c_str());
        }
    }
    // The listing's handler reads the whole reply from the buffer.
    if (state->id != kPOP3UidlListing)
        receive.Mid(static_cast<int32_t>(status.length), receive.length - static_cast<int32_t>(status.length));
    return 1;
}

int CPOP3Connection::HandleResponse(CState* state, int code, const char* text)
{
    if (code == kReplyFault) {
        LogTo(log, kLogWarning, kLogGeneral, "%s", text);
        // The error code is chosen by the wording of the text, so the messages for bounds in
        // ReadResponse must keep the words "longer than". A text without them is reported as a
        // protocol failure.
        return Abort(std::strstr(text, "longer than") ? kPOP3ReplyTooLong : kPOP3ProtocolFailure, text);
    }
    switch (state->id) {
    case kPOP3Greeting:
        return HandleGreeting(code, text);
    case kPOP3Stls:
        return HandleStls(code);
    // APOP carries name and proof in one command, so its answer already decides the login. With
    // USER a +OK only leads on to PASS.
    case kPOP3User:
        if (job && job->credentials.mechanism == kPOP3LoginAPOP)
            return HandleLogin(code, text);
        if (code == 1)
            return kPOP3Pass;
        LogTo(log, kLogWarning, kLogCritical, "Received error while awaiting POP3 USER response for user '%s': %s",
              User(), FirstLineOf(text).c_str());
        // Unlike a refused PASS, which still goes through QUIT, this hands the job back at once
        // and ends the session.
        FailJob(kPOP3LoginRefused, text);
        return kPOP3End;
    case kPOP3Pass:
        return HandleLogin(code, text);
    case kPOP3Stat: {
        if (code != 1)
            return kPOP3Quit;
        const char* blank = std::strchr(text, ' ');
        // Reads the number after the first blank, so a text of "+OK 2 320" gives 2. A text without
        // a blank is read from its start, and one without a number gives 0, which leads to QUIT.
        const long count = std::strtol(blank ? blank + 1 : text, nullptr, 10);
        if (count > 0)
            return kPOP3Placeholder;
        LogTo(log, kLogMessage, kLogFull, "No messages for user '%s' on POP3 server %s:%ld", User(), Host(), Port());
        return kPOP3Quit;
    }
    case kPOP3UidlListing:
        return HandleListing(code);
    case kPOP3Dele:
        return HandleDelete(code, text);
    case kPOP3Expire:
        return HandleExpire(code, text);
    // The reply code does not matter here. A refused login also arrives at this point, and as no
    // listing has come, its job is handed back as failed with the error recorded earlier.
    case kPOP3Quit:
        ForgetMessage();
        if (job) {
            FinishJob(!listReceived);
            listReceived = false;
        }
        return kPOP3End;
    // Without a job the state stays as it is, and the connection goes on waiting.
    case kPOP3NextOp:
        return job ? NextOperation() : state->id;
    default:
        return state->next;
    }
}

int CPOP3Connection::HandleGreeting(int code, const char* text)
{
    if (code != 1) {
        LogTo(log, kLogWarning, kLogFull, "Received error while awaiting POP3 server greeting for user '%s': %s",
              User(), FirstLineOf(text).c_str());
        FailJob(kPOP3CommandRefused, FirstLineOf(text).c_str());
        return kPOP3End;
    }
    // Kept now because the digest is made only in the user state, when the greeting has left the
    // buffer.
    apopTimestamp = POP3APOPTimestamp(text);
    // The one check of the credentials for line breaks. It has to stay ahead of every login
    // command, since SendLine sends what it is given.
    if (HasLineBreak(User()) || HasLineBreak(credentials.password.data)) {
        LogTo(log, kLogError, kLogCritical, "User name or password of user '%s' holds a line break: not sent", User());
        return Abort(kPOP3LoginRefused, "Authentication not attempted: user name or password holds a line break");
    }
    // A connection in TLS from the start logs in at once; a plain one asks
    // for TLS first.
    return endpoint.ssl ? kPOP3User : kPOP3Stls;
}

int CPOP3Connection::HandleStls(int code)
{
    if (code == 1) {
        // Bytes that came with the answer were sent before TLS: whoever
        // could write them could write the rest of the session too.
        if (receive.length > 0) {
            LogTo(log, kLogWarning, kLogGeneral, "POP3 server %s:%ld sent data before TLS started", Host(), Port());
            return Abort(kPOP3ProtocolFailure, "Protocol Failure: data sent before TLS started");
        }
        // Once the server has accepted STLS there is no way back to a login in clear: a handshake
        // that cannot start ends the session.
        if (!socket || socket->StartTLS(nullptr, kTLSClient, Host(), endpoint.verifyPeer) != 0)
            return Abort(kPOP3ProtocolFailure, "Couldn't start TLS");
        return kPOP3User;
    }
    // The cast is not checked at run time, so a job given to this connection must be a CPOP3Job.
    const bool allowed = job && static_cast<CPOP3Job*>(job)->allowClearLogin;
    // Tested ahead of the account's setting, so a loopback login goes on without the warning
    // below.
    if (PeerIsLoopback())
        return kPOP3User;
    if (allowed) {
        LogTo(log, kLogWarning, kLogGeneral,
              "POP3 server %s:%ld offers no STLS: user '%s' logs in without TLS, as the account allows", Host(), Port(),
              User());
        return kPOP3User;
    }
    LogTo(log, kLogError, kLogCritical,
          "POP3 server %s:%ld offers no STLS: the password of user '%s' is not sent without TLS", Host(), Port(),
          User());
    // ReadResponse records nothing for a refused STLS, so the reason is put on the job here. The
    // QUIT that follows then hands the job back as failed with it.
    Record(kPOP3ClearLoginRefused, "Authentication not attempted: the server offers no STLS and the account does "
                                   "not allow a login without TLS");
    return kPOP3Quit;
}

int CPOP3Connection::HandleLogin(int code, const char* text)
{
    // The cursor has not moved yet, so login leads to the operation the job currently stands on.
    if (code == 1)
        return CurrentVerb();
    LogTo(log, kLogError, kLogGeneral, "Authentication failed for user '%s' on POP3 server %s:%ld: '%s'", User(),
          Host(), Port(), FirstLineOf(text).c_str());
    if (job && job->credentials.mechanism == kPOP3LoginAPOP)
        LogTo(log, kLogError, kLogGeneral,
              "Make sure the POP3 server supports APOP and that the password supplied is correct");
    // The refusal is already on the job from ReadResponse, so this only logs it and lets QUIT hand
    // the job back.
    return kPOP3Quit;
}

int CPOP3Connection::HandleListing(int code)
{
    if (code != 1) {
        ResetReceive();
        // errorText normally holds the server's refusal, as ReadResponse recorded it just before;
        // the fixed text serves when it is empty.
        return Abort(kPOP3CommandRefused, job && job->errorText.length > 0 ? job->errorText.data : "UIDL refused");
    }
    ForgetMessage();
    // Set before the lines are looked at, so an empty mailbox also counts as a check that went
    // through.
    listReceived = true;
    // No more lines than a listing may have entries (each line costs more
    // than its bytes).
    std::vector<std::string> lines = POP3ListingLines(Received(), CEmlUIDList::kMaxEntries);
    // The lines are strings of their own by now, so the buffer they were read from can be emptied.
    ResetReceive();
    if (!job)
        return kPOP3End;
    if (!lines.empty()) {
        expiry.Clear();
        // The size is tested first, so UIDListReceived never gets more than kMaxEntries lines. It
        // also receives the expiry list, which SendExpire later works through.
        const int compared = lines.size() > static_cast<size_t>(CEmlUIDList::kMaxEntries)
                                 ? kUIDCacheTooLarge
                                 : job->UIDListReceived(std::time(nullptr), lines, &expiry);
        if (compared == kUIDCacheTooLarge) {
            // A listing past the bounds fetches nothing.
            listReceived = false;
            LogTo(log, kLogWarning, kLogGeneral, "UIDL listing of user '%s' on POP3 server %s:%ld passes its bounds",
                  User(), Host(), Port());
            return Abort(kPOP3ReplyTooLong, "UIDL listing too large");
        }
    } else {
        // With no message on the server there is nothing to compare, so the job's list is emptied,
        // and the operations go on.
        job->uidList.Clear();
        LogTo(log, kLogMessage, kLogDebug, "0 messages for user '%s' on POP3 server %s:%ld, so closing connection",
              User(), Host(), Port());
    }
    return NextOperation();
}

// ---- Commands ----

int CPOP3Connection::SendCommand(CState* state)
{
    // The test that follows relies on state numbers: those from kPOP3Stat upward count as logged
    // in. QUIT is left out because it would otherwise choose itself again without ever being sent,
    // and a message in reception is left out so that it can be read to its end.
    const int32_t id = state->id;
    // Before each command once logged in: a removed or disabled account
    // ends its session at once.
    if (job && job->manager && id >= kPOP3Stat && id != kPOP3Quit && !message.Active() &&
        !job->manager->IsAccountActive(job->accountId.data, job->jobId.data))
        return kPOP3Quit;
    switch (id) {
    case kPOP3Connected:
        SetReceiving(1);
        ResetReceive();
        return state->next;
    // Neither state sends anything: the server speaks first at the greeting, and UIDL has already
    // been sent when the listing state is entered.
    case kPOP3Greeting:
    case kPOP3UidlListing:
        AwaitResponse();
        return id;
    case kPOP3Stls:
        return SendLine("STLS", id, true);
    case kPOP3User: {
        if (job && job->credentials.mechanism == kPOP3LoginAPOP) {
            std::string material = apopTimestamp;
            material += credentials.password.data ? credentials.password.data : "";
            // MD5HexDigest allocates the digest, and this function owns it: it is copied into the
            // line and then released with std::free.
            char* digest = nullptr;
            if (MD5HexDigest(static_cast<int32_t>(material.size()), material.data(), &digest) != 0 || !digest)
                return Abort(kPOP3LoginRefused, "APOP digest failed");
            std::string line = "APOP ";
            line += User();
            line += " ";
            line += digest;
            std::free(digest);
            return SendLine(line, id, true);
        }
        return SendLine(std::string("USER ") + User(), id, true);
    }
    case kPOP3Pass:
        return SendLine(std::string("PASS ") + (credentials.password.data ? credentials.password.data : ""), id, true);
    case kPOP3Stat:
        LogTo(log, kLogMessage, kLogDebug, "User '%s' got STAT from POP3 server %s:%ld: %s", User(), Host(), Port(),
              receive.data ? receive.data : "");
        return NextOperation();
    case kPOP3Uidl:
        ForgetMessage();
        ResetReceive();
        // Moves to the listing state at once, because ReadResponse looks for the closing dot only
        // under that state. Under this one it would take the first line as the whole reply.
        return SendLine("UIDL", kPOP3UidlListing, false);
    // This state is entered many times for one message: the first time it sends RETR, and from
    // then on, while the message is active, it takes in the bytes that have arrived.
    case kPOP3Retr:
        return message.Active() ? ReceiveMessage() : SendRetr();
    case kPOP3Dele:
        return SendDelete();
    case kPOP3Expire:
        return SendExpire();
    case kPOP3Loop:
        return Loop();
    case kPOP3Quit:
        LogTo(log, kLogMessage, kLogDebug, "User '%s' sending QUIT to POP3 server %s:%ld", User(), Host(), Port());
        ResetReceive();
        return SendLine("QUIT", id, true);
    case kPOP3NextOp:
        if (!job) {
            AwaitResponse();
            return id;
        }
        return NextOperation();
    default:
        return id;
    }
}

// Joins time, counter, UID hash, host and port. At time 1700000000 the first part is 1700000000 %
// 1048575 = 259925. The time part repeats after about 12 days and the counter after 65535 names,
// so it is the parts together that keep names apart.
std::string CPOP3Connection::BuildFileName(const std::string& uid)
{
    const uint32_t counter = pop3FileCounter.fetch_add(1);
    CStr name;
    name.Format("POP3%lu.%lu.%lu.%s-%ld", static_cast<unsigned long>(std::time(nullptr) % 0xFFFFF),
                static_cast<unsigned long>(counter % 0xFFFF),
                static_cast<unsigned long>(HashString(uid.c_str(), 1, 0xFFFF)), Host(), Port());
    // The host comes from the account's settings and may hold characters that a file name must not
    // have.
    name.SanitizeFileName(1, 1);
    return name.data ? std::string(name.data, name.length) : std::string();
}

int CPOP3Connection::SendRetr()
{
    CEmlUIDMsg* entry = nullptr;
    // With no current UID, for instance when nothing is new, the operation is passed over without
    // sending anything.
    if (!job || job->CurrentUID(entry) != 0 || !entry) {
        ForgetMessage();
        ResetReceive();
        return NextOperation();
    }
    ForgetMessage();
    LogTo(log, kLogMessage, kLogFull, "User '%s' requesting message (%s) '%s' from POP3 server %s:%ld", User(),
          entry->Number().c_str(), entry->UID().c_str(), Host(), Port());
    // Begin makes the message active, which turns the next pass through SendCommand into
    // ReceiveMessage. The reply is not awaited through ReadResponse, which would take only its
    // first line.
    message.Begin(BuildFileName(entry->UID()));
    ResetReceive();
    SetReceiving(1);
    return SendLine("RETR " + entry->Number(), kPOP3Retr, false);
}

int CPOP3Connection::ReceiveMessage()
{
    if (!receiving)
        SetReceiving(1);
    const CPOP3Client* pop3 = Client();
    const int32_t maxLine = pop3 ? pop3->maxReplyLine : CPOP3Client::kDefaultMaxReplyLine;
    const int64_t maxMessage = pop3 ? pop3->maxMessage : CPOP3Client::kDefaultMaxMessage;
    CPOP3Client* owner = Client();
    const CPOP3MessageReception::Result taken =
        message.Take(receive, maxLine, maxMessage, [owner](const std::string& name) {
            return owner ? owner->CreateStream(name.c_str()) : nullptr;
        });
    // Handled apart from taken.step: the file is removed at once, while the switch below alone
    // decides where the session goes.
    if (taken.writeFailed && owner)
        owner->DiscardStream(message.FileName().c_str());
    CEmlUIDMsg* entry = nullptr;
    if (job)
        job->CurrentUID(entry);
    const char* uid = entry ? entry->UID().c_str() : "";
    if (taken.streamMissing)
        LogTo(log, kLogError, kLogCritical,
              "Cannot create stream for message '%s' for user '%s' from POP3 server %s:%ld, check disk space and "
              "permissions on folder",
              uid, User(), Host(), Port());
    if (taken.writeFailed)
        LogTo(log, kLogError, kLogCritical,
              "Cannot write message '%s' for user '%s' from POP3 server %s:%ld, check disk space and permissions on "
              "folder",
              uid, User(), Host(), Port());
    const CEmlOp* op = job ? job->GetCurrentOp() : nullptr;
    // Without a current operation a failure moves on by one.
    const int32_t onFailure = op ? op->stepOnFailure : 1;
    switch (taken.step) {
    case CPOP3MessageReception::kMore:
        return kPOP3Retr;
    case CPOP3MessageReception::kTooLong:
        LogTo(log, kLogWarning, kLogGeneral, "POP3 server %s:%ld sent a reply line longer than %ld bytes", Host(),
              Port(), static_cast<long>(maxLine));
        return Abort(kPOP3ReplyTooLong, "RETR reply line too long");
    case CPOP3MessageReception::kProtocolFailure:
        // What follows cannot be told from the next reply: the session
        // ends, and the message is fetched at the next check.
        LogTo(log, kLogWarning, kLogGeneral, "POP3 server %s:%ld answered RETR with neither +OK nor -ERR", Host(),
              Port());
        return Abort(kPOP3ProtocolFailure, "Protocol Failure: RETR answered with neither +OK nor -ERR");
    case CPOP3MessageReception::kTooLarge:
        // Its end may never come: the session ends without DELE, and the
        // part already written is dropped.
        LogTo(log, kLogWarning, kLogGeneral,
              "Message '%s' for user '%s' from POP3 server %s:%ld passed the largest message size of %lld bytes; it "
              "stays on the server",
              uid, User(), Host(), Port(), static_cast<long long>(maxMessage));
        ForgetMessage();
        ResetReceive();
        return Abort(kPOP3MessageTooLarge, "Message larger than the largest message size");
    // The server refused this one message. The error is recorded, but the session goes on with the
    // operation that stepOnFailure names.
    case CPOP3MessageReception::kRefused:
        Record(kPOP3CommandRefused, taken.text.empty() ? "Protocol Failure" : taken.text.c_str());
        ForgetMessage();
        ResetReceive();
        return MoveBy(onFailure);
    case CPOP3MessageReception::kDropped:
        ResetReceive();
        ForgetMessage();
        return MoveBy(onFailure);
    case CPOP3MessageReception::kComplete:
        break;
    }
    // Emptied before the message is handed over, so that the next command starts with a clean
    // buffer.
    ResetReceive();
    return FinishMessage();
}

int CPOP3Connection::FinishMessage()
{
    const CEmlOp* op = job ? job->GetCurrentOp() : nullptr;
    const int32_t onFailure = op ? op->stepOnFailure : 1;
    const int32_t action = op ? op->value : kPOP3Keep;
    CEmlUIDMsg* entry = nullptr;
    if (!job || job->CurrentUID(entry) != 0 || !entry) {
        ForgetMessage();
        return MoveBy(onFailure);
    }
    // A copy, because processing works on the job that holds the list, and the log lines after the
    // call still need the UID.
    const CEmlUIDMsg kept(entry->Folder(), entry->Number(), entry->UID());
    const std::string name = message.FileName();
    std::unique_ptr<CStream> content = message.TakeStream();
    // content is passed by reference, so the job can take the stream over. What it leaves there is
    // destroyed when this function returns.
    const int answer =
        job->ProcessFetchedMessage(std::time(nullptr), "INBOX", kept, name.c_str(), content, nullptr, nullptr);
    if (answer == 0)
        return NextOperation();
    // Not taken: its file would be left to nobody.
    if (CPOP3Client* pop3 = Client(); pop3 && !name.empty())
        pop3->DiscardStream(name.c_str());
    // Only the keep action logs the skipped message here; either way the operation's stepOnFailure
    // is followed.
    if (action == kPOP3Keep) {
        if (answer == kEmlNoLocalRecipient)
            LogTo(log, kLogWarning, kLogGeneral,
                  "Skipping message '%s' for user '%s' from POP3 server %s:%ld, no recipients at the configured "
                  "domain(s) found",
                  kept.UID().c_str(), User(), Host(), Port());
        else
            LogTo(log, kLogWarning, kLogGeneral,
                  "Skipping message '%s' for user '%s' from POP3 server %s:%ld, storage error encountered",
                  kept.UID().c_str(), User(), Host(), Port());
    }
    return MoveBy(onFailure);
}

void CPOP3Connection::ForgetMessage()
{
    // The name is read after Forget has run, so Forget must leave it in place. No job is needed,
    // only the client that discards the file.
    if (message.Forget()) {
        if (CPOP3Client* pop3 = Client(); pop3 && !message.FileName().empty())
            pop3->DiscardStream(message.FileName().c_str());
    }
}

int CPOP3Connection::SendDelete()
{
    CEmlUIDMsg* entry = nullptr;
    if (!job || job->CurrentUID(entry) != 0 || !entry)
        return NextOperation();
    LogTo(log, kLogMessage, kLogDebug, "Deleting message (%s) '%s' for user '%s' from POP3 server %s:%ld",
          entry->Number().c_str(), entry->UID().c_str(), User(), Host(), Port());
    ResetReceive();
    return SendLine("DELE " + entry->Number(), kPOP3Dele, true);
}

int CPOP3Connection::HandleDelete(int code, const char* text)
{
    CEmlUIDMsg* entry = nullptr;
    if (job)
        job->CurrentUID(entry);
    // Copied before ForgetUID, which may remove the entry the text belongs to.
    const std::string uid = entry ? entry->UID() : std::string();
    if (code == 1) {
        ResetReceive();
        LogTo(log, kLogMessage, kLogVerbose, "Deleted message '%s' for user '%s' from POP3 server %s:%ld", uid.c_str(),
              User(), Host(), Port());
        // The UID is forgotten only after the server confirmed the deletion. If it were forgotten
        // on a refusal, the message would look new at the next check and be fetched again.
        if (job && entry)
            job->ForgetUID(uid.c_str());
    } else if (log && log->Passes(kLogWarning, kLogGeneral)) {
        // The server's own words are logged only from debug level upward; below it the line goes
        // without them.
        if (log->GetLevel() < kLogDebug)
            LogTo(log, kLogWarning, kLogGeneral, "Could not delete message '%s' for user '%s' from POP3 server %s:%ld",
                  uid.c_str(), User(), Host(), Port());
        else
            LogTo(log, kLogWarning, kLogDebug,
                  "Could not delete message '%s' for user '%s' from POP3 server %s:%ld, '%s'", uid.c_str(), User(),
                  Host(), Port(), FirstLineOf(text).c_str());
    }
    return NextOperation();
}

int CPOP3Connection::SendExpire()
{
    // The expiry list has its own cursor, apart from the job's current UID. Past its last entry
    // there is nothing to send, and the job moves on.
    const CEmlUIDMsg* entry = expiry.At(expiry.Cursor());
    if (!entry) {
        ResetReceive();
        return NextOperation();
    }
    std::string number = entry->Number();
    // Keeps what stands before the first blank: "12 abc" gives "12". Without a blank, find answers
    // npos and the number stays whole.
    number = number.substr(0, number.find(' '));
    LogTo(log, kLogMessage, kLogDebug, "Expiring message (%s) '%s' for user '%s' from POP3 server %s:%ld",
          number.c_str(), entry->UID().c_str(), User(), Host(), Port());
    ResetReceive();
    return SendLine("DELE " + number, kPOP3Expire, true);
}

int CPOP3Connection::HandleExpire(int code, const char* text)
{
    // The cursor has not moved since SendExpire, so this is the entry whose DELE is being
    // answered.
    const CEmlUIDMsg* entry = expiry.At(expiry.Cursor());
    const std::string uid = entry ? entry->UID() : std::string();
    if (code == 1) {
        ResetReceive();
        LogTo(log, kLogMessage, kLogVerbose, "Expired message '%s' for user '%s' from POP3 server %s:%ld", uid.c_str(),
              User(), Host(), Port());
        if (job && entry)
            job->ForgetUID(uid.c_str());
    } else {
        if (log && log->Passes(kLogWarning, kLogGeneral)) {
            if (log->GetLevel() < kLogDebug)
                LogTo(log, kLogWarning, kLogGeneral,
                      "Could not expire message '%s' for user '%s' from POP3 server %s:%ld", uid.c_str(), User(),
                      Host(), Port());
            else
                LogTo(log, kLogWarning, kLogDebug,
                      "Could not expire message '%s' for user '%s' from POP3 server %s:%ld, '%s'", uid.c_str(), User(),
                      Host(), Port(), FirstLineOf(text).c_str());
        }
        // Keeps the UID known, with the current time, since the message is still on the server and
        // would otherwise be fetched as new.
        if (job && entry)
            job->RememberUID(std::time(nullptr), uid.c_str());
    }
    // Moves on after a refusal too; otherwise the same DELE would be sent again without end.
    expiry.Next();
    // Stepped again on the next pass to send the next DELE.
    SetReceiving(0);
    return kPOP3Expire;
}

int CPOP3Connection::Loop()
{
    if (!job)
        return kPOP3End;
    // 0 means that another UID is now current, and stepOnSuccess then chooses the operation that
    // deals with it. Any other answer leaves the loop for the following operation; when the time
    // is used up, the messages left over wait for the next check.
    const int rc = job->NextUID(std::time(nullptr));
    const CEmlOp* op = job->GetCurrentOp();
    if (rc == 0)
        return MoveBy(op ? op->stepOnSuccess : 1);
    if (rc == kEmlJobOutOfTime)
        LogTo(log, kLogMessage, kLogDebug,
              "User '%s' max duration reached: remaining email will be collected next time, disconnecting from %s:%ld",
              User(), Host(), Port());
    return NextOperation();
}
