#include "smtp/smtp_cmd_starttls.h"

#include "smtp/smtp_auth_exchange.h"
#include "smtp/smtp_server.h"
#include "smtp/smtp_session.h"

SMTPOutcome SMTPCmdStartTLS(CSMTPSession& session, const SMTPCommandLine& line, SMTPLineResult)
{
    session.LogCommand(line);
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
    // more (RFC 3207): its HELO name and any authentication.
    session.Input().Clear();
    session.SetHeloName({});
    session.Auth().Forget();
    return session.BeginTLS() ? SMTPOutcome::Answered : SMTPOutcome::Close;
}
