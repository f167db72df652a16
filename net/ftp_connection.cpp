/*
 * Carries one FTP job at a time over a control connection, as a chain of numbered states.
 * SendCommand acts for the current state by sending a line, moving file data or picking a
 * successor, and HandleResponse judges the server's reply; both return the id of the state to be
 * in next. StartJob has to come first, since without a job both methods return kFinishedState. A
 * transfer goes from PASV to the file command, then to Pump, then to the closing reply, sharing
 * the data socket, the local file and the pending bytes, which CloseTransfer clears together. The
 * job leaves through ReleaseJob, either failed or completed after QUIT.
 */
#include "net/ftp_connection.h"

#include "foundation/files/file_ops.h"
#include "net/ftp_client.h"
#include "net/ftp_job.h"
#include "net/ftp_reply.h"
#include "net/net_result.h"

#include <cstring>
#include <poll.h>
#include <vector>

namespace {

// The login commands; each login type runs a list of them.
enum LoginStep : int {
    kUserPlain,
    kUserFirewall,
    kUserAtSite,
    kUserFirewallAtSite,
    kUserAtSiteFirewall,
    kUserAtFirewallAtSite,
    kPassPlain,
    kPassFirewall,
    kPassBoth,
    kAcctPlain,
    kAcctFirewall,
    kSiteHost,
    kOpenHost,
};

// The row is picked by the job's login type, so the rows must stay in the order of FTPLoginType.
// loginStep then indexes into the chosen row.
const std::vector<int>& LoginSteps(int type)
{
    static const std::vector<int> kTables[kFTPLoginTypeCount] = {
        {kUserPlain, kPassPlain, kAcctPlain},
        {kUserFirewall, kPassFirewall, kSiteHost, kUserPlain, kPassPlain, kAcctPlain},
        {kUserFirewall, kPassFirewall, kUserAtSite, kPassPlain, kAcctPlain},
        {kUserAtSite, kPassPlain, kAcctPlain},
        {kUserFirewall, kPassFirewall, kOpenHost, kUserPlain, kPassPlain, kAcctPlain},
        {kUserFirewallAtSite, kPassFirewall, kUserPlain, kPassPlain, kAcctPlain},
        {kUserAtSiteFirewall, kPassPlain, kAcctFirewall},
        {kUserAtFirewallAtSite, kPassBoth, kAcctPlain},
        {kUserFirewall, kPassFirewall, kUserPlain, kPassPlain, kAcctPlain},
    };
    // A type outside 0 to kFTPLoginTypeCount - 1 gets the plain login of row 0 instead of reading
    // past the table.
    return kTables[type >= 0 && type < kFTPLoginTypeCount ? type : 0];
}

std::string TextOf(const CStr& text)
{
    // A CStr may hold a null data pointer, which std::string must not be given.
    return text.data ? std::string(text.data, text.length) : std::string();
}

// A reply's text without its line end.
std::string ReplyLine(const char* text)
{
    std::string line = text ? text : "";
    // Only the end is trimmed: "550 No such file\r\n" becomes "550 No such file", while a
    // multi-line reply keeps its inner line breaks.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// No line breaks may reach the control connection from a path.
bool SafeArgument(const CStr& text)
{
    // The length test comes first, so an empty text is refused before memchr looks at its data. A
    // CR or LF inside a path would end the command early and turn the rest into a second command.
    return text.length > 0 && !std::memchr(text.data, '\r', text.length) &&
           !std::memchr(text.data, '\n', text.length);
}

}  // namespace

CFTPConnection::CFTPConnection(CFTPClient& client, ClockSource clock)
    : CClientConnection(clock), ftpClient(&client)
{
}

// The job is not deleted here because it belongs to the client's job list; only the data socket
// and the local file are this object's own.
CFTPConnection::~CFTPConnection()
{
    CloseTransfer();
}


// Registers one state per id. The loop relies on the enum's ids being consecutive and on names
// listing them in the same order, so a new state needs an entry in both at the same place.
void CFTPConnection::AddStates()
{
    const char* names[] = {"connect", "greeting", "login", "type", "next operation", "passive",
                           "command", "transfer", "transfer done", "delete", "rename from",
                           "rename to", "quit", "finished"};
    for (int32_t id = kConnectState; id <= kFinishedState; ++id) {
        // The default successor is the next id, and the finished state follows itself so that the
        // chain ends there.
        int32_t next = id == kFinishedState ? kFinishedState : id + 1;
        CState* state = new CState(id, next, kFinishedState, names[id - kConnectState]);
        // A state that AddState turns down is still owned here and has to be deleted.
        if (AddState(&state) != 0)
            delete state;
    }
    machine->startState = kConnectState;
    machine->finishedState = kFinishedState;
}

// Prepares the connection for newJob, which must not be null. Unsent and unread bytes and the
// login position are cleared, so nothing left from an earlier job can be taken for part of this
// one, and the job starts again at its first operation.
void CFTPConnection::StartJob(CFTPJob* newJob)
{
    job = newJob;
    endpoint.SetFrom(job->endpoint);
    credentials.Copy(job->credentials);
    send.Empty();
    ResetReceive();
    loginStep = 0;
    quitting = 0;
    greeted = 0;
    job->SetCurrentOp(0);
}

// Hands the job back to the caller, who must pass it on to the client. With job null, the state
// methods end the connection and a later FailJob does nothing, so a job is reported once.
CFTPJob* CFTPConnection::ReleaseJob()
{
    CFTPJob* released = job;
    job = nullptr;
    CloseTransfer();
    return released;
}

void CFTPConnection::FailJob(const char* text)
{
    if (!job)
        return;
    // The operation is reached through the job, so its error is set before the job is let go. The
    // client may retry or drop the job after that, so callers return at once without touching op
    // again.
    if (CFTPOp* op = job->GetCurrentOp())
        op->SetError(-1, text, -1);
    CFTPJob* held = ReleaseJob();
    // Once the pool has let go of the connection there is no client to tell, and the job is only
    // detached.
    if (CFTPClient* client = Client())
        client->RetryOrFail(held, -1, text);
}

void CFTPConnection::OnFinished(int flag)
{
    // Reset while a job is still held: the state's time ran out.
    if (job) {
        // Failure and QUIT both release the job before the connection finishes, so a job found
        // here was cut short. A passive transfer that got stuck gets its own text, as a blocked
        // data port is the likely cause.
        if (CFTPOp* op = job->GetCurrentOp(); op && GetState() == kTransferState && job->passive)
            FailJob("Passive FTP: Timeout error, remote server/firewall may not allow connections on "
                    "required port");
        else
            FailJob("Communications error");
    }
    CClientConnection::OnFinished(flag);
}

// Can be called repeatedly and with nothing open: Pump calls it at the end of a transfer, and
// ReleaseJob and the destructor call it again.
void CFTPConnection::CloseTransfer()
{
    if (data) {
        data->Close();
        data.reset();
    }
    dataConnected = 0;
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
    // Unsent bytes are dropped with the file, otherwise the next upload would begin with the tail
    // of this one.
    pending.Set(0, "");
    fileDone = 0;
}

// Replaces whatever was in the send buffer with line and its CR LF, so one command is outstanding
// at a time. It returns state unchanged, which lets SendCommand stay in that state until
// HandleResponse moves on.
int CFTPConnection::SendLine(const std::string& line, int32_t state)
{
    send.text.Set(0, "");
    send.offset = 0;
    send.text.Append(static_cast<int32_t>(line.size()), line.data());
    send.text.AppendSz("\r\n");
    SetSending(1);
    AwaitResponse();
    return state;
}

// Builds the line from the job's current login step. Missing texts count as empty, so a job
// without an account sends "ACCT " with nothing after it.
std::string CFTPConnection::LoginCommand() const
{
    const std::vector<int>& steps = LoginSteps(job->loginType);
    if (loginStep >= static_cast<int>(steps.size()))
        return "";
    std::string user = job->credentials.user.data ? job->credentials.user.data : "";
    std::string password = job->credentials.password.data ? job->credentials.password.data : "";
    std::string firewallUser = TextOf(job->firewallUser);
    std::string firewallPassword = TextOf(job->firewallPassword);
    std::string site = TextOf(job->siteHost);
    switch (steps[loginStep]) {
    case kUserPlain: return "USER " + user;
    case kUserFirewall: return "USER " + firewallUser;
    case kUserAtSite: return "USER " + user + "@" + site;
    case kUserFirewallAtSite: return "USER " + firewallUser + "@" + site;
    case kUserAtSiteFirewall: return "USER " + user + "@" + site + " " + firewallUser;
    case kUserAtFirewallAtSite: return "USER " + user + "@" + firewallUser + "@" + site;
    case kPassPlain: return "PASS " + password;
    case kPassFirewall: return "PASS " + firewallPassword;
    case kPassBoth: return "PASS " + password + "@" + firewallPassword;
    case kAcctPlain: return "ACCT " + TextOf(job->account);
    case kAcctFirewall: return "ACCT " + firewallPassword;
    case kSiteHost: return "SITE " + site;
    default: return "OPEN " + site;
    }
}

// Judges the reply to the step that LoginCommand last sent. In a plain login, 331 after USER
// raises loginStep from 0 to 1, PASS is sent, and 230 then goes straight to kTypeState without
// ACCT.
int CFTPConnection::HandleLogin(int code, const char* text)
{
    int step = LoginSteps(job->loginType)[loginStep];
    // Whatever the reply to ACCT, the transfer set-up follows.
    if (step == kAcctPlain || step == kAcctFirewall || code == 230 || code == 202)
        return kTypeState;
    if (code >= 400) {
        const char* what = step == kUserPlain   ? "Invalid user"
                           : step == kPassPlain ? "Invalid password"
                           : step == kSiteHost  ? "Invalid site"
                           : step == kOpenHost  ? "Invalid open"
                                                : "Invalid firewall login";
        // The server's own line is put in brackets after the reason, as in "Invalid password (530
        // Login incorrect)".
        std::string message = std::string(what) + " (" + ReplyLine(text) + ")";
        FailJob(message.c_str());
        return kFinishedState;
    }
    ++loginStep;
    // When the list runs out without a refusal, the login counts as done.
    return loginStep < static_cast<int>(LoginSteps(job->loginType).size()) ? kLoginState : kTypeState;
}

// Starts the data connection before the file command is sent, since the server expects it for the
// transfer that follows. The connect need not be complete when this returns true.
bool CFTPConnection::OpenPassive(const char* text)
{
    int port = CFTPReply::PassivePort(text);
    if (port <= 0)
        return false;
    data = std::make_unique<CSocket>();
    if (data->Create(kSocketNonBlocking | kSocketKeepAlive | kSocketDontLinger | kSocketReuseAddress,
                     SOCK_STREAM) != kNetOk ||
        data->Connect(ConnectHost(), port, 1) != kNetOk) {
        data.reset();
        return false;
    }
    // Pump sets this once the socket proves to be connected.
    dataConnected = 0;
    return true;
}

// Stepping past the last operation leaves the job without a current one, which kNextOpState turns
// into QUIT.
int CFTPConnection::NextOperation()
{
    job->Step(1);
    return kNextOpState;
}

// Moves a bounded amount of data and returns: kTransferState to be called again,
// kTransferDoneState when the file is through, or kFinishedState after a failure.
int CFTPConnection::Pump()
{
    CFTPOp* op = job->GetCurrentOp();
    if (!data || !op) {
        FailJob("Communications error");
        return kFinishedState;
    }
    if (!dataConnected) {
        pollfd wanted = {data->handle, POLLOUT, 0};
        // A zero time-out makes this a mere look at the socket; a connect still under way is tried
        // again on the next pass.
        if (poll(&wanted, 1, 0) != 1)
            return kTransferState;
        // The socket turns writable when a connect fails as well as when it succeeds, so the
        // socket error tells the two apart.
        if (data->GetSocketError() != 0) {
            FailJob("Communications error");
            return kFinishedState;
        }
        dataConnected = 1;
    }
    bool moved = false;
    if (op->kind == kFTPUpload) {
        // The limit of 16 rounds keeps one fast transfer from holding up the other work of the
        // loop.
        for (int rounds = 0; rounds < 16; ++rounds) {
            // The file is read again only when the last piece has gone out completely, so a
            // partial send never loses or reorders bytes.
            if (pending.length == 0 && !fileDone) {
                pending.Set(0, "");
                if (!pending.GrowFor(kPiece)) {
                    FailJob("Communications error");
                    return kFinishedState;
                }
                size_t got = std::fread(pending.data, 1, kPiece, file);
                pending.length = static_cast<int32_t>(got);
                pending.data[pending.length] = 0;
                // A short read marks the end. A file of exactly 65536 bytes fills the first piece,
                // so a second read returning 0 sets fileDone.
                fileDone = got < static_cast<size_t>(kPiece);
            }
            if (pending.length == 0)
                break;
            int32_t sent = 0;
            int rc = data->Send(pending.data, pending.length, &sent);
            if (rc == kNetWouldBlock || (rc == kNetOk && sent == 0))
                break;
            if (rc != kNetOk) {
                FailJob("Communications error");
                return kFinishedState;
            }
            moved = true;
            // The unsent tail moves to the front: with 65536 bytes pending and 20000 sent, 45536
            // remain for the next round.
            std::memmove(pending.data, pending.data + sent, pending.length - sent);
            pending.length -= sent;
            pending.data[pending.length] = 0;
        }
        if (fileDone && pending.length == 0) {
            // Closing the data connection tells the server that the file is complete, so it must
            // happen before the final reply is awaited.
            CloseTransfer();
            return kTransferDoneState;
        }
    } else {
        for (int rounds = 0; rounds < 16; ++rounds) {
            CStr chunk;
            chunk.Set(0, "");
            int rc = data->ReceiveAppend(chunk);
            // Received bytes are written before rc is looked at, because the last of them may
            // arrive together with the close.
            if (chunk.length > 0) {
                moved = true;
                if (std::fwrite(chunk.data, 1, chunk.length, file) != static_cast<size_t>(chunk.length)) {
                    FailJob("Communications error");
                    return kFinishedState;
                }
            }
            if (rc == kNetClosed) {
                // CloseTransfer ignores the result of fclose, so the flush comes first to catch a
                // write that fails late, as on a full disk.
                bool flushed = std::fflush(file) == 0;
                CloseTransfer();
                if (!flushed) {
                    FailJob("Communications error");
                    return kFinishedState;
                }
                return kTransferDoneState;
            }
            if (rc == kNetWouldBlock || (rc == kNetOk && chunk.length == 0))
                break;
            if (rc != kNetOk) {
                FailJob("Communications error");
                return kFinishedState;
            }
        }
    }
    // Data moving keeps the state's time-out away.
    if (moved)
        machine->entryTime = machine->clockSource();
    return kTransferState;
}

// States that send nothing and only choose a way on return another id directly; those that send or
// wait return their own.
int CFTPConnection::SendCommand(CState* state)
{
    if (!job)
        return kFinishedState;
    CFTPOp* op = job->GetCurrentOp();
    switch (state->id) {
    case kGreetingState:
        AwaitResponse();
        return state->id;
    case kLoginState:
        return SendLine(LoginCommand(), state->id);
    case kTypeState:
        return SendLine("TYPE I", state->id);
    case kNextOpState:
        if (!op)
            return kQuitState;
        // Folder commands need no data connection and skip PASV. A job that is not passive can
        // therefore still run them, and fails only at its first transfer.
        if (op->kind == kFTPChangeFolder || op->kind == kFTPMakeFolder)
            return kCommandState;
        if (!job->passive) {
            FailJob("Non passive mode (PORT command) not supported");
            return kFinishedState;
        }
        return kPassiveState;
    case kPassiveState:
        return SendLine("PASV", state->id);
    case kCommandState: {
        // The later DELE and RNTO use this same path, and tempName is the path with "_" added by
        // the CFTPOp constructor, so this one check covers them too.
        if (!SafeArgument(op->remotePath)) {
            FailJob("Communications error");
            return kFinishedState;
        }
        std::string remote = TextOf(op->remotePath);
        if (op->kind == kFTPChangeFolder)
            return SendLine("CWD " + remote, state->id);
        if (op->kind == kFTPMakeFolder)
            return SendLine("MKD " + remote, state->id);
        bool upload = op->kind == kFTPUpload;
        // The local file is opened before the command goes out, so a bad local path fails without
        // starting a transfer. For a download, "wb" empties an existing file at this point, before
        // the server has answered.
        file = std::fopen(op->localPath.data ? op->localPath.data : "", upload ? "rb" : "wb");
        if (!file) {
            std::string text = "Couldn't open file '" + TextOf(op->localPath) + "' for " +
                               (upload ? "read" : "write");
            FailJob(text.c_str());
            return kFinishedState;
        }
        if (!upload)
            return SendLine("RETR " + remote, state->id);
        // A replacing upload is stored under the temporary name, so the old remote file stays
        // whole while data is moving.
        return SendLine("STOR " + (op->tempName.length > 0 ? TextOf(op->tempName) : remote), state->id);
    }
    case kTransferState:
        return Pump();
    case kTransferDoneState:
        AwaitResponse();
        return state->id;
    case kDeleteState:
        return SendLine("DELE " + TextOf(op->remotePath), state->id);
    case kRenameFromState:
        return SendLine("RNFR " + TextOf(op->tempName), state->id);
    case kRenameToState:
        return SendLine("RNTO " + TextOf(op->remotePath), state->id);
    case kQuitState:
        quitting = 1;
        return SendLine("QUIT", state->id);
    default:
        return state->id;
    }
}

int CFTPConnection::ReadResponse(CState* state, int* code, CStr& text)
{
    // Takes one reply at most; bytes after it stay in receive for the next call.
    return CFTPReply::Take(receive, code, text);
}

// Replies are judged by their first digit in most states: 1xx means more is to come, 2xx success,
// 3xx that a further command is needed. Each failure goes through FailJob, which also closes an
// open transfer.
int CFTPConnection::HandleResponse(CState* state, int code, const char* text)
{
    if (!job)
        return kFinishedState;
    CFTPOp* op = job->GetCurrentOp();
    bool positive = code >= 200 && code < 300;
    switch (state->id) {
    case kGreetingState:
        if (code >= 100 && code < 200)
            return state->id;  // "120 ready in a moment": the greeting follows
        if (!positive) {
            FailJob("Communications error");
            return kFinishedState;
        }
        greeted = 1;
        loginStep = 0;
        return kLoginState;
    case kLoginState:
        return HandleLogin(code, text);
    case kTypeState:
        if (!positive) {
            FailJob("Couldn't set transfer type to binary");
            return kFinishedState;
        }
        return kNextOpState;
    case kPassiveState:
        if (code != 227 || !OpenPassive(text)) {
            FailJob("Passive mode (PASV) not supported");
            return kFinishedState;
        }
        return kCommandState;
    case kCommandState:
        if (op->kind == kFTPChangeFolder || op->kind == kFTPMakeFolder) {
            // A folder that exists already is no failure of a make-folder.
            if (!positive && op->kind == kFTPChangeFolder) {
                FailJob(ReplyLine(text).c_str());
                return kFinishedState;
            }
            // A refused MKD keeps its code and text on the operation but is marked finished, and
            // the job goes on.
            op->SetError(positive ? 0 : code, positive ? nullptr : ReplyLine(text).c_str(), kJobFinished);
            return NextOperation();
        }
        // The preliminary reply, such as 150, starts the data moving. Any other code fails the
        // job, even a 2xx.
        if (code >= 100 && code < 200)
            return kTransferState;
        FailJob(ReplyLine(text).c_str());
        return kFinishedState;
    case kTransferDoneState:
        if (code >= 100 && code < 200)
            return state->id;
        if (!positive) {
            FailJob(ReplyLine(text).c_str());
            return kFinishedState;
        }
        if (op->deleteAfter)
            DeleteFileSafe(op->localPath.data, 0);
        // For remote path "a.txt" the upload went to "a.txt_"; now follow DELE a.txt, RNFR a.txt_
        // and RNTO a.txt, and only the last one finishes the operation.
        if (op->tempName.length > 0)
            return kDeleteState;
        op->SetError(0, nullptr, kJobFinished);
        return NextOperation();
    case kDeleteState:
        // The file may not be there yet: the rename follows either way.
        return kRenameFromState;
    case kRenameFromState:
        // RNFR succeeds with a 3xx code such as 350, since the server still waits for the new
        // name.
        if (code < 300 || code >= 400) {
            FailJob(ReplyLine(text).c_str());
            return kFinishedState;
        }
        return kRenameToState;
    case kRenameToState:
        if (!positive) {
            FailJob(ReplyLine(text).c_str());
            return kFinishedState;
        }
        op->SetError(0, nullptr, kJobFinished);
        return NextOperation();
    case kQuitState: {
        // Any reply to QUIT completes the job, as all its operations are done by then. Releasing
        // it first keeps OnFinished from reporting an error.
        CFTPJob* held = ReleaseJob();
        if (CFTPClient* client = Client())
            client->CompleteJob(held);
        return kFinishedState;
    }
    default:
        return kFinishedState;
    }
}
