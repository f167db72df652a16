/*
 * Runs the life of one IMAP session around the commands it sends: starting a job, choosing how to
 * log in, tagging commands, handling time-outs and moving through the job's operations. StartJob
 * clears the session and enters state 0. After an ordinary greeting AfterGreeting picks the login
 * route, and later NextVerb turns the current operation into the next state. Advance,
 * StepOnFailure and Fail move within the job and end in NextVerb, while EndFailed finishes the job
 * and the session. The tag, the capabilities, the IDLE marks and the receive buffer are shared by
 * these steps.
 */
#include "retrieval/imap_connection.h"

#include "core/logs/log.h"
#include "core/logs/log_to.h"
#include "foundation/files/stream.h"
#include "foundation/text/markup_escape.h"
#include "net/socket.h"
#include "retrieval/email_protocol_client.h"
#include "retrieval/eml_prot_client_manager.h"
#include "retrieval/imap_client.h"
#include "retrieval/imap_job.h"
#include "retrieval/imap_quote.h"
#include "retrieval/imap_state_machine.h"

#include <arpa/inet.h>
#include <cstring>
#include <strings.h>

namespace {

// One state as AddStates hands it to the machine: its id, the states after success and after an
// error, and the name the status shows before a command was sent.
struct IMAPStateRow {
    int32_t id;
    int32_t next;
    int32_t errorNext;
    const char* name;
};

constexpr IMAPStateRow kStates[] = {
    {0, kIMAPGreeting, 1, "Connect"},
    {kIMAPGreeting, kIMAPLogin, 1, "Await greeting"},
    {kIMAPCommand, kIMAPCommand, 1, "Command"},
    {kIMAPCapability, 1, 1, "CAPABILITY"},
    {kIMAPNoop, 1, 1, "NOOP"},
    {kIMAPLogin, 1, 1, "LOGIN"},
    {kIMAPLogout, kIMAPFinished, 1, "LOGOUT"},
    {kIMAPSelect, 1, 1, "SELECT"},
    {kIMAPCreate, 1, 1, "CREATE"},
    {kIMAPDelete, 1, 1, "DELETE"},
    {kIMAPRename, 1, 1, "RENAME"},
    {kIMAPSubscribe, 1, 1, "SUBSCRIBE"},
    {kIMAPUnsubscribe, 1, 1, "UNSUBSCRIBE"},
    {kIMAPList, 1, 1, "LIST"},
    {kIMAPLsub, 1, 1, "LSUB"},
    {kIMAPAppend, kIMAPAppendData, 1, "APPEND"},
    {kIMAPAppendData, 1, 1, "APPEND"},
    {kIMAPIdle, kIMAPIdleWait, 1, "IDLE"},
    // A wait that outlives its time-out ends the IDLE, to begin it again.
    {kIMAPIdleWait, kIMAPIdleWait, kIMAPIdleEnd, "IDLE"},
    {kIMAPIdleEnd, 1, 1, "IDLE"},
    {kIMAPStartTLS, kIMAPLogin, 1, "STARTTLS"},
    {kIMAPExpunge, 1, 1, "EXPUNGE"},
    {kIMAPFetch, 1, 1, "FETCH"},
    {kIMAPStore, 1, 1, "STORE"},
    {kIMAPCopy, 1, 1, "COPY"},
    {kIMAPUid, kIMAPData, 1, "UID"},
    {kIMAPData, 1, 1, "DATA"},
    {kIMAPEnumerateMail, 1, 1, "Enumerating email"},
    {kIMAPEnumerateFolders, 1, 1, "Enumerating folders"},
    {kIMAPWait, kIMAPWait, kIMAPWait, "Wait"},
    {kIMAPFinished, kIMAPFinished, kIMAPFinished, "LOGOUT"},
};

}  // namespace

// Decides without side effects how to go on before a password is sent. The order of the tests is
// the rule: a later one counts only when the earlier ones did not settle it.
IMAPLoginRoute ChooseIMAPLoginRoute(bool tls, bool loopback, bool capsKnown, bool offersStartTLS, bool plainAllowed)
{
    if (tls)
        return kIMAPRouteLogin;
    // Asked before STARTTLS is looked at, since an unknown list would read as "not offered".
    if (!capsKnown)
        return kIMAPRouteCapability;
    // An offered STARTTLS is taken even for a loopback host or an account that allows plain login.
    if (offersStartTLS)
        return kIMAPRouteStartTLS;
    return loopback || plainAllowed ? kIMAPRouteLogin : kIMAPRouteRefuse;
}

// Judges the text alone and resolves no names, so a host name that merely points to this machine
// gives false, as does null or an empty host.
bool IsLoopbackHost(const char* host)
{
    if (!host || !*host)
        return false;
    if (strcasecmp(host, "localhost") == 0 || std::strcmp(host, "::1") == 0)
        return true;
    in_addr address {};
    return inet_pton(AF_INET, host, &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

CIMAPConnection::CIMAPConnection(CIMAPClient& owner, ClockSource clock) : CEmlClientConnection(clock), imapClient(owner)
{
    // The machine gets the same clock as the base, so a test clock drives both.
    machine = std::make_unique<CIMAPStateMachine>(clock, this);
}

CIMAPConnection::~CIMAPConnection() = default;

void CIMAPConnection::AddStates()
{
    for (const IMAPStateRow& row : kStates) {
        CState* state = new CState(row.id, row.next, row.errorNext, row.name);
        // A state that was not accepted still belongs to this loop and is freed here.
        if (AddState(&state) != 0)
            delete state;
    }
    machine->startState = 0;
    machine->finishedState = kIMAPFinished;
}

CIMAPJob* CIMAPConnection::Job() const { return imapClient.Job(job); }

// A non-null result implies that job is set, which callers such as SendSelect rely on.
CEmlOp* CIMAPConnection::CurrentOp() const { return job ? job->GetCurrentOp() : nullptr; }

bool CIMAPConnection::TLSActive() const { return socket && socket->tls; }

// Clears what one session learned or left half done. A new field that lives across steps belongs
// here too, or the next job on this connection starts with the last one's value.
void CIMAPConnection::ResetSession()
{
    tagCounter = 0;
    tag.Set(0, "");
    lastCommand.Set(0, "");
    protocolLevel.Set(0, "");
    caps.Empty();
    // Goes together with the emptied list: left true, it would make AfterGreeting read "no
    // STARTTLS" from a server not yet asked.
    capsKnown = false;
    loginCapabilities = false;
    loggedIn = false;
    idleStart = 0;
    idleRenewing = false;
    literalLeft = 0;
    discarding = false;
    literalStarted = false;
    message.reset();
    messageFile.clear();
    fetchedDate.clear();
    fetchedFlags.clear();
    appendSent = 0;
    appendWhole = false;
    expiry.Clear();
    uidLines.clear();
}

// Takes over a job without owning it here, clears buffers and session, and then copies the
// endpoint and credentials, which the trace name below needs. A null job changes nothing.
void CIMAPConnection::StartJob(CEmlJob* newJob)
{
    if (!newJob)
        return;
    job = newJob;
    send.Empty();
    ResetReceive();
    ResetSession();
    if (newJob->endpoint.host.length > 0)
        endpoint.SetFrom(newJob->endpoint);
    else if (client)
        endpoint.SetFrom(client->defaultEndpoint);
    credentials.Copy(newJob->credentials);
    // The result is not needed yet: SendLogin prepares again and fails there if the credentials
    // cannot be quoted.
    PrepareCredentials();
    // The job may have run on another session, whose capabilities say nothing about this one.
    if (CIMAPJob* imap = Job())
        imap->caps = nullptr;
    if (newJob->trace) {
        CStr name("IMAP");
        name.AppendSz(endpoint.host.data ? endpoint.host.data : "");
        name.AppendChar('_');
        // Port -1 is left out of the name. Host "mail", port 993 and user "ann" give
        // "IMAPmail_993_ann" before sanitizing.
        if (endpoint.port != -1)
            name.AppendFormat("%ld_", static_cast<long>(endpoint.port));
        name.AppendSz(credentials.user.data ? credentials.user.data : "");
        name.SanitizeFileName(0, 0);
        trace.Open(name.data, id);
    }
    SetState(0);
}

// Stores the quoted forms even when it returns false, so a caller must check the result before
// sending them.
bool CIMAPConnection::PrepareCredentials()
{
    const std::string user = credentials.user.data ? credentials.user.data : "";
    const std::string password = credentials.password.data ? credentials.password.data : "";
    const std::string quotedU = QuoteString(user);
    const std::string quotedP = QuoteString(password);
    quotedUser.Set(static_cast<int32_t>(quotedU.size()), quotedU.data());
    quotedPassword.Set(static_cast<int32_t>(quotedP.size()), quotedP.data());
    return CanQuote(user) && CanQuote(password);
}

void CIMAPConnection::GetTraceName(CStr& path)
{
    path.AppendSz("IMAP");
    path.AppendSz(endpoint.host.data ? endpoint.host.data : "");
    path.AppendFormat("_%ld.log", static_cast<long>(endpoint.port));
}

void CIMAPConnection::GetDescription(CStr& text) { text.AppendSz(WriteStatusXML().data); }

// Returns a reference to statusText, which the next call overwrites.
const CStr& CIMAPConnection::WriteStatusXML()
{
    statusText.Set(0, "");
    const CState* state = machine->states.GetAt(machine->current);
    statusText.AppendFormat("<state number=\"%ld\">", static_cast<long>(machine->current));
    // Prefers the last command, then the name of the state, then an empty text. It is escaped
    // because a command can hold user or folder names with markup characters.
    const char* shown = lastCommand.length > 0 ? lastCommand.data : state && state->name.data ? state->name.data : "";
    statusText.AppendEscaped(static_cast<int32_t>(std::strlen(shown)), shown, kEscapeXml);
    statusText.AppendSz("</state>");
    if (job) {
        statusText.AppendFormat("<job ops=\"%ld\" cur=\"%ld\">", static_cast<long>(job->OpCount()),
                                static_cast<long>(job->currentOp));
        if (const CEmlOp* op = job->GetCurrentOp())
            statusText.AppendFormat("<op verb=\"%ld\"/>", static_cast<long>(op->verb));
        else
            statusText.AppendSz("NULL");
        statusText.AppendSz("</job>\n");
    }
    return statusText;
}

int CIMAPConnection::RunState(CState* state)
{
    // The IDLE wait runs on a clock of its own; every other state on the
    // client's time-out.
    if (state->id != kIMAPIdleWait && owner && machine->timeout != owner->timeout)
        machine->timeout = owner->timeout;
    // The multiplexer steps a state that stays where it is again only when
    // input comes. A step that stays yet turns between a command and its
    // answer (an answer handled whose next operation has the same verb, or
    // a literal taken whose tagged answer may be here already) goes on now.
    int next = state->id;
    // Suppose an answer is handled and the next operation has the same verb: waiting goes from 1
    // to 0, so the loop runs again and sends. That turns 0 to 1, so it looks once more for input,
    // and an unchanged 1 ends it.
    int awaiting = 0;
    do {
        awaiting = IsAwaitingResponse();
        next = CEmlClientConnection::RunState(state);
    } while (next == state->id && machine->running && IsAwaitingResponse() != awaiting);
    return next;
}

// Two outcomes: a running IDLE is renewed, anything else is reported to the client and then
// closed.
void CIMAPConnection::OnTimeout()
{
    if (GetState() == kIMAPIdleWait && idleStart > 0) {
        // Not a failure: the IDLE ends (DONE) and begins again.
        idleRenewing = true;
        machine->stateFlag = 0;
        return;
    }
    if (client)
        client->OnConnectionError(this, -4, "Timeout");
    Close();
}

// With an IDLE ahead the session logs out in an orderly way instead of taking the base's course.
// If it is not waiting in IDLE now, EndIdle does nothing, and NextVerb logs out when it reaches
// the IDLE operation.
void CIMAPConnection::OnOutlived()
{
    const CIMAPJob* imap = Job();
    if (!imap || !imap->IdlesAhead()) {
        CEmlClientConnection::OnOutlived();
        return;
    }
    LogTo(log, kLogMessage, kLogDebug,
          "User '%s' connection to IMAP server %s:%ld reached its duration, logging out",
          credentials.user.data ? credentials.user.data : "", endpoint.host.data ? endpoint.host.data : "",
          static_cast<long>(endpoint.port));
    EndIdle();
}

// Moves a waiting session to the state that sends DONE. False, with nothing changed, when no IDLE
// is running.
bool CIMAPConnection::EndIdle()
{
    if (GetState() != kIMAPIdleWait || idleStart <= 0)
        return false;
    machine->current = kIMAPIdleEnd;
    machine->stateFlag = 0;
    // The state is set by hand here, so its entry time is too; otherwise the time already spent
    // idling would count against the new state's time-out.
    machine->entryTime = machine->clockSource();
    return true;
}

void CIMAPConnection::Consume(size_t count)
{
    if (count == 0)
        return;
    if (count >= static_cast<size_t>(receive.length)) {
        ClearReceived();
        return;
    }
    receive.Splice(static_cast<int32_t>(count), 0, 0, nullptr);
    // The offset referred to the text before the cut. Of 10 bytes, Consume(4) leaves 6, and
    // scanning begins again at the first of them.
    scanOffset = 0;
}

void CIMAPConnection::ClearReceived()
{
    if (receive.data)
        receive.Set(0, "");
    scanOffset = 0;
}

// Replaces the contents of send with one tagged command line and begins waiting for the answer.
// The given state is returned unchanged, so a step can end with this call.
int CIMAPConnection::SendTagged(const std::string& command, int32_t state)
{
    tag.Set(0, "");
    // The counter is in hex and starts at 0: with id "7" the eleventh command gets "h7ca ". The
    // space is part of the tag, so "h7c1 " is no prefix of "h7c10 ".
    tag.AppendFormat("h%sc%lx ", id.data ? id.data : "", static_cast<unsigned long>(tagCounter++));
    send.text.Set(0, "");
    send.offset = 0;
    send.text.Append(tag.length, tag.data);
    send.text.Append(static_cast<int32_t>(command.size()), command.data());
    send.text.AppendSz("\r\n");
    // lastCommand appears in the status text, so a login is kept there with the user name but
    // without the password.
    if (command.compare(0, 6, "LOGIN ") == 0) {
        lastCommand.Set(6, "LOGIN ");
        lastCommand.Append(quotedUser.length, quotedUser.data);
    } else {
        lastCommand.Set(static_cast<int32_t>(command.size()), command.data());
    }
    SetSending(1);
    AwaitAnswer();
    return state;
}

void CIMAPConnection::AwaitAnswer()
{
    AwaitResponse();
    // Watched for input at once: the answer may come before another step.
    if (!receiving)
        SetReceiving(1);
}

// Turns the current operation into a state. With no operation left a job ends in LOGOUT, and
// without a job the session is finished.
int CIMAPConnection::NextVerb()
{
    CEmlOp* op = CurrentOp();
    if (!op)
        return job ? kIMAPLogout : kIMAPFinished;
    // Checked before an IDLE begins, since the wait could last far beyond the allowed duration.
    if (op->verb == kIMAPIdle && Outlived())
        return kIMAPLogout;
    if (op->verb == kIMAPIdle && job->manager &&
        !job->manager->NextWork(job->accountId.data, job->jobId.data, Job())) {
        // NextWork is handed the job and may have moved it, so the operation is read again.
        op = CurrentOp();
        return op ? op->verb : kIMAPLogout;
    }
    return op->verb;
}

int CIMAPConnection::Advance()
{
    if (!job)
        return kIMAPFinished;
    const CEmlOp* op = CurrentOp();
    if (op)
        job->Step(op->stepOnSuccess);
    else
        job->SetCurrentOp(job->currentOp + 1);
    return NextVerb();
}

// Takes the operation's failure step, or a step of 1 without an operation. Loops such as
// EnumerateFolders also leave through it, so it records no error itself.
int CIMAPConnection::StepOnFailure()
{
    if (!job)
        return kIMAPFinished;
    const CEmlOp* op = CurrentOp();
    job->Step(op ? op->stepOnFailure : 1);
    return NextVerb();
}

// Records the error on the job but keeps the session going; EndFailed is for errors after which
// the connection cannot be used.
int CIMAPConnection::Fail(int32_t code, const char* text)
{
    if (job)
        job->SetJobResult(code, text, kJobRunningWithError);
    return StepOnFailure();
}

int CIMAPConnection::EndFailed(int32_t code, const char* text)
{
    if (job) {
        // Recorded without telling the manager: the failed finish does.
        job->COp::SetError(code, text, kJobRunningWithError);
        // Marked before FinishJob, while the job and its current operation can still be reached.
        if (CEmlOp* op = CurrentOp())
            op->SetError(code, text, kJobRunningWithError);
        FinishJob(true);
    }
    message.reset();
    return kIMAPFinished;
}

int CIMAPConnection::AfterGreeting()
{
    const bool loopback = IsLoopbackHost(endpoint.host.data);
    const CIMAPJob* imap = Job();
    switch (ChooseIMAPLoginRoute(TLSActive(), loopback, capsKnown, caps.Has("STARTTLS"),
                                 imap && imap->plainLoginAllowed)) {
    case kIMAPRouteLogin:
        // Without TLS and off loopback, this route is chosen only when the job allows plain login,
        // so the log notes it.
        if (!TLSActive() && !loopback)
            LogTo(log, kLogWarning, kLogGeneral,
                  "User '%s' logging in to IMAP server %s:%ld without TLS, as the account allows",
                  credentials.user.data ? credentials.user.data : "", endpoint.host.data ? endpoint.host.data : "",
                  static_cast<long>(endpoint.port));
        return kIMAPLogin;
    case kIMAPRouteStartTLS:
        return kIMAPStartTLS;
    case kIMAPRouteCapability:
        // Marks this CAPABILITY as part of logging in, as the same state also serves an operation
        // of a job.
        loginCapabilities = true;
        return kIMAPCapability;
    case kIMAPRouteRefuse:
        break;
    }
    return EndFailed(-3, "The IMAP server offers no TLS (STARTTLS): the password is not sent in the clear");
}
