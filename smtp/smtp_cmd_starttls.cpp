#include "smtp/smtp_cmd_starttls.h"

#include "foundation/text/string_trim.h"
#include "smtp/smtp_auth_exchange.h"
#include "smtp/smtp_command_line.h"
#include "smtp/smtp_server.h"
#include "smtp/smtp_session.h"

SMTPOutcome SMTPCmdStartTLS(CSMTPSession& session, const SMTPCommandLine& line, SMTPLineResult)
{
    session.LogCommand(line);
    if (!TrimmedView(line.argument, kTrimBlanks).empty()) {
        session.Refuse(SMTPFailure::StartTLSParameter);
        return SMTPOutcome::Answered;
    }
    if (!session.Server().OffersStartTLS()) {
        session.Refuse(SMTPFailure::StartTLSUnsupported);
        return SMTPOutcome::Answered;
    }
    if (session.UnderTLS()) {
        session.Refuse(SMTPFailure::StartTLSAgain);
        return SMTPOutcome::Answered;
    }
    session.Reply("220 Begin TLS\r\n");
    return SMTPOutcome::Ok;
}

SMTPOutcome SMTPCmdStartTLSBegin(CSMTPSession& session)
{
    // Whatever came in plain text after STARTTLS is dropped, never read as
    // if it had come under TLS; and what the client said before counts no
    // more (RFC 3207): its HELO name, any authentication and any
    // transaction under way.
    session.Input().Clear();
    session.SetHeloName({});
    session.Auth().Forget();
    session.ReleaseMessage();
    session.ResetEnvelope();
    return session.BeginTLS() ? SMTPOutcome::Answered : SMTPOutcome::Close;
}
