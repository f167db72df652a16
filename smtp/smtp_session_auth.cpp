// The session's switch to TLS (STARTTLS) and its authentication (AUTH and
// the exchange's steps). No response of the client reaches a log, the
// trace or the status.
#include "net/auth_result.h"
#include "net/socket.h"
#include "net/tls_credentials.h"
#include "smtp/smtp_command_line.h"
#include "smtp/smtp_server.h"
#include "smtp/smtp_server_connection.h"
#include "smtp/smtp_states.h"


SMTPOutcome CSMTPServerConnection::StartTLSCommand(const SMTPCommandLine& line)
{
    LogTraffic(true, line.text.data(), static_cast<int32_t>(line.text.size()));
    if (!server->OffersStartTLS()) {
        Refuse(SMTPFailure::StartTLSUnsupported);
        return SMTPOutcome::Answered;
    }
    if (UnderTLS()) {
        Refuse(SMTPFailure::StartTLSAgain);
        return SMTPOutcome::Answered;
    }
    Reply("220 Begin TLS\r\n");
    return SMTPOutcome::Ok;
}

SMTPOutcome CSMTPServerConnection::BeginTLS()
{
    // Whatever came in plain text after STARTTLS is dropped, never read as
    // if it had come under TLS; and what the client said before counts no
    // more (RFC 3207): its HELO name and any authentication.
    ResetReceive();
    heloName.Set(0, nullptr);
    auth.Forget();
    if (!socket || socket->StartTLS(server->credentials.get(), kTLSServer, nullptr) != 0)
        return SMTPOutcome::Close;
    return SMTPOutcome::Answered;
}

SMTPOutcome CSMTPServerConnection::AuthCommand(const SMTPCommandLine& line)
{
    const std::string& name = line.word;
    const size_t end = line.wordEnd;
    LogTraffic(true, line.text.data(), static_cast<int32_t>(end));

    const CSMTPServerSettings& settings = server->settings;
    if (!settings.allowAuthentication) {
        server->Log(kLogError, kLogVerbose, "Authentication attempted by client, but disabled in configuration.");
        Refuse(SMTPFailure::AuthDisabled);
        return SMTPOutcome::Answered;
    }
    if (name.empty()) {
        server->Log(kLogError, kLogVerbose, "Invalid authentication type");
        Refuse(SMTPFailure::AuthNoMechanism);
        return SMTPOutcome::Answered;
    }
    const int flag = AuthMechFromName(name.c_str());
    const bool plainText = (flag & (kAuthMechPlain | kAuthMechLogin)) != 0;
    if (!UnderTLS() && settings.secureAuth && plainText) {
        server->Log(kLogError, kLogVerbose, "Disallowed authentication type %s attempted", name.c_str());
        Refuse(SMTPFailure::AuthDisallowed);
        return SMTPOutcome::Answered;
    }
    // Only the mechanisms offered are run, whatever the SASL library knows.
    CServerMechanism* made = (flag & server->authenticator.GetMechanismMask()) != 0
                                 ? server->authenticator.CreateMechanism(name.c_str())
                                 : nullptr;
    if (!made) {
        server->Log(kLogError, kLogVerbose, "Unsupported authentication type %s attempted", name.c_str());
        Refuse(SMTPFailure::AuthUnrecognized);
        return SMTPOutcome::Answered;
    }
    auth.EndExchange();
    auth.mechanism.reset(made);
    // The initial response (or the line's end) is read next, then what
    // came after it.
    receive.Mid(static_cast<int32_t>(end), receive.length - static_cast<int32_t>(end));
    commandPending = false;
    scanOffset = 0;
    hideReceived = 1;
    return SMTPOutcome::Ok;
}

SMTPOutcome CSMTPServerConnection::AuthStep()
{
    if (!auth.mechanism) {
        hideReceived = 0;
        Refuse(SMTPFailure::AuthRejected);
        return SMTPOutcome::Answered;
    }
    if (!receiving)
        SetReceiving(1);
    int32_t end = -1;
    for (int32_t at = 0; at + 1 < receive.length; ++at) {
        if (receive.data[at] == '\r' && receive.data[at + 1] == '\n') {
            end = at;
            break;
        }
    }
    if (end < 0) {
        if (receive.length < maxCommandLength * CSMTPServerSettings::kAuthLineFactor)
            return SMTPOutcome::Stay;
        // Over-long: the exchange ends and the rest of the line is dropped.
        CSMTPAuthExchange::Wipe(receive);
        auth.EndExchange();
        hideReceived = 0;
        ++overlongLines;
        Refuse(SMTPFailure::LineTooLong);
        return overlongLines > CSMTPServerSettings::kMaxOverlongLines ? SMTPOutcome::Close : SMTPOutcome::Answered;
    }
    CStr response;
    response.Set(end, receive.data);
    // The response's line goes, wiped; what came after it stays.
    CStr rest;
    rest.Set(receive.length - end - 2, receive.data + end + 2);
    CSMTPAuthExchange::Wipe(receive);
    ResetReceive();
    receive.Set(rest.length, rest.data);
    CStr challenge;
    const CSMTPAuthExchange::Step step = auth.Respond(response, challenge);
    if (step == CSMTPAuthExchange::kStepChallenge) {
        Reply(challenge.data);
        return SMTPOutcome::Stay;
    }
    hideReceived = 0;
    if (step == CSMTPAuthExchange::kStepCancelled) {
        Refuse(SMTPFailure::AuthCancelled);
        return SMTPOutcome::Answered;
    }
    if (step == CSMTPAuthExchange::kStepFinished) {
        CStr mechanismName;
        mechanismName.AppendSz(auth.mechanism->GetName());
        if (auth.Complete(server->userDB, server->authenticator.HasUsers())) {
            Reply("235 Authentication successful\r\n");
        } else {
            server->Log(kLogError, kLogDebug, "Authentication (%s) Failure (%s)", mechanismName.data,
                        ClientAddress());
            Refuse(SMTPFailure::AuthRejected);
        }
        return SMTPOutcome::Answered;
    }
    return AuthFailed(auth.mechanism->GetName());
}

SMTPOutcome CSMTPServerConnection::AuthFailed(const char* mechanism)
{
    const char* address = ClientAddress();
    server->Log(kLogError, kLogDebug, "Authentication (%s) Failure (%s)", mechanism, address);
    auth.EndExchange();
    Refuse(SMTPFailure::AuthRejected);
    ++auth.failures;
    const CSMTPServerSettings& settings = server->settings;
    return ClosedAtLimit(settings.maxAuthsAction, auth.failures, settings.maxAuths,
                         "Too many failed authentication attempts")
               ? SMTPOutcome::Close
               : SMTPOutcome::Answered;
}
