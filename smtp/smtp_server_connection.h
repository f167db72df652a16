// One SMTP server session: an accepted connection of the SMTP server running
// the dialogue as a table of states, commands and transitions
// (smtp_command_table.h). A command line is found by the server
// connection's reader (first command whose name starts it, backspaces
// applied) and read by the command grammar (smtp_command_line.h); each
// handler answers and clears what was received with it, so no pipelining
// is offered, and says what happened (SMTPOutcome), from which the table
// takes the next state; refusals are written by the failure table
// (smtp_failure.h). The session holds its transaction, its authentication
// exchange and its message data, each an object of its own. A line longer
// than the server's limit is answered "500 5.5.2 Line too long" and
// dropped up to its end; the third ends the session. Main loop thread only.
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
#include "smtp/smtp_transaction.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

class CEmail;
class CSMTPServer;
struct RecipientRequest;
struct RelayVerdict;

class CSMTPServerConnection : public CServerConnection,
                              public CSenderCheckSession,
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
    // As the base, except that what was received is kept when reading
    // resumes: commands that came with the last one wait in it.
    void SetReceiving(int on, int flag = 0) override;
    // Runs the command of the line in the receive buffer; the next state,
    // by the transitions of the command table.
    int ExecuteCommand();
    // Builds and sends the greeting.
    void Greet();
    // Queues the send buffer and logs it as sent.
    void SendReply();
    // Replaces the send buffer with text, takes the command's line out of
    // the receive buffer (TakeCommandLine) and sends.
    void Reply(const char* text);
    // Reply with the reply of failure (smtp_failure.h), values in its text.
    void Refuse(SMTPFailure failure, std::initializer_list<std::string_view> values = {});
    // One line of the conversation log: received (true) or sent text,
    // trimmed; nothing without the log or for empty text.
    void LogTraffic(bool received, const char* text, int32_t length = -1);
    void SetStatus(int32_t id);
    void WriteStatusXML(CStr& out) const;
    // The client's dotted address ("" when none).
    const char* ClientAddress() const;
    bool UnderTLS() const;

    // The resets of the session, the envelope and the message.
    void ResetSession();
    void ResetEnvelope();
    void ReleaseMessage();
    // Rebuilds the sender checks from the server's settings and resets both
    // phases with the current time.
    void ResetChecks();

protected:
    // What the sender checks ask of the session.
    const CSenderCheckSettings& CheckSettings() override;
    const char* ClientIP() override { return ClientAddress(); }
    CEmail* CheckMessage() override { return transaction.message.get(); }
    const CMailAddress& EnvelopeSender() override { return transaction.sender; }
    const char* HeloName() override { return heloName.data ? heloName.data : ""; }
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
    // Takes the line of the command under way (the first line of the
    // receive buffer, with its CR LF) out of the buffer, once: nothing when
    // it was taken already or no command is under way.
    void TakeCommandLine();

    SMTPOutcome Helo(const SMTPCommandLine& line, bool nameValid);
    SMTPOutcome Ehlo(const SMTPCommandLine& line, bool nameValid);
    SMTPOutcome Help(const SMTPCommandLine& line);
    SMTPOutcome Quit(const SMTPCommandLine& line);
    SMTPOutcome StartTLSCommand(const SMTPCommandLine& line);
    SMTPOutcome BeginTLS();
    SMTPOutcome AuthCommand(const SMTPCommandLine& line);
    SMTPOutcome AuthStep();
    // A temporarily blocked public client is closed: true with the session
    // sent to its end.
    bool ClosedAsBlocked();
    // A failed AUTH exchange: answered, counted, and at the limit the
    // session ends (the address blocked with action 2).
    SMTPOutcome AuthFailed(const char* mechanism);
    // Whether count failures of one kind reached limit under action (a
    // CSMTPServerSettings::LimitAction): a public client is then closed,
    // its address blocked for the hour with kLimitBlock, and "<address>
    // <what>: connection closed" (or "... and IP temporarily blocked") is
    // logged. No count, no action, or a private client: false.
    bool ClosedAtLimit(int32_t action, int32_t count, int32_t limit, const char* what);
    // Logs the line and replies on it: Ok.
    SMTPOutcome Answer(const std::string& line, const char* reply);
    // The handlers: each says what happened, the table which state follows
    // (SMTPNextState). RunCommand runs a command on its line (result: the
    // grammar's reading of it); RunHandler any other state.
    SMTPOutcome RunCommand(const SMTPCommandLine& line, SMTPLineResult result);
    SMTPOutcome RunHandler(int32_t state);

    // MAIL (smtp_session_mail.cpp): the sender's address, the sender rules
    // and SIZE; then the phase-1 sender checks (SMTP_MAILFROMCHECK) and the
    // new message (SMTP_MAILFROMACCEPT), made at once when no check runs.
    // found says whether the line had its "FROM:".
    SMTPOutcome MailCommand(const SMTPCommandLine& line, bool found);
    SMTPOutcome MailFromCheck();
    SMTPOutcome MailFromAccept();
    // The parameters of the MAIL line: SIZE and AUTH pass, BODY (7BIT or
    // 8BITMIME) is kept in the transaction; any other parameter, or
    // another BODY value, is refused (Answered, or Close at the sender
    // limit). Ok when all were taken.
    SMTPOutcome TakeMailParameters(const SMTPCommandLine& line);
    // The sender rules on the parsed sender: 1 to accept; else 0 with the
    // reason for the log.
    int DecideSender(std::string& reason);
    // The user whose addresses match the envelope sender; null when none
    // (or no user database). The caller owns the record.
    CUser* FindSenderUser();
    // Trusts the sender as a recent login of user from this address when
    // autologinmaxtime allows it: the session is then authenticated as that
    // user, who is handed over (true).
    bool TakeAutoLogin(CUser*& user);
    // After every MAIL: at maxsenders refused senders a public client is
    // closed (and blocked with action 2); else next.
    SMTPOutcome SenderLimit(SMTPOutcome next);

    // DATA (smtp_session_data.cpp): the command, the reception of the lines
    // (SMTP_DATACOMMAND) and the end-of-data checks with the hand-off
    // (SMTP_PROCESS_DATA).
    SMTPOutcome DataCommand(const SMTPCommandLine& line);
    SMTPOutcome ReceiveData();
    // The message completed from its data document and its hand-off begun
    // (ProcessData): its outcome, or the reception stopped with 452.
    SMTPOutcome CompleteMessage();
    // With DKIM on, after the data (SMTP_SENDERID_CHECKKEY): the verifier's
    // result by the policy, recorded in the message or refused with 550.
    SMTPOutcome CheckDKIM();
    void RejectForDKIM(const char* domain, const char* reason);
    SMTPOutcome ProcessData();
    // Each piece of the data as received: its line in the conversation log.
    void OnData(std::string_view data, bool lineStart) override;
    // Closes the data document and deletes its file.
    void DiscardData();
    // The end of a failed reception: the message released, reply sent.
    SMTPOutcome StopReception(SMTPFailure failure, std::initializer_list<std::string_view> values = {});
    // A message past a limit: logged and answered 552 with what was passed.
    SMTPOutcome RefuseOverLimit(const char* what, int64_t limit, const char* unit);
    // RCPT and VRFY (smtp_session_rcpt.cpp): the recipient limit and the
    // probe guard, then CheckRecipient on the address of the line.
    // found says whether the RCPT line had its "TO:".
    SMTPOutcome RcptCommand(const SMTPCommandLine& line, bool found);
    SMTPOutcome VrfyCommand(const SMTPCommandLine& line);
    // The probe guard's delay mode lets the command run now.
    bool ProbeGuardAllows();
    // A command the probe guard holds: it runs again on the next pass with
    // its line, which stays in the receive buffer.
    SMTPOutcome HoldCommand();
    // The SPF check of this MAIL answered Pass.
    bool SPFPassed();
    // Checks the recipient address (the path as received) for message
    // (null before MAIL) by the server's recipient policy and answers it;
    // with record, an accepted recipient new to the message joins its
    // envelope and direction. A refused one counts against the probe guard's
    // close modes.
    SMTPOutcome CheckRecipient(CEmail* message, const SMTPCommandEntry& command, const CMailAddress& path,
                               bool record);
    // The log line of a recipient RCPT was refused.
    void LogRefusedRecipient(const RecipientRequest& request, const RelayVerdict& verdict);

    CStr logPrefix;
    bool discardingLine = false;  // the rest of an over-long line is dropped
    bool commandPending = false;  // the first line of the receive buffer is the command under way
};
