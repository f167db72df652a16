/*
 * Carries out AUTH in two stages. SMTPCmdAuth checks that authentication is possible now, begins
 * the mechanism and leaves the rest of the line in the input; SMTPCmdAuthStep then takes one
 * response line per call, staying in place while the mechanism sends challenges. Input hiding is
 * switched on between the stages and off again on each way out of the second. A response the
 * mechanism refuses ends in RefuseFailedAuth, which counts it against the client's address.
 */
#include "smtp/smtp_cmd_auth.h"

#include "core/logs/log.h"
#include "smtp/smtp_auth_exchange.h"
#include "smtp/smtp_command_line.h"
#include "smtp/smtp_server.h"
#include "smtp/smtp_session.h"
#include "smtp/smtp_transaction.h"

namespace {

// A failed exchange: answered, counted against the client's address over
// all its sessions, and at the limit the session ends (the address blocked
// with action 2).
SMTPOutcome RefuseFailedAuth(CSMTPSession& session, const char* mechanism)
{
    CSMTPServer& server = session.Server();
    const char* address = session.ClientAddress();
    // Logged before EndExchange, since the name passed in comes from the mechanism that call
    // destroys.
    server.Log(kLogError, kLogDebug, "Authentication (%s) Failure (%s)", mechanism, address);
    session.Auth().EndExchange();
    session.Refuse(SMTPFailure::AuthRejected);
    const int32_t failures = server.CountAuthFailure(address);
    const CSMTPServerSettings& settings = server.settings;
    // Asked after the refusal, so the failed attempt has its own answer even when the limit then
    // closes the session.
    return session.ClosedAtLimit(settings.maxAuthsAction, failures, settings.maxAuths,
                                 "Too many failed authentication attempts")
               ? SMTPOutcome::Close
               : SMTPOutcome::Answered;
}

}  // namespace

SMTPOutcome SMTPCmdAuth(CSMTPSession& session, const SMTPCommandLine& line, SMTPLineResult)
{
    const std::string& name = line.word;
    const size_t end = line.wordEnd;
    // Only the text up to the mechanism's name is logged; an initial response after it may hold a
    // password.
    session.LogTraffic(true, line.text.data(), static_cast<int32_t>(end));

    CSMTPServer& server = session.Server();
    const CSMTPServerSettings& settings = server.settings;
    if (!settings.allowAuthentication) {
        server.Log(kLogError, kLogVerbose, "Authentication attempted by client, but disabled in configuration.");
        session.Refuse(SMTPFailure::AuthDisabled);
        return SMTPOutcome::Answered;
    }
    // One authentication a session, never inside a transaction.
    if (session.Auth().authenticated) {
        session.Refuse(SMTPFailure::AuthAgain);
        return SMTPOutcome::Answered;
    }
    if (session.Transaction().open) {
        session.Refuse(SMTPFailure::AuthInTransaction);
        return SMTPOutcome::Answered;
    }
    switch (session.Auth().Begin(name, server.authenticator, session.UnderTLS(), settings.secureAuth)) {
    case CSMTPAuthExchange::kBeginNoMechanism:
        server.Log(kLogError, kLogVerbose, "Invalid authentication type");
        session.Refuse(SMTPFailure::AuthNoMechanism);
        return SMTPOutcome::Answered;
    case CSMTPAuthExchange::kBeginDisallowed:
        server.Log(kLogError, kLogVerbose, "Disallowed authentication type %s attempted", name.c_str());
        session.Refuse(SMTPFailure::AuthDisallowed);
        return SMTPOutcome::Answered;
    case CSMTPAuthExchange::kBeginUnrecognized:
        server.Log(kLogError, kLogVerbose, "Unsupported authentication type %s attempted", name.c_str());
        session.Refuse(SMTPFailure::AuthUnrecognized);
        return SMTPOutcome::Answered;
    case CSMTPAuthExchange::kBegun:
        break;
    }
    // The initial response (or the line's end) is read next, then what
    // came after it.
    CSMTPSessionInput& input = session.Input();
    // For "AUTH PLAIN AGE=" the first 10 characters go and " AGE=" stays, whose blank Respond
    // trims. For "AUTH LOGIN" only the line end stays, which the next stage reads as an empty
    // response.
    input.Consume(end);
    input.Hide(true);
    return SMTPOutcome::Ok;
}

SMTPOutcome SMTPCmdAuthStep(CSMTPSession& session)
{
    CSMTPAuthExchange& auth = session.Auth();
    CSMTPSessionInput& input = session.Input();
    // Without a mechanism there is nothing to step, and Respond would use a null pointer; this
    // refusal is not counted as a failed login.
    if (!auth.mechanism) {
        input.Hide(false);
        session.Refuse(SMTPFailure::AuthRejected);
        return SMTPOutcome::Answered;
    }
    if (!input.Listening())
        input.Listen(true);
    const std::string_view received = input.Received();
    const size_t end = received.find("\r\n");
    if (end == std::string_view::npos) {
        // An unfinished line may grow to the ordinary line limit times kAuthLineFactor, as
        // responses can be longer than commands; below that the session waits for more.
        if (received.size() < static_cast<size_t>(input.LineLimit()) * CSMTPServerSettings::kAuthLineFactor)
            return SMTPOutcome::Stay;
        // Over-long: the exchange ends and the rest of the line is dropped.
        input.Wipe();
        auth.EndExchange();
        input.Hide(false);
        const bool ends = session.OverlongLineEnds();
        session.Refuse(SMTPFailure::LineTooLong);
        return ends ? SMTPOutcome::Close : SMTPOutcome::Answered;
    }
    // A client blocked meanwhile (by its other sessions' failures) gets no
    // more guesses.
    if (session.ClosedAsBlocked()) {
        auth.EndExchange();
        input.Hide(false);
        return SMTPOutcome::Close;
    }
    CStr response;
    // received is a view of the input, so the response is copied out before WipeLine clears it
    // there.
    response.Set(static_cast<int32_t>(end), received.data());
    // The response's line goes, wiped; what came after it stays.
    input.WipeLine(end);
    CStr challenge;
    const CSMTPAuthExchange::Step step = auth.Respond(response, challenge);
    // Hiding stays on here, because the next line is again a response; a further line that has
    // already arrived waits for the next call.
    if (step == CSMTPAuthExchange::kStepChallenge) {
        session.Reply(challenge.data);
        return SMTPOutcome::Stay;
    }
    input.Hide(false);
    if (step == CSMTPAuthExchange::kStepCancelled) {
        // Giving up is answered but not counted as a failed login.
        session.Refuse(SMTPFailure::AuthCancelled);
        return SMTPOutcome::Answered;
    }
    CSMTPServer& server = session.Server();
    if (step == CSMTPAuthExchange::kStepFinished) {
        CStr mechanismName;
        // Copied because Complete ends the exchange whatever it decides, and the log line below
        // still needs the name.
        mechanismName.AppendSz(auth.mechanism->GetName());
        if (auth.Complete(server.userDB, server.authenticator.HasUsers())) {
            session.Reply("235 Authentication successful\r\n");
        } else {
            server.Log(kLogError, kLogDebug, "Authentication (%s) Failure (%s)", mechanismName.data,
                       session.ClientAddress());
            session.Refuse(SMTPFailure::AuthRejected);
        }
        return SMTPOutcome::Answered;
    }
    // Only kStepFailed gets here, and Respond leaves the mechanism alive in that case, so its name
    // can still be read.
    return RefuseFailedAuth(session, auth.mechanism->GetName());
}
