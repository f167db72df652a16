// One SMTP server session: an accepted connection of the SMTP server running
// the dialogue as a table of states, commands and transitions
// (smtp_command_table.h). A command line is found by the server
// connection's reader (first command whose name starts it, backspaces
// applied) and read by the command grammar (smtp_command_line.h); the
// command's handler, which the table names (smtp_cmd_*.h), runs it through
// the session's interface (smtp_session.h), answers and clears what was
// received with it, so no pipelining is offered, and says what happened
// (SMTPOutcome), from which the table takes the next state; refusals are
// written by the failure table (smtp_failure.h). The connection keeps the
// reading, the dispatch, the state and what every command shares: the
// transaction, the authentication exchange, the sender checks and the
// message data, each an object of its own. A line longer than the server's
// limit is answered "500 5.5.2 Line too long" and dropped up to its end;
// the third ends the session. Main loop thread only.
#pragma once

#include "foundation/text/binstr.h"
#include "message/mail_address.h"
#include "net/server_connection.h"
#include "smtp/sender_check_list.h"
#include "smtp/sender_check_session.h"
#include "smtp/address_probe_guard.h"
#include "smtp/smtp_auth_exchange.h"
#include "smtp/smtp_command_line.h"
#include "smtp/smtp_command_table.h"
#include "smtp/smtp_failure.h"
#include "smtp/smtp_message_data.h"
#include "smtp/smtp_session.h"
#include "smtp/smtp_session_reader.h"
#include "smtp/smtp_transaction.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

class CEmail;
class CSMTPServer;

class CSMTPServerConnection : public CServerConnection,
                              public CSenderCheckSession,
                              public CSMTPSession,
                              private CSMTPDataReception::CObserver {
public:
    CSMTPServer* server;  // not owned
    CStr heloName;        // as the client gave it in HELO or EHLO
    CStr statusLabel;
    CSMTPAuthExchange auth;
    int32_t overlongLines = 0;
    // The transaction under way: its envelope and message.
    CSMTPTransaction transaction;
    CSenderCheckList senderChecks;
    // The client's country code as the message name used it ("" without
    // an IP location table).
    std::string countryCode;
    int32_t rejectedSenders = 0;  // MAILs refused by the sender rules on this connection
    // RCPT and VRFY of this connection against address probing; its count
    // starts again with each message received.
    CAddressProbeGuard probeGuard;
    // The data of the message under way and its hand-off.
    CSMTPMessageData messageData;

    explicit CSMTPServerConnection(CSMTPServer* owner, ClockSource clock = SystemSeconds);
    ~CSMTPServerConnection() override;

    void AddStates() override;
    int GetProtocol() override { return kProtocolSMTP; }
    // The status XML of the session.
    void GetDescription(CStr& text) override;
    int RunState(CState* state) override;
    int DispatchCommand(CCommandState* command) override;
    int HandleState(CState* state) override;

    // The command whose name starts line, by the command grammar
    // (smtp_command_line.h).
    int FindCommand(const char* line, CCommandState** found) override;
    // Runs the command of the line in the receive buffer by its table
    // handler (none for a blocked client, which is closed); the next
    // state, by the transitions of the command table.
    int ExecuteCommand();
    // Builds and sends the greeting.
    void Greet();
    // Queues the send buffer and logs it as sent.
    void SendReply();
    // The service ends: an open session is told so with 421 (RFC 5321
    // section 3.8), as far as its socket takes the reply at once, and
    // closed. Nothing for a session that is not open.
    void CloseAtShutdown();
    void WriteStatusXML(CStr& out) const;
    // Rebuilds the sender checks from the server's settings and resets both
    // phases with the current time.
    void ResetChecks();

    // The session as its commands reach it (smtp_session.h).
    CSMTPServer& Server() override { return *server; }
    CSMTPSessionInput& Input() override { return reader; }
    const char* ClientAddress() const override;
    bool UnderTLS() const override;
    bool IsRelayClient() override { return IsRelayIP(ClientAddress()); }
    bool IsExplicitClient() override { return IsExplicitlyAllowed(); }
    time_t Now() override { return SessionClock(); }
    void SendText(const char* text) override;
    void SendFrom(std::unique_ptr<CSendSource> source) override;
    void Reply(const char* text) override;
    bool ReplyAndClose(const char* text) override;
    void Refuse(SMTPFailure failure, std::initializer_list<std::string_view> values = {}) override;
    void LogTraffic(bool received, const char* text, int32_t length = -1) override;
    void SetStatus(int32_t id) override;
    const char* HeloName() override { return heloName.data ? heloName.data : ""; }
    void SetHeloName(std::string_view name) override;
    CSMTPTransaction& Transaction() override { return transaction; }
    CSMTPAuthExchange& Auth() override { return auth; }
    CSenderCheckList& SenderChecks() override { return senderChecks; }
    CSenderCheckSession& CheckSession() override { return *this; }
    CSMTPMessageData& MessageData() override { return messageData; }
    CSMTPDataReception::CObserver& DataObserver() override { return *this; }
    CAddressProbeGuard& ProbeGuard() override { return probeGuard; }
    std::string& CountryCode() override { return countryCode; }
    void ResetSession() override;
    void ResetEnvelope() override;
    void ReleaseMessage() override;
    bool ClosedAsBlocked() override;
    bool ClosedAtLimit(int32_t action, int32_t count, int32_t limit, const char* what) override;
    int32_t CountRefusedSender() override { return ++rejectedSenders; }
    int32_t RefusedSenders() const override { return rejectedSenders; }
    bool OverlongLineEnds() override;
    bool BeginTLS() override;

protected:
    // What the sender checks ask of the session.
    const CSenderCheckSettings& CheckSettings() override;
    const char* ClientIP() override { return ClientAddress(); }
    CEmail* CheckMessage() override { return transaction.message.get(); }
    const CMailAddress& EnvelopeSender() override { return transaction.sender; }
    bool IsAuthenticated() override { return auth.authenticated != 0; }
    // A client that may relay by its address (on allowedrelayip).
    bool IsRelayIP(const char* ip) override;
    bool IsExplicitlyAllowed() override;
    bool IsSenderAllowed() override { return transaction.senderAllowed; }
    time_t SessionClock() override { return machine->clockSource(); }
    CLog* CheckLog() override;
    void CountBlocked(int counter) override;

private:
    // The command state's guard against over-long lines: true with
    // *outcome when it handled the buffer (answered or dropped a line:
    // Stay; or ended the session: Close).
    bool TakeOverlong(SMTPOutcome* outcome);
    // The first line of the receive buffer, without its CR LF.
    std::string CommandLine() const;
    // The connection's own states (the greeting, its refusals, the end); the
    // table's step handler for any other.
    SMTPOutcome RunHandler(int32_t state);
    // Each piece of the data as received: its line in the conversation log.
    void OnData(std::string_view data, bool lineStart) override;

    // The command state's reading of a line (RunState without the line's
    // deadline).
    int ReadCommandLine(CState* state);

    CStr logPrefix;
    bool discardingLine = false;  // the rest of an over-long line is dropped
    // When the command line under way must be whole (the time-out after its
    // first byte): bytes that trickle in renew the state's time-out, never
    // this. 0 while no line is under way.
    time_t lineDeadline = 0;
    CSMTPSessionReader reader;    // the input as the commands read it
};
