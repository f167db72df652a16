// What the SMTP server's command handlers (smtp_cmd_*.h) reach their
// session through: the server, the client, the replies and the
// conversation log, the objects the session holds (the input under the
// command is CSMTPSessionInput's). The server connection implements it.
// Main loop thread only.
#pragma once

#include "smtp/smtp_data_reception.h"
#include "smtp/smtp_failure.h"

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

class CAddressProbeGuard;
class CSenderCheckList;
class CSendSource;
class CSenderCheckSession;
class CSMTPAuthExchange;
class CSMTPMessageData;
class CSMTPServer;
class CSMTPSessionInput;
class CSMTPTransaction;
struct SMTPCommandLine;

class CSMTPSession {
public:
    virtual ~CSMTPSession() = default;

    // The server: its settings, stores, lists and log.
    virtual CSMTPServer& Server() = 0;
    // The input under the command and its reading.
    virtual CSMTPSessionInput& Input() = 0;
    // The client's dotted address ("" when none).
    virtual const char* ClientAddress() const = 0;
    virtual bool UnderTLS() const = 0;
    // A client that may relay by its address (on allowedrelayip).
    virtual bool IsRelayClient() = 0;
    virtual bool IsExplicitClient() = 0;
    // The session's clock (seconds).
    virtual time_t Now() = 0;

    // Sends text as it is, leaving the input as it is.
    virtual void SendText(const char* text) = 0;
    // Sends what source gives (a wait that ends the pass with nothing
    // sent), reading nothing meanwhile.
    virtual void SendFrom(std::unique_ptr<CSendSource> source) = 0;
    // Sends text and takes the command's line out of the input
    // (CSMTPSessionInput::TakeLine).
    virtual void Reply(const char* text) = 0;
    // The session's last reply: sends text, takes the command's line out of
    // the input and, once the socket took all of it at once (a plain
    // socket within its rate), ends the connection in the same step, so
    // that the close leaves with the answer rather than a loop pass later.
    // False when the reply still waits to go: the finishing state closes
    // the connection after it.
    virtual bool ReplyAndClose(const char* text) = 0;
    // Replies with the reply of failure (smtp_failure.h), values in its
    // text; the command's line is taken out of the input.
    virtual void Refuse(SMTPFailure failure, std::initializer_list<std::string_view> values = {}) = 0;
    // One line of the conversation log: received (true) or sent text,
    // trimmed; nothing without the log or for empty text.
    virtual void LogTraffic(bool received, const char* text, int32_t length = -1) = 0;
    // The command's line in the conversation log, as received.
    void LogCommand(const SMTPCommandLine& line);
    // The status label shows the state or command id.
    virtual void SetStatus(int32_t id) = 0;

    // The client's name from HELO or EHLO ("" before one passed).
    virtual const char* HeloName() = 0;
    virtual void SetHeloName(std::string_view name) = 0;
    virtual CSMTPTransaction& Transaction() = 0;
    virtual CSMTPAuthExchange& Auth() = 0;
    virtual CSenderCheckList& SenderChecks() = 0;
    // The session as its sender checks see it.
    virtual CSenderCheckSession& CheckSession() = 0;
    virtual CSMTPMessageData& MessageData() = 0;
    // Where the pieces of the data go as received: the DKIM verifier and
    // the conversation log.
    virtual CSMTPDataReception::CObserver& DataObserver() = 0;
    virtual CAddressProbeGuard& ProbeGuard() = 0;
    // The client's country code as the message name used it ("" without
    // an IP location table).
    virtual std::string& CountryCode() = 0;

    // The resets of the session, the envelope and the message.
    virtual void ResetSession() = 0;
    virtual void ResetEnvelope() = 0;
    virtual void ReleaseMessage() = 0;
    // A temporarily blocked public client is closed: true, with the input
    // wiped and the block logged.
    virtual bool ClosedAsBlocked() = 0;
    // Whether count failures of one kind reached limit under action (a
    // CSMTPServerSettings::LimitAction): a public client is then closed,
    // its address blocked for the hour with kLimitBlock, and "<address>
    // <what>: connection closed" (or "... and IP temporarily blocked") is
    // logged. No count, no action, or a private client: false.
    virtual bool ClosedAtLimit(int32_t action, int32_t count, int32_t limit, const char* what) = 0;
    // One more MAIL refused by the sender rules: how many this connection
    // had.
    virtual int32_t CountRefusedSender() = 0;
    virtual int32_t RefusedSenders() const = 0;
    // One more over-long line: whether it was one too many, which ends the
    // session.
    virtual bool OverlongLineEnds() = 0;
    // Begins TLS on the connection with the server's credentials: whether
    // it began.
    virtual bool BeginTLS() = 0;
};

// The input of a session as its command handlers read and keep it: the
// receive buffer with the command's line at its start.
class CSMTPSessionInput {
public:
    virtual ~CSMTPSessionInput() = default;

    // What was received and not yet taken.
    virtual std::string_view Received() const = 0;
    // Takes the line of the command under way (the first line, with its
    // CR LF) out of the input, once: nothing when it was taken already.
    virtual void TakeLine() = 0;
    // Takes the first bytes of the input, the command's line with them.
    virtual void Consume(size_t bytes) = 0;
    // Empties the input.
    virtual void Clear() = 0;
    // Empties the input, wiping what it held (a client's secret).
    virtual void Wipe() = 0;
    // Takes the first line (its length bytes and its CR LF: a client's
    // secret) out of the input, wiping it; what came after it stays.
    virtual void WipeLine(size_t length) = 0;
    // Received lines stay out of the conversation log (an exchange's
    // secrets) while hidden is set.
    virtual void Hide(bool hidden) = 0;
    // Whether more is read from the client.
    virtual void Listen(bool on) = 0;
    virtual bool Listening() const = 0;
    // The wait for a check, lookup or write does not count against the
    // state's time-out; passes more passes are sat out before the next look.
    virtual void Wait(int32_t passes = 0) = 0;
    // The state's time-out falls due no later than deadline, whatever
    // comes meanwhile.
    virtual void EndBy(time_t deadline) = 0;
    // The line is answered as an unknown command.
    virtual void MarkUnknown(std::string_view line) = 0;
    // The longest command line the server reads.
    virtual int32_t LineLimit() const = 0;
};
