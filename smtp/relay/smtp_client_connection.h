// One outgoing SMTP session of the relay. The relay hands it one message at
// a time; the session splits the recipients into destinations and, for
// each, connects (or keeps the connection when the next destination is the
// same endpoint), reads the greeting, sends HELO or EHLO, STARTTLS and AUTH
// where they apply, MAIL FROM, one RCPT TO per recipient and DATA, and
// records each recipient's result on the message. With no destination
// left the message goes back to the relay, which keeps, retries or fails
// it. Every state sends at most one command; replies are never pipelined.
//
// Credentials go only over TLS, or to a server on this machine: a session
// whose connection stayed plain skips AUTH towards any other server.
#pragma once

#include "foundation/text/binstr.h"
#include "message/dot_stuffed_lines.h"
#include "net/client_connection.h"
#include "smtp/relay/relay_routes_session.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CClientMechanism;
class CSMTPRelay;
class CStoreEmail;

class CSMTPClientConnection : public CClientConnection {
public:
    // State ids (the numbers are the status codes the relay reports).
    enum : int32_t {
        kProcessRecipients = 0,
        kWaitMX = 1,
        kConnect = 2,
        kWaitConnect = 3,
        kWaitGreet = 4,
        kHelo = 5,
        kWaitHelo = 6,
        kSendAuth = 7,
        kWaitAuthUser = 8,
        kWaitAuthPass = 9,
        kWaitAuthOk = 10,
        kSendMailFrom = 16,
        kWaitMailFromResp = 17,
        kSendRcptTo = 18,
        kWaitRcptToResp = 19,
        kDataReq = 20,
        kWaitDataReq = 21,
        kData = 22,
        kWaitDataResp = 23,
        kRset = 24,
        kWaitRset = 25,
        kQuit = 33,
        kWaitQuit = 34,
        kAuthStep = 36,
        kStartTLS = 37,
        kWaitStartTLS = 38,
        kFinished = 39,
    };

    // relay stays the caller's and outlives the session.
    explicit CSMTPClientConnection(CSMTPRelay* relay);
    ~CSMTPClientConnection() override;

    // Drops the previous message, takes message (with its Received: line
    // when the relay adds one) and enters PROCESSRECIPIENTS.
    void SetMessage(std::unique_ptr<CStoreEmail> message);
    // Drops the message, the destinations and the SASL mechanism.
    void ClearMessage();
    CStoreEmail* Message() const { return message.get(); }
    CSMTPDestination* CurrentDestination() const { return destinations.current.get(); }
    const CRelayDestinations& Destinations() const { return destinations; }

    void AddStates() override;
    int GetProtocol() override { return kProtocolSMTP; }
    const char* GetProtocolName() override { return "SMTP"; }
    int64_t GetMemorySize() override;
    void GetDescription(CStr& text) override;
    // Connect and finish as the client connection does (the finish hands
    // the message back first); every other state runs Step.
    int RunState(CState* state) override;
    // A time-out closes the connection: the destination fails as a
    // communication failure and the message finishes.
    void OnClose() override;
    // The next state id for state.
    int Step(int32_t state);

    // A failed connect, or a connection that broke or timed out, as the
    // relay's OnConnectionError tells it: logged there, the destination's
    // open recipients fail as a communication failure and the session
    // goes back to PROCESSRECIPIENTS.
    void OnCommunicationFailure(const char* text);
    // The status element of the relay's list: state, sender, destination.
    void GetStatusXML(CStr& out);
    // The state's name in the status list.
    static const char* StatusName(int32_t state);

    // Records the failure text for the current destination's recipients
    // without a result: as failed (-2) or, with communication, as a
    // communication failure (the next MX host, or -3); logs it (serverReply:
    // text is the server's reply); stops the connection's traffic (closing
    // it with communication) and drops the destination. Returns state.
    int FailRecipients(int32_t state, const char* text, int communication, int serverReply);
    // The end of the message: the relay keeps it, retries it or fails it,
    // and the session drops it.
    void FinishMessage();

private:
    // The routing step; next is the state that carries on after routing.
    int ProcessRecipients(int32_t next);
    void SetResult(const char* recipient, const char* text, int32_t status);
    // A recipient of the current destination that has no result yet and
    // was not refused for now (passed on to a further MX host).
    bool IsOpen(const std::string& recipient) const;

    // --- Commands (smtp_client_connection_commands.cpp) ---
    // Queues line (CR LF included) and logs it; the next state.
    int SendLine(const std::string& line, int32_t next);
    std::string BuildHelo();
    // MAIL FROM with SIZE under ESMTP, and BODY=8BITMIME when the server
    // announced 8BITMIME and the message is 8-bit (CarriesEightBit).
    std::string BuildMailFrom();
    // Whether the message came declared BODY=8BITMIME or holds a byte
    // above 127; reads it through and rewinds it.
    bool CarriesEightBit();
    // The RCPT TO of the destination's next recipient; empty when all went.
    std::string BuildRcptTo();
    // One piece of the message into the send buffer: 1 more to come, 0 with
    // the end line queued.
    int SendData();
    // The receive buffer's first whole reply, taken off it: true with its
    // code (0 for a line that is no reply) and text in reply.
    bool TakeReply(int* code);
    void LogProtocol(bool received, const char* text, int32_t length);

    // --- State handlers (smtp_client_connection_states.cpp) ---
    int OnGreeting(int code);
    int OnHelo(int code);
    int OnStartTLS(int code);
    int StartAuth();
    int OnAuthStep(int code);
    int OnMailFrom(int code);
    int OnRcptTo(int code);
    int OnDataRequest(int code);
    int OnDataEnd(int code);
    // A reply that the state does not expect (a 4xx, or no reply at all):
    // the destination fails at once.
    int Unexpected(const char* command);
    // The mechanism for the current destination and its credentials.
    int AuthMechanismFlag() const;
    const CAuthInfo* AuthCredentials() const;
    // Credentials may go: the connection is TLS or the server is on this
    // machine.
    bool MayAuthenticate() const;
    // Whether a connection kept open between messages is still quiet: not
    // closed by the server, nothing sent unasked.
    bool IsQuiet() const;
    // Whether TLS towards the current server checks its certificate.
    bool VerifiesServer() const;
    const char* Host() const;

    CSMTPRelay* relay;  // not owned
    std::unique_ptr<CStoreEmail> message;
    CRelayDestinations destinations;
    // Recipients of the current destination that a 4xx to RCPT TO passed on.
    std::vector<std::string> refused;
    int esmtp = 0;
    int tlsStarted = 0;
    std::string heloSent;       // the HELO or EHLO line last sent
    bool heloFellBack = false;  // EHLO was refused and HELO sent instead
    bool serverTakes8Bit = false;  // the server's EHLO reply announced 8BITMIME
    std::string greeting;
    std::unique_ptr<CClientMechanism> mechanism;
    std::string logPrefix;
    int64_t dataBytes = 0;
    CStr reply;          // the reply last taken, line ends kept
    CDotStuffer stuffer;
    bool lastChunkEndedCR = false;  // for the bare-LF check across pieces
};
