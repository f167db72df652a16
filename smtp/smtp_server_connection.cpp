/*
 * Runs one client's SMTP session on top of the state machine of CServerConnection. AddStates
 * builds the machine from the state and command tables. In the command state RunState limits the
 * time and length of the incoming line, and the base reader hands a whole line to DispatchCommand;
 * ExecuteCommand then parses it and runs its handler, while the other states go through
 * HandleState. Each handler yields an SMTPOutcome that SMTPNextState turns into the next state. A
 * command's line stays in the receive buffer until Reply or Refuse takes it out, so a held command
 * can be run again from there.
 */
#include "smtp/smtp_server_connection.h"

#include "core/logs/log.h"
#include "core/xml/xml_writer.h"
#include "foundation/text/text_or_empty.h"
#include "foundation/time/date_text.h"
#include "message/private_address.h"
#include "net/net_result.h"
#include "net/server_socket.h"
#include "net/socket.h"
#include "net/tls_credentials.h"
#include "smtp/smtp_command_line.h"
#include "smtp/smtp_command_table.h"
#include "smtp/smtp_server.h"
#include "smtp/smtp_states.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Appends "<name>text</name>" with the text escaped.
void AppendElement(CStr& out, const char* name, int32_t length, const char* text)
{
    // The element name is written as it is and must be a plain literal; only the text is escaped.
    out.AppendFormat("<%s>", name);
    XMLAppendEscaped(out, length, text);
    out.AppendFormat("</%s>", name);
}

}  // namespace

// The owner is dereferenced here and must not be null. SMTP_WAITCOMMAND is the state in which
// lines ending in CRLF are read as commands.
CSMTPServerConnection::CSMTPServerConnection(CSMTPServer* owner, ClockSource clock)
    : CServerConnection(SMTP_WAITCOMMAND, "\r\n", clock), server(owner), messageData(*owner), reader(*this)
{
}

CSMTPServerConnection::~CSMTPServerConnection() = default;

// AddState and AddCommandState take over the object when they return 0. With any other result it
// still belongs to this loop and is deleted.
void CSMTPServerConnection::AddStates()
{
    for (const SMTPStateEntry& entry : SMTPStates()) {
        CState* state = new CState(entry.id, entry.next, entry.errorNext, entry.name);
        if (AddState(&state) != 0)
            delete state;
    }
    for (const SMTPCommandEntry& entry : SMTPCommands()) {
        CCommandState* command =
            new CCommandState(entry.id, entry.next, entry.errorNext, entry.name, entry.reply, entry.help);
        if (AddCommandState(&command) != 0)
            delete command;
    }
    // Each client enters at SMTP_CONNECT, which clears what the previous one left. Success and
    // failure both end in SMTP_SERVERFINISHED, where the connection is logged as closing and
    // disconnected.
    machine->startState = SMTP_CONNECT;
    machine->finishedState = SMTP_SERVERFINISHED;
    machine->failureState = SMTP_SERVERFINISHED;
}

// Never null: without an accepted socket or an address it is the empty text. The pointer belongs
// to the socket, so it must not be kept beyond it.
const char* CSMTPServerConnection::ClientAddress() const
{
    const CServerSocket* peer = Accepted();
    return peer && peer->peerAddress.data ? peer->peerAddress.data : "";
}

bool CSMTPServerConnection::UnderTLS() const
{
    return socket && socket->tls != nullptr;
}

// Returns a copy without the line end, so it stays valid after the line is taken from the buffer.
// If no line end has arrived, the whole buffer is returned.
std::string CSMTPServerConnection::CommandLine() const
{
    int32_t end = CSMTPSessionReader::LineEnd(receive);
    if (end < 0)
        end = receive.length;
    return std::string(receive.data ? receive.data : "", static_cast<size_t>(end));
}

// A special greeting replaces the host, the version and the time altogether. Otherwise the version
// part brings its own leading space, so that leaving it out leaves no gap: "server ready" or
// "server (name version build) ready".
void CSMTPServerConnection::Greet()
{
    const CSMTPServerSettings& settings = server->settings;
    CStr text;
    if (settings.greetSpecial.length > 0) {
        text.Format("220 %s \r\n", TextOrEmpty(settings.greetSpecial.data));
    } else {
        CStr version;
        if (settings.greetWithVersion)
            version.Format(" (%s %s %s)", TextOrEmpty(settings.productName.data), TextOrEmpty(settings.version.data),
                           TextOrEmpty(settings.buildText.data));
        const time_t now = time(nullptr);
        CStr date;
        SetDate(date, now, 1);
        CStr clock;
        SetTime(clock, now, 1);
        text.Format("220 %s ESMTP server%s ready %s %s\r\n", TextOrEmpty(settings.greetHost.data),
                    TextOrEmpty(version.data), TextOrEmpty(date.data), TextOrEmpty(clock.data));
    }
    send.text.Set(text.length, text.data);
    SendReply();
}

void CSMTPServerConnection::SetStatus(int32_t id)
{
    // Waiting keeps the label of the last command, so the status shows what the client did last.
    if (id == SMTP_WAITCOMMAND)
        return;
    statusLabel.Set(0, "");
    statusLabel.AppendSz(SMTPStatusLabel(id));
}

// A negative length means that the text is zero-terminated. Text that is empty after trimming is
// not logged.
void CSMTPServerConnection::LogTraffic(bool received, const char* text, int32_t length)
{
    CLog* log = server->conversationLog.get();
    if (!log || !text)
        return;
    CStr line;
    line.Set(length < 0 ? static_cast<int32_t>(std::strlen(text)) : length, text);
    line.Trim();
    if (line.length == 0)
        return;
    // Made at the first logged line and cleared by ResetSession, so all lines of one session share
    // a prefix. The clock and a random number tell apart sessions from the same address.
    if (logPrefix.length == 0)
        logPrefix.Format("[%s]%x%x", ClientAddress(), static_cast<unsigned>(machine->clock),
                         static_cast<unsigned>(random()));
    const bool tls = UnderTLS();
    CStr entry;
    entry.Set(logPrefix.length, logPrefix.data);
    // The arrow gives the direction and its shaft the transport: "=>" is received under TLS, "<-"
    // is sent in plain.
    entry.AppendSz(received ? (tls ? "=>" : "->") : (tls ? "<=" : "<-"));
    entry.Append(line.length, line.data);
    log->Write(kLogMessage, kLogGeneral, entry.data);
}

void CSMTPServerConnection::SendReply()
{
    send.offset = 0;
    SetSending(1);
    LogTraffic(false, send.text.data, send.text.length);
}

// Sends without touching the receive buffer, whereas Reply also removes the command line that is
// being answered.
void CSMTPServerConnection::SendText(const char* text)
{
    send.text.Set(0, "");
    send.text.AppendSz(text);
    SendReply();
}

// Ownership of the source passes to the send buffer with release. The content is not written to
// the conversation log.
void CSMTPServerConnection::SendFrom(std::unique_ptr<CSendSource> source)
{
    send.text.Set(0, "");
    send.offset = 0;
    send.SetSource(source.release());
    SetSending(1);
}

void CSMTPServerConnection::Reply(const char* text)
{
    send.text.Set(0, "");
    send.text.AppendSz(text);
    reader.TakeLine();
    SendReply();
}

// Tries to send the reply and close within the same pass. True means that the reply went out whole
// and the connection is closed; false means it is still open, with what is left of the reply
// waiting for the normal sending.
bool CSMTPServerConnection::ReplyAndClose(const char* text)
{
    Reply(text);
    // Under TLS the close waits for the peer's part of the shutdown.
    if (!socket || socket->tls || !IsSendWithinRate())
        return false;
    int32_t sent = 0;
    if (Send(&sent) != kNetOk || sending)
        return false;
    LogTraffic(false, "[Closing]");
    Disconnect();
    return true;
}

void CSMTPServerConnection::Refuse(SMTPFailure failure, std::initializer_list<std::string_view> values)
{
    // The values are views, so they are formatted into the reply before the line is taken from the
    // buffer they might point into.
    FormatSMTPFailure(send.text, failure, values);
    reader.TakeLine();
    SendReply();
}

void CSMTPServerConnection::CloseAtShutdown()
{
    // Leaves alone connections without a client and those already finishing.
    const int32_t state = GetState();
    if (!IsActive() || !HasSocket() || state == SMTP_SERVERFINISHED || state == SMTP_AWAITFURTHER)
        return;
    CStr text;
    FormatSMTPFailure(text, SMTPFailure::ShuttingDown, {server->settings.serverName});
    int32_t sent = 0;
    // Goes straight to the socket instead of through the send buffer, because the connection is
    // closed in this same call and no later pass would send it.
    socket->Send(text.data, text.length, &sent);
    LogTraffic(false, text.data, text.length);
    Disconnect();
}

void CSMTPServerConnection::SetHeloName(std::string_view name)
{
    if (name.empty())
        heloName.Set(0, nullptr);
    else
        heloName.Set(static_cast<int32_t>(name.size()), name.data());
}

// Counts the line as well as testing it. With a maximum of N, the first N overlong lines are only
// refused and the next one ends the session.
bool CSMTPServerConnection::OverlongLineEnds()
{
    return ++overlongLines > CSMTPServerSettings::kMaxOverlongLines;
}

bool CSMTPServerConnection::BeginTLS()
{
    return socket && socket->StartTLS(server->credentials.get(), kTLSServer, nullptr) == 0;
}

// Each piece of data goes to Verify, logged or not. The conversation log gets only the size of the
// piece, not its content.
void CSMTPServerConnection::OnData(std::string_view data, bool lineStart)
{
    messageData.Verify(data);
    if (server->conversationLog && lineStart) {
        CStr entry;
        entry.Format("[MIME DATA %ldbytes]", static_cast<long>(data.size()));
        LogTraffic(true, entry.data, entry.length);
    }
}

void CSMTPServerConnection::GetDescription(CStr& text)
{
    text.Set(0, "");
    WriteStatusXML(text);
}

void CSMTPServerConnection::WriteStatusXML(CStr& out) const
{
    AppendElement(out, "status", statusLabel.length, statusLabel.data ? statusLabel.data : "");
    if (!transaction.open)
        return;
    transaction.WriteStatusXML(out);
    // An authenticated session whose name is null shows an empty login; a session that has not
    // authenticated shows "anonymous".
    const bool named = auth.authenticated && auth.user;
    const char* login = named ? auth.userName.data : "anonymous";
    login = login ? login : "";
    AppendElement(out, "login", static_cast<int32_t>(std::strlen(login)), login);
}

void CSMTPServerConnection::ResetEnvelope()
{
    senderChecks.Reset(kCheckPhaseMail | kCheckPhaseData, SessionClock());
    transaction.ResetSender();
}

void CSMTPServerConnection::ReleaseMessage()
{
    // The message's name comes from the transaction, so this must run before the transaction
    // releases the message.
    messageData.Discard(server->recvStore, transaction.message ? transaction.message->GetName() : nullptr);
    messageData.handOff.Abandon();
    transaction.ReleaseMessage();
    // Only the data phase is reset: what was found for the sender at MAIL stays, unlike in
    // ResetEnvelope.
    senderChecks.Reset(kCheckPhaseData, SessionClock());
}

// Builds the set of checks anew before resetting both phases. ResetSession does this last, after
// the envelope and the message are gone.
void CSMTPServerConnection::ResetChecks()
{
    BuildChecks(senderChecks);
    senderChecks.Reset(kCheckPhaseMail | kCheckPhaseData, SessionClock());
}

const CSenderCheckSettings& CSMTPServerConnection::CheckSettings()
{
    return server->senderChecks;
}

bool CSMTPServerConnection::IsRelayIP(const char* ip)
{
    // The null verb and mark and the false flag ask for the bare answer without a log entry. A
    // null or empty address may not relay.
    return ip && *ip && server->IsRelayAllowed(ip, nullptr, nullptr, false);
}

bool CSMTPServerConnection::IsExplicitlyAllowed()
{
    const CServerSocket* peer = Accepted();
    return peer && peer->explicitAllow != 0;
}

CLog* CSMTPServerConnection::CheckLog()
{
    return server->GetLog();
}

void CSMTPServerConnection::CountBlocked(int counter)
{
    server->Count(counter == kCheckBlockedSender ? CSMTPServer::kEmailRecvBlockSender
                                                 : CSMTPServer::kEmailRecvBlockIP);
}

// Brings the session back to the state before any command. The HELO name is not touched here;
// SMTP_CONNECT clears it separately for a new client.
void CSMTPServerConnection::ResetSession()
{
    ResetEnvelope();
    statusLabel.Set(0, "");
    ResetReceive();
    ReleaseMessage();
    auth.Forget();
    trace.hideReceived = 0;
    overlongLines = 0;
    rejectedSenders = 0;
    probeGuard.Reset();
    discardingLine = false;
    reader.ForgetCommand();
    logPrefix.Set(0, "");
    if (server->conversationLog)
        server->conversationLog->Flush(0);
    ResetChecks();
}

// Does not disconnect by itself: it wipes the reader, and a true result tells the caller to return
// the Close outcome.
bool CSMTPServerConnection::ClosedAsBlocked()
{
    const char* address = ClientAddress();
    if (!server->IsBlocked(address))
        return false;
    server->Log(kLogMessage, kLogDebug, "Client %s temporarily blocked", address);
    reader.Wipe();
    return true;
}

// With a limit of 3 the first two events pass and the third closes. Private addresses and a count
// of zero are exempt. Like ClosedAsBlocked it only reports; the caller does the closing.
bool CSMTPServerConnection::ClosedAtLimit(int32_t action, int32_t count, int32_t limit, const char* what)
{
    const char* address = ClientAddress();
    if (action <= CSMTPServerSettings::kLimitNone || count <= 0 || count < limit || IsPrivateIPAddress(address))
        return false;
    const char* done = "connection closed";
    // The address is blocked as a side effect of this test, and only for the block action. If the
    // block is not made, the log names the closing alone.
    if (action == CSMTPServerSettings::kLimitBlock && server->BlockAddress(address))
        done = "connection closed and IP temporarily blocked";
    server->Log(kLogMessage, kLogDebug, "%s %s: %s", address, what, done);
    return true;
}

// True means that this pass is used up and the outcome decides the next state; false means that
// the buffer may be read as a command. scanOffset returns to 0 whenever the buffer changes,
// because positions in the old text no longer hold.
bool CSMTPServerConnection::TakeOverlong(SMTPOutcome* outcome)
{
    *outcome = SMTPOutcome::Stay;
    if (discardingLine) {
        int32_t end = CSMTPSessionReader::LineEnd(receive);
        if (end < 0) {
            // A CR at the very end may begin the line's end.
            const bool keepCR = receive.length > 0 && receive.data[receive.length - 1] == '\r';
            receive.Set(0, keepCR ? "\r" : "");
            scanOffset = 0;
            return true;
        }
        receive.Mid(end + 2, receive.length - end - 2);
        scanOffset = 0;
        discardingLine = false;
        return false;
    }
    const int32_t limit =
        SMTPLineLimit(std::string_view(receive.data ? receive.data : "", static_cast<size_t>(receive.length)),
                      maxCommandLength);
    int32_t end = CSMTPSessionReader::LineEnd(receive);
    // The line end may lie at most one below the limit: with 512, an end at 511 passes and one at
    // 512 is too long.
    if (receive.length < limit || (end >= 0 && end < limit))
        return false;
    const bool ends = OverlongLineEnds();
    LogTraffic(true, "[Line too long]");
    // If the end has arrived, only this line is removed and commands after it are kept. Otherwise
    // the start is dropped and discardingLine makes later passes swallow the rest, so that the
    // tail is not run as a command.
    if (end >= 0) {
        receive.Mid(end + 2, receive.length - end - 2);
    } else {
        receive.Set(0, receive.data[receive.length - 1] == '\r' ? "\r" : "");
        discardingLine = true;
    }
    scanOffset = 0;
    FormatSMTPFailure(send.text, SMTPFailure::LineTooLong);
    SendReply();
    // The refusal is queued in either case; the outcome only adds the closing.
    if (ends)
        *outcome = SMTPOutcome::Close;
    return true;
}

int CSMTPServerConnection::RunState(CState* state)
{
    if (!state || state->id != commandState)
        return CServerConnection::RunState(state);
    const int next = ReadCommandLine(state);
    // The deadline exists only while part of a line is waiting. Leaving the state or emptying the
    // buffer ends it.
    if (next != commandState || receive.length == 0) {
        lineDeadline = 0;
        return next;
    }
    // Set once per line, so a client that sends a byte now and then gains no time: with a timeout
    // of 60 a line begun at 1000 must be whole by 1060, even if more of it came at 1050.
    if (lineDeadline == 0)
        lineDeadline = SessionClock() + machine->timeout;
    ExpireBy(lineDeadline);
    return next;
}

int CSMTPServerConnection::ReadCommandLine(CState* state)
{
    // Reading resumes after a reply, a check or a hand-off with what came
    // meanwhile: a command that came with the last one runs now.
    if (!receiving)
        SetReceiving(1);
    SMTPOutcome outcome = SMTPOutcome::Stay;
    if (TakeOverlong(&outcome))
        return SMTPNextState(state->id, outcome);
    // An AUTH line with its initial response may be longer than a command.
    const int32_t limit = maxCommandLength;
    // Raised only for this pass and restored below. ExecuteCommand, reached through the base
    // reader, parses with the raised value.
    maxCommandLength =
        SMTPLineLimit(std::string_view(receive.data ? receive.data : "", static_cast<size_t>(receive.length)), limit);
    // A complete first line is the command the reader dispatches next.
    reader.NoteCommand();
    const int next = CServerConnection::RunState(state);
    maxCommandLength = limit;
    return next;
}

int CSMTPServerConnection::FindCommand(const char* line, CCommandState** found)
{
    const SMTPCommandEntry* entry = FindSMTPCommand(line);
    *found = entry ? CommandState(entry->id) : nullptr;
    return *found ? 1 : 0;
}

// The command that was found is not used: ExecuteCommand parses the buffered line itself, so
// HandleState can run a held command by the same path.
int CSMTPServerConnection::DispatchCommand(CCommandState*)
{
    // The line is whole; any line after it has a deadline of its own.
    lineDeadline = 0;
    return ExecuteCommand();
}

int CSMTPServerConnection::ExecuteCommand()
{
    // A blocked client's commands are not run, whichever they are.
    if (ClosedAsBlocked())
        return SMTPNextState(commandState, SMTPOutcome::Close);
    SMTPCommandLine line;
    // The reader let no longer line through.
    const SMTPLineResult result = ParseSMTPCommandLine(CommandLine(), static_cast<size_t>(maxCommandLength), line);
    if (!line.command) {
        // Saved because the answer is given in another state, SMTP_SENDCOMMANDUNKNOWN, which takes
        // the text from here.
        unknownLine.Set(static_cast<int32_t>(line.text.size()), line.text.c_str());
        return SMTPNextState(commandState, SMTPOutcome::Error);
    }
    SetStatus(line.command->id);
    return SMTPNextState(line.command->id, line.command->run(*this, line, result));
}

int CSMTPServerConnection::HandleState(CState* state)
{
    SetStatus(state->id);
    // A command the probe guard held, tried again.
    if (state->id == SMTP_RCPT || state->id == SMTP_VRFY)
        return ExecuteCommand();
    return SMTPNextState(state->id, RunHandler(state->id));
}

// A step from the state table has precedence over the cases below. A state known to neither closes
// the session.
SMTPOutcome CSMTPServerConnection::RunHandler(int32_t state)
{
    if (const SMTPStateEntry* entry = FindSMTPState(state); entry && entry->step)
        return entry->step(*this);
    switch (state) {
    case SMTP_CONNECT:
        // A new client: nothing of the connection's last client stays. It
        // is greeted in the same step, so that the greeting leaves in the
        // pass that accepted it rather than after a wait for writability.
        heloName.Set(0, nullptr);
        ResetSession();
        // A blocked client is closed before it is greeted.
        if (ClosedAsBlocked())
            return SMTPOutcome::Close;
        SetStatus(SMTP_GREETING);
        Greet();
        return SMTPOutcome::Ok;
    case SMTP_SENDBADSEQUENCE:
        Refuse(SMTPFailure::BadSequence);
        return SMTPOutcome::Ok;
    case SMTP_SENDCOMMANDUNKNOWN: {
        CStr text;
        text.Set(unknownLine.length, unknownLine.data ? unknownLine.data : "");
        // Cut at the first line break, so that the echoed text cannot split the reply into several
        // lines.
        text.CutAtFirstOf("\r\n");
        LogTraffic(true, text.data, text.length);
        Refuse(SMTPFailure::CommandUnknown, {std::string_view(text.data ? text.data : "")});
        return SMTPOutcome::Ok;
    }
    case SMTP_SENDCOMMANDUSAGE:
        Refuse(SMTPFailure::CommandUsage, {CommandLine().c_str()});
        return SMTPOutcome::Ok;
    case SMTP_SENDNOSENDER:
        Refuse(SMTPFailure::NoSender);
        return SMTPOutcome::Ok;
    case SMTP_SENDBADHELO:
        Refuse(SMTPFailure::BadHelo);
        return SMTPOutcome::Ok;
    case SMTP_SERVERFINISHED:
        LogTraffic(false, "[Closing]");
        Disconnect();
        return SMTPOutcome::Stay;
    case SMTP_AWAITFURTHER:
        return SMTPOutcome::Stay;
    default:
        return SMTPOutcome::Close;
    }
}
