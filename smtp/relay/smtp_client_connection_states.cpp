// The session's state handlers: each send state queues one command, each
// wait state acts on the server's complete reply. A reply a state does not
// expect (a 4xx where only 2xx or 5xx are told apart, or a garbled one)
// fails the destination at once rather than waiting for the time-out.
#include "smtp/relay/smtp_client_connection.h"

#include "foundation/text/ascii_case.h"
#include "core/logs/log.h"
#include "foundation/codecs/base64.h"
#include "foundation/text/binstr.h"
#include "foundation/text/string_trim.h"
#include "message/email_address.h"
#include "message/store_email.h"
#include "net/auth_client.h"
#include "net/auth_result.h"
#include "net/ip_text.h"
#include "net/socket.h"
#include "smtp/relay/relay_reply_meaning.h"
#include "smtp/relay/relay_results.h"
#include "smtp/relay/smtp_relay.h"
#include "smtp/smtp_reply.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace {

// A reply longer than this that never completes is not waited for.
constexpr int32_t kMaxReplyBytes = 65536;

// Drops the line end of a reply before it goes into a log line or a result; null data gives an
// empty string.
std::string Trimmed(const CStr& text)
{
    return text.data ? std::string(TrimmedView(std::string_view(text.data, static_cast<size_t>(text.length))))
                     : std::string();
}

std::string Cut(std::string text, size_t length)
{
    if (text.size() > length)
        text.resize(length);
    return text;
}

// Part of a printf format: OnMailFrom appends it to its own text, so the arguments after the
// optional address must stay host, then port as long.
constexpr char kExchangeHint[] =
    " from server %s:%ld. Check this product is installed on an edge or Internet mail enabled Exchange server, "
    "or that Microsoft Exchange 2007-2010 Default Receive connector has anonymous permissions set";

}  // namespace

// Runs one state and returns the next id. The first switch handles the states that act without
// input; the wait states fall through to the code below, which takes a complete reply and passes
// its code to the matching handler. Returning the same id means the state is not done yet.
int CSMTPClientConnection::Step(int32_t state)
{
    switch (state) {
    case kProcessRecipients:
        // The argument is where routing goes on when it answers kNext: CONNECT from here, WAITMX
        // again from WAITMX.
        return message ? ProcessRecipients(kConnect) : kFinished;
    case kWaitMX:
        return message ? ProcessRecipients(kWaitMX) : kFinished;
    case kWaitConnect:
        // A new connection starts here, so everything learned from the previous server is
        // forgotten. tlsStarted begins at 1 when the endpoint uses TLS from the first byte, which
        // also keeps OnHelo from asking for STARTTLS.
        greeting.clear();
        heloFellBack = false;
        serverTakes8Bit = false;
        tlsStarted = endpoint.ssl ? 1 : 0;
        SetSending(0);
        SetReceiving(1);
        return kWaitGreet;
    case kHelo:
        heloSent = BuildHelo();
        // AUTH and STARTTLS are extensions: a session that wants either
        // greets with EHLO (and falls back to HELO when it is refused).
        if (AsciiStartsWithNoCase(heloSent, "HELO") &&
            (AuthMechanismFlag() || (relay->settings.tls && !destinations.toMailServer && !tlsStarted)))
            heloSent.replace(0, 4, "EHLO");
        return SendLine(heloSent, kWaitHelo);
    case kStartTLS:
        return SendLine("STARTTLS\r\n", kWaitStartTLS);
    case kSendAuth:
        return StartAuth();
    case kSendMailFrom:
        if (!message)
            return FailRecipients(kProcessRecipients, "Invalid Email", 0, 0);
        return SendLine(BuildMailFrom(), kWaitMailFromResp);
    case kSendRcptTo: {
        // From here on MAIL FROM has been accepted, so failures lead to RSET, which clears the
        // transaction on the server before the connection is used again.
        if (!message)
            return FailRecipients(kRset, "No valid email", 0, 0);
        if (!destinations.current)
            return FailRecipients(kRset, "No valid destination for email", 0, 0);
        if (destinations.current->recipients.empty())
            return FailRecipients(kRset, "No valid recipients on the email", 0, 0);
        std::string command = BuildRcptTo();
        // An empty command means that no recipient is left; the session goes to DATA without
        // sending anything in this step.
        return command.empty() ? kDataReq : SendLine(command, kWaitRcptToResp);
    }
    case kDataReq:
        // An earlier destination or the 8-bit check may have read from the message, so it is
        // rewound before its data is sent.
        message->ResetRead();
        return SendLine("DATA\r\n", kWaitDataReq);
    case kData: {
        // One piece per run. KDATA returns to itself until SendData has queued the end line, and
        // that last buffer is still to be sent when the state changes to WAITDATARESP.
        const int more = SendData();
        dataBytes += send.text.length;
        SetReceiving(0);
        SetSending(1);
        if (more)
            return kData;
        if (CLog* log = relay->ProtocolLog())
            log->Printf(kLogMessage, kLogGeneral, "%s<-[MIME DATA %ldbytes]", logPrefix.c_str(),
                        static_cast<long>(dataBytes));
        return kWaitDataResp;
    }
    case kRset:
        return SendLine("RSET\r\n", kWaitRset);
    case kQuit:
        return SendLine("QUIT\r\n", kWaitQuit);
    default:
        break;
    }

    // The wait states: a complete reply first.
    int code = 0;
    // Handled before the general reply check, because this state must not wait for a complete
    // reply: the connection is closed either way.
    if (state == kWaitQuit) {
        // Whatever came (or nothing) ends the connection.
        if (TakeReply(&code) && SMTPReplyClassOf(code) == kSMTPReplyPermanent)
            relay->Log(kLogWarning, kLogVerbose, "Error response received to QUIT command from server %s:%ld", Host(),
                       static_cast<long>(endpoint.port));
        SetReceiving(0);
        SetSending(0);
        mechanism.reset();
        Disconnect();
        return kProcessRecipients;
    }
    // No complete reply yet: stay in the state and read on. The size limit is tested only here, so
    // a long reply that did complete is still accepted, while a server that keeps sending without
    // ending one is cut off above 65536 bytes.
    if (!TakeReply(&code)) {
        if (receive.length > kMaxReplyBytes)
            return Unexpected("any command (reply too long)");
        SetReceiving(1);
        return state;
    }
    SetReceiving(0);
    switch (state) {
    case kWaitGreet: return OnGreeting(code);
    case kWaitHelo: return OnHelo(code);
    case kWaitStartTLS: return OnStartTLS(code);
    case kAuthStep: return OnAuthStep(code);
    case kWaitMailFromResp: return OnMailFrom(code);
    case kWaitRcptToResp: return OnRcptTo(code);
    case kWaitDataReq: return OnDataRequest(code);
    case kWaitDataResp: return OnDataEnd(code);
    case kWaitRset:
        // RSET was accepted, so the connection stays open and routing may use it for the next
        // destination. Otherwise the server's state is uncertain and the session leaves with QUIT.
        if (RelayReplyMeaningOf(RelayAwaited::Rset, code) == RelayReplyMeaning::Ok)
            return kProcessRecipients;
        relay->Log(kLogWarning, kLogVerbose, "Error response received to RSET command from server %s:%ld", Host(),
                   static_cast<long>(endpoint.port));
        return kQuit;
    default:
        return Unexpected("an unknown state");
    }
}

// Asks the routing for the next step and turns it into a state id. Called from both
// PROCESSRECIPIENTS and WAITMX; the code after the switch runs only when a destination has
// started.
int CSMTPClientConnection::ProcessRecipients(int32_t next)
{
    destinations.log = relay->GetLog();
    int close = 0;
    const RelayRouteStep step = destinations.Process(message.get(), endpoint, connected, close);
    // Done before the step is looked at, so that a new destination does not inherit input or a
    // connection the routing wants gone.
    if (close) {
        receive.Set(0, nullptr);
        SetSending(0);
        SetReceiving(0);
        Disconnect();
    }
    switch (step) {
    case RelayRouteStep::kNext: return next;
    case RelayRouteStep::kWaitMX: return kWaitMX;
    case RelayRouteStep::kFinished: return kFinished;
    default: break;
    }
    // A destination started: the smart host's certificate is checked
    // unless its setting says not; every other server is reached with TLS
    // opportunistically.
    refused.clear();
    endpoint.SetVerifyPeer(destinations.toSmartHost ? relay->SmartHost().verifyPeer : 0);
    // Tested before kQuit, so that QUIT is not sent without a connection.
    if (step == RelayRouteStep::kConnect || !connected)
        return kConnect;
    if (step == RelayRouteStep::kQuit)
        return kQuit;
    // A connection kept from an earlier message may have been closed by the
    // server meanwhile (or said something unasked, as a 421 before it
    // closes): it is dialled anew rather than sent MAIL FROM.
    if (!IsQuiet()) {
        Disconnect();
        // Marks the endpoint as changed although host and port are the same, since the session is
        // about to dial it again.
        endpoint.changed = 1;
        return kConnect;
    }
    return kSendMailFrom;
}

// Looks at the socket without consuming anything. Input already in the receive buffer counts as
// not quiet, because nothing is owed by the server between two commands.
bool CSMTPClientConnection::IsQuiet() const
{
    if (!socket || socket->handle < 0 || socket->readClosed || receive.length > 0)
        return false;
    char byte = 0;
    const ssize_t peeked = recv(socket->handle, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // Only "would block" means open and silent. A result of 0 is a closed connection, 1 is a byte
    // nobody asked for, and other errors mean the socket is broken.
    return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// command only names the step for the log. The recorded failure text is the reply itself, or "No
// valid reply" when there is none.
int CSMTPClientConnection::Unexpected(const char* command)
{
    std::string text = Trimmed(reply);
    if (text.empty())
        text = "No valid reply";
    relay->Log(kLogWarning, kLogVerbose, "Unexpected response '%s' received to %s from server %s:%ld", text.c_str(),
               command, Host(), static_cast<long>(endpoint.port));
    // The server is in no state to go on with: the next destination
    // connects afresh.
    FailRecipients(kProcessRecipients, text.c_str(), 0, 1);
    // FailRecipients was called with communication 0 and so left the connection open; it is closed
    // here, together with any AUTH exchange in progress.
    mechanism.reset();
    Disconnect();
    return kProcessRecipients;
}

int CSMTPClientConnection::OnGreeting(int code)
{
    const RelayReplyMeaning meaning = RelayReplyMeaningOf(RelayAwaited::Greeting, code);
    if (meaning == RelayReplyMeaning::Ok) {
        // Kept for OnMailFrom, which looks in it for the mark of a Microsoft server.
        greeting = reply.data ? reply.data : "";
        return kHelo;
    }
    if (meaning != RelayReplyMeaning::Fail)
        return Unexpected("the greeting");
    std::string text = Trimmed(reply);
    relay->Log(kLogWarning, kLogVerbose, "Error response '%s' received while awaiting greeting from server %s:%ld",
               text.c_str(), Host(), static_cast<long>(endpoint.port));
    FailRecipients(kProcessRecipients, text.c_str(), 0, 1);
    Disconnect();
    return kProcessRecipients;
}

// Picks the path after the greeting: HELO again, STARTTLS, AUTH or MAIL FROM. It runs a second
// time after STARTTLS, and what the server announces then replaces what it said in clear.
int CSMTPClientConnection::OnHelo(int code)
{
    const RelayReplyMeaning meaning = RelayReplyMeaningOf(RelayAwaited::Helo, code);
    // A server without ESMTP refuses EHLO: it is greeted with HELO instead.
    if (meaning == RelayReplyMeaning::Fail && !heloFellBack && AsciiStartsWithNoCase(heloSent, "EHLO")) {
        // Set before sending, so a refusal of the HELO as well ends in the failure below instead
        // of another try.
        heloFellBack = true;
        relay->Log(kLogMessage, kLogDebug, "EHLO refused by server %s:%ld ('%s'), sending HELO", Host(),
                   static_cast<long>(endpoint.port), Trimmed(reply).c_str());
        // Only the verb changes: "EHLO mail.example.org" becomes "HELO mail.example.org". As
        // heloSent now starts with HELO, the next reply is not searched for extensions.
        heloSent = "HELO" + heloSent.substr(4);
        return SendLine(heloSent, kWaitHelo);
    }
    if (meaning == RelayReplyMeaning::Fail) {
        std::string text = Trimmed(reply);
        relay->Log(kLogWarning, kLogVerbose, "Error response '%s' received to HELO/EHLO from server %s:%ld",
                   text.c_str(), Host(), static_cast<long>(endpoint.port));
        FailRecipients(kProcessRecipients, text.c_str(), 0, 1);
        Disconnect();
        return kProcessRecipients;
    }
    if (meaning != RelayReplyMeaning::Ok)
        return Unexpected("HELO/EHLO");
    // Only the keyword lines of an EHLO reply announce extensions, never
    // its greeting text nor a word inside another line.
    const bool extended = reply.data && AsciiStartsWithNoCase(heloSent, "EHLO");
    const std::string_view extensions = extended ? std::string_view(reply.data, static_cast<size_t>(reply.length)) : std::string_view();
    serverTakes8Bit = extended && SMTPReplyAnnounces(extensions, "8BITMIME");
    // Returns before the STARTTLS test, so a session to the mail server goes on to AUTH or MAIL
    // FROM without it.
    if (destinations.toMailServer)
        return relay->MailServerCredentials().mechanism ? kSendAuth : kSendMailFrom;
    // tlsStarted stops a loop: after the handshake the session greets again, and a server that
    // still announced STARTTLS would otherwise be asked once more.
    if (!tlsStarted && relay->settings.tls && extended && SMTPReplyAnnounces(extensions, "STARTTLS"))
        return kStartTLS;
    return AuthMechanismFlag() ? kSendAuth : kSendMailFrom;
}

// Acts on the reply to STARTTLS. Acceptance leads through the handshake back to HELO, refusal and
// an unexpected reply end the destination, and the remaining meaning goes on in clear, where
// MayAuthenticate still decides whether credentials may be sent.
int CSMTPClientConnection::OnStartTLS(int code)
{
    const RelayReplyMeaning meaning = RelayReplyMeaningOf(RelayAwaited::StartTLS, code);
    if (meaning == RelayReplyMeaning::Ok) {
        relay->Log(kLogMessage, kLogDebug, "TLS Started");
        SetReceiving(0);
        SetSending(0);
        // The name given to the TLS layer: the configured smart host, else the destination's
        // address, else the host dialled when that is empty.
        const char* peer = destinations.toSmartHost ? relay->SmartHost().host.data : (destinations.current ? destinations.current->address.data : nullptr);
        if (!peer || !*peer)
            peer = Host();
        if (!socket || socket->StartTLS(nullptr, kTLSClient, peer, VerifiesServer() ? 1 : 0) != 0)
            return Unexpected("STARTTLS (TLS could not start)");
        tlsStarted = 1;
        SetSending(1);
        // The session greets again, because SMTP discards what was learned before TLS, including
        // the list of extensions.
        return kHelo;
    }
    if (meaning == RelayReplyMeaning::Fail) {
        FailRecipients(kProcessRecipients, Trimmed(reply).c_str(), 0, 1);
        mechanism.reset();
        Disconnect();
        return kProcessRecipients;
    }
    if (meaning == RelayReplyMeaning::Unexpected)
        return Unexpected("STARTTLS");
    // Any other reply: the session goes on without TLS.
    return kSendAuth;
}

// 0 means no AUTH for this destination. Step also uses that answer to decide whether the session
// has to greet with EHLO.
int CSMTPClientConnection::AuthMechanismFlag() const
{
    if (destinations.toSmartHost)
        return relay->SmartHostCredentials().mechanism;
    if (destinations.current && destinations.current->credentials.mechanism)
        return destinations.current->credentials.mechanism;
    if (destinations.toMailServer)
        return relay->MailServerCredentials().mechanism;
    return 0;
}

const CAuthInfo* CSMTPClientConnection::AuthCredentials() const
{
    if (destinations.current && destinations.current->credentials.mechanism)
        return &destinations.current->credentials;
    if (destinations.toSmartHost)
        return &relay->SmartHostCredentials();
    return &relay->MailServerCredentials();
}

// False for servers other than the smart host, whose TLS is used without checking the certificate.
bool CSMTPClientConnection::VerifiesServer() const
{
    return destinations.toSmartHost && relay->SmartHost().verifyPeer;
}

// The gate StartAuth has to pass before it builds a mechanism. It asks the socket for its real
// peer and does not go by the configured host name. Any doubt, such as no socket or a failed
// lookup, gives false.
bool CSMTPClientConnection::MayAuthenticate() const
{
    if (tlsStarted)
        return true;
    if (!socket || socket->handle < 0)
        return false;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // Only an IPv4 peer can pass; an IPv6 peer is refused by the family test, as its address would
    // not be in this structure.
    if (getpeername(socket->handle, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET)
        return false;
    return (ntohl(peer.sin_addr.s_addr) >> 24) == 127;
}

// Sends the AUTH command, or goes on without it. No mechanism, a plain connection to another
// machine, or a mechanism that cannot be created or started leads to MAIL FROM unauthenticated,
// and the server may then refuse the sender. Only a failure to make the first response ends the
// destination.
int CSMTPClientConnection::StartAuth()
{
    const int flag = AuthMechanismFlag();
    const char* name = AuthMechName(flag);
    if (!flag || !name)
        return kSendMailFrom;
    if (!MayAuthenticate()) {
        relay->Log(kLogWarning, kLogCritical,
                   "AUTH %s to server %s:%ld skipped: the connection is not encrypted (STARTTLS was not offered, or "
                   "tls is off), and credentials are never sent in clear to another machine",
                   name, Host(), static_cast<long>(endpoint.port));
        return kSendMailFrom;
    }
    mechanism.reset(relay->CreateAuthMechanism(flag));
    if (!mechanism)
        return kSendMailFrom;
    const char* peer = destinations.current && destinations.current->address.length > 0 ? destinations.current->address.data : Host();
    mechanism->credentials.Copy(*AuthCredentials());
    mechanism->credentials.mechanism = flag;
    if (mechanism->Start(Host(), peer, endpoint.port) != kAuthOk) {
        mechanism.reset();
        return kSendMailFrom;
    }
    CBinStr first;
    const int rc = mechanism->First(first);
    if (rc != kAuthOk && rc != kAuthContinue) {
        CStr text;
        // Formatted before the reset, because lastResult lives in the mechanism.
        text.Format("Authentication internal failure (%s) %x", peer, static_cast<unsigned>(mechanism->lastResult));
        mechanism.reset();
        return FailRecipients(kProcessRecipients, text.data, 0, 0);
    }
    std::string line = std::string("AUTH ") + name;
    // Some mechanisms speak first, and their response goes on the command line: the bytes 0, 'a',
    // 0, 'b' give "AUTH PLAIN AGEAYg==". With nothing to say yet, only the name is sent and the
    // server answers with a challenge.
    if (first.length > 0) {
        CStr encoded;
        Base64Encode(first.View(), encoded, 0);
        line += " ";
        line.append(encoded.data, static_cast<size_t>(encoded.length));
    }
    line += "\r\n";
    return SendLine(line, kAuthStep);
}

// Runs once per server reply and stays in AUTHSTEP while the server keeps sending challenges;
// acceptance goes on to MAIL FROM and refusal ends the destination. The mechanism holds the state
// of the exchange between runs.
int CSMTPClientConnection::OnAuthStep(int code)
{
    const RelayReplyMeaning meaning = RelayReplyMeaningOf(RelayAwaited::Auth, code);
    // Looked up first, as the branches below reset the mechanism, and with it the credentials the
    // name comes from, before or around the log call.
    const char* name = mechanism ? AuthMechName(mechanism->credentials.mechanism) : "";
    if (meaning == RelayReplyMeaning::Ok) {
        relay->Log(kLogMessage, kLogDebug, "Authentication accepted for AUTH %s command", name ? name : "");
        mechanism.reset();
        return kSendMailFrom;
    }
    if (meaning == RelayReplyMeaning::Fail) {
        std::string text = Trimmed(reply);
        relay->Log(kLogWarning, kLogVerbose, "Error response '%s' received to AUTH %s command from server %s:%ld",
                   text.c_str(), name ? name : "", Host(), static_cast<long>(endpoint.port));
        mechanism.reset();
        FailRecipients(kProcessRecipients, text.c_str(), 0, 1);
        Disconnect();
        return kProcessRecipients;
    }
    if (meaning != RelayReplyMeaning::GoOn)
        return Unexpected("AUTH");
    if (!mechanism)
        return FailRecipients(kProcessRecipients, "Authentication internal failure", 0, 0);
    std::string challenge = Trimmed(reply);
    // Cuts off the code and the blank after it: "334 YWJj" leaves "YWJj", which decodes to "abc".
    // A bare "334" is an empty challenge and is still passed to the mechanism.
    challenge = challenge.size() > 4 ? challenge.substr(4) : "";
    CStr decoded;
    Base64Decode(challenge, decoded);
    CBinStr in;
    in.Set(decoded.length, decoded.data ? decoded.data : "");
    CBinStr response;
    const int rc = mechanism->Step(&in, response);
    if (rc != kAuthOk && rc != kAuthContinue) {
        mechanism.reset();
        return FailRecipients(kProcessRecipients, "Authentication internal failure", 0, 0);
    }
    std::string line;
    if (response.length > 0) {
        CStr encoded;
        Base64Encode(response.View(), encoded, 0);
        line.assign(encoded.data, static_cast<size_t>(encoded.length));
    }
    // An empty response is sent as a line holding just CR LF, since the server is waiting for an
    // answer either way.
    line += "\r\n";
    return SendLine(line, kAuthStep);
}

// Goes on to RCPT TO when the sender is accepted. On a refusal it logs, records the result for
// each open recipient and gives up the destination.
int CSMTPClientConnection::OnMailFrom(int code)
{
    const RelayReplyMeaning meaning = RelayReplyMeaningOf(RelayAwaited::MailFrom, code);
    if (meaning == RelayReplyMeaning::Ok)
        return kSendRcptTo;
    if (meaning != RelayReplyMeaning::Fail)
        return Unexpected("MAIL FROM");
    std::string text = Trimmed(reply);
    CEmailAddress* sender = message->envelope.GetSender();
    const char* address = sender ? sender->GetAddress(false) : nullptr;
    const bool exchange = destinations.toMailServer && greeting.find("Microsoft ESMTP") != std::string::npos;
    if (exchange) {
        // The literal is 38 characters long, so this is a test for a prefix, and whatever the
        // server adds after it does not matter. Other refusals from such a server are not logged
        // here, but their text still reaches the recipients' results.
        if (text.compare(0, 38, "530 5.7.1 Client was not authenticated") == 0) {
            if (address && *address)
                relay->Log(kLogWarning, kLogCritical,
                           ("Error response received to MAIL FROM:<%s>" + std::string(kExchangeHint)).c_str(), address,
                           Host(), static_cast<long>(endpoint.port));
            else
                relay->Log(kLogWarning, kLogCritical, ("Error response received to MAIL FROM:<>" + std::string(kExchangeHint)).c_str(),
                           Host(), static_cast<long>(endpoint.port));
        }
    } else if (address && *address) {
        relay->Log(kLogWarning, kLogDebug, "Error response received to MAIL FROM:<%s> from server %s:%ld", address,
                   Host(), static_cast<long>(endpoint.port));
    } else {
        relay->Log(kLogWarning, kLogDebug, "Error response received to MAIL FROM:<> from server %s:%ld", Host(),
                   static_cast<long>(endpoint.port));
    }
    // The server refuses the sender for good: so are its recipients here.
    if (destinations.current)
        for (const std::string& recipient : destinations.current->recipients)
            if (IsOpen(recipient))
                SetResult(recipient.c_str(), text.c_str(), kRecipientFailed);
    // The recipients have their results by now, so this mainly logs the reply, stops the traffic
    // and drops the destination.
    return FailRecipients(kProcessRecipients, text.c_str(), 0, 1);
}

// Settles one recipient per reply. A 5xx or 4xx affects that address alone, and the transaction
// goes on with the others as long as any are left or accepted.
int CSMTPClientConnection::OnRcptTo(int code)
{
    const RelayReplyMeaning meaning = RelayReplyMeaningOf(RelayAwaited::RcptTo, code);
    const char* sentTo = destinations.current ? destinations.current->LastSent() : nullptr;
    // A copy, because the requeueing below works on the destination this pointer leads into.
    const std::string recipient = sentTo ? sentTo : "";
    // Also read before the requeueing, so the decision to go on rests on the list as it was when
    // the reply came.
    const bool left = destinations.current && destinations.current->HasUnsent();
    if (meaning == RelayReplyMeaning::Ok)
        return left ? kSendRcptTo : kDataReq;
    if (meaning == RelayReplyMeaning::Fail) {
        std::string text = Trimmed(reply);
        SetResult(recipient.c_str(), text.c_str(), kRecipientFailed);
        relay->Log(kLogMessage, kLogDebug,
                   "The email %s could not be sent to the destination address %s using the configured SMTP relay "
                   "host(s): %s",
                   message->GetName(), recipient.c_str(), Cut(text, 256).c_str());
    } else if (meaning == RelayReplyMeaning::Retry) {
        std::string text = Cut(Trimmed(reply), 256);
        const int requeued = ::RequeueOrFail(destinations, *destinations.current, *message, {recipient}, text.c_str());
        // Keeps IsOpen false for this address, so the end of DATA does not mark it delivered here
        // while it is being tried elsewhere.
        refused.push_back(recipient);
        relay->Log(kLogMessage, kLogDebug,
                   requeued ? "The email %s could not be sent to the destination address %s, trying further MX host(s): %s"
                            : "The email %s could not be sent to the destination address %s, no more MX hosts to try: %s",
                   message->GetName(), recipient.c_str(), text.c_str());
    } else {
        return Unexpected("RCPT TO");
    }
    if (left)
        return kSendRcptTo;
    // DATA only when a recipient of the destination was accepted.
    for (const std::string& each : destinations.current->recipients)
        if (IsOpen(each))
            return kDataReq;
    return FailRecipients(kRset, "No valid recipients on server", 0, 0);
}

int CSMTPClientConnection::OnDataRequest(int code)
{
    const RelayReplyMeaning meaning = RelayReplyMeaningOf(RelayAwaited::DataRequest, code);
    if (meaning == RelayReplyMeaning::Ok) {
        // The counter, the stuffer and the CR flag carry over from piece to piece, so they are
        // reset once per DATA, before the first piece; otherwise the end of an earlier transfer
        // would affect the start of this one.
        dataBytes = 0;
        stuffer.Reset();
        lastChunkEndedCR = false;
        return kData;
    }
    if (meaning == RelayReplyMeaning::Fail) {
        CLog* log = relay->GetLog();
        // The level is checked first, so the reply is not trimmed and cut for a line that would
        // not be logged.
        if (log && log->GetLevel() >= kLogVerbose)
            relay->Log(kLogWarning, kLogVerbose, "Error response %s... received for DATA command from server %s:%ld",
                       Cut(Trimmed(reply), 512).c_str(), Host(), static_cast<long>(endpoint.port));
        return FailRecipients(kRset, "Error response received for DATA command", 0, 0);
    }
    return Unexpected("DATA");
}

// The final word on the message for this destination. Each branch deals only with recipients still
// open, so earlier RCPT TO refusals keep their own result.
int CSMTPClientConnection::OnDataEnd(int code)
{
    const RelayReplyMeaning meaning = RelayReplyMeaningOf(RelayAwaited::DataEnd, code);
    if (CLog* log = relay->ProtocolLog())
        log->Flush(0);
    if (meaning == RelayReplyMeaning::Ok) {
        if (relay->settings.storeSent && relay->SentStore()) {
            std::string text = reply.data ? reply.data : "";
            text = text.substr(0, text.find_first_of("\r\n"));
            // Takes the server's own note from the first line of its reply. "250 2.0.0 Ok: queued
            // as 4F1A" is cut after the colon and gives "queued as 4F1A"; "250 OK id=7" has no
            // colon, so only the code and blank go and "OK id=7" is left.
            size_t colon = text.find(':');
            size_t start = colon != std::string::npos ? colon + 1 : std::min<size_t>(4, text.size());
            start = text.find_first_not_of(" \r\n\t", start);
            message->SetMeta("remoteuid", start == std::string::npos ? "" : text.c_str() + start);
        }
        if (destinations.current)
            for (const std::string& recipient : destinations.current->recipients)
                if (IsOpen(recipient))
                    SetResult(recipient.c_str(), nullptr, kRecipientDelivered);
        message->ResetRead();
        // Dropped without FailRecipients, since nothing failed. The connection stays open, and
        // routing goes on with the next destination or finishes the message.
        destinations.current.reset();
        return kProcessRecipients;
    }
    if (meaning == RelayReplyMeaning::Fail) {
        // The server refused the message: every recipient it took fails for good.
        std::string text = Trimmed(reply);
        if (destinations.current)
            for (const std::string& recipient : destinations.current->recipients)
                if (IsOpen(recipient))
                    SetResult(recipient.c_str(), text.c_str(), kRecipientFailed);
        // RSET comes next although the transaction is over, so the server is in a known state
        // before the connection is used again.
        return FailRecipients(kRset, text.c_str(), 0, 1);
    }
    // No results are set here, unlike above: the open recipients are left to FailRecipients, which
    // records the reply for them.
    if (meaning == RelayReplyMeaning::Retry)
        return FailRecipients(kRset, Trimmed(reply).c_str(), 0, 1);
    return Unexpected("the end of DATA");
}
