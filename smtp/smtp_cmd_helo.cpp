#include "smtp/smtp_cmd_helo.h"

#include "core/logs/log.h"
#include "smtp/smtp_command_line.h"
#include "smtp/smtp_server.h"
#include "smtp/smtp_session.h"

SMTPOutcome SMTPCmdHelo(CSMTPSession& session, const SMTPCommandLine& line, SMTPLineResult result)
{
    session.LogCommand(line);
    CSMTPServer& server = session.Server();
    // A refused name is not kept: the one of an earlier HELO stays.
    if (result == kSMTPLineBadDomain) {
        server.Log(kLogMessage, kLogDebug, "Server %s sent an invalid HELO line (%s)", session.ClientAddress(),
                   line.word.c_str());
        return SMTPOutcome::Error;
    }
    session.SetHeloName(line.word);
    // A new greeting ends any transaction under way (RFC 5321).
    session.ReleaseMessage();
    session.ResetEnvelope();
    CStr reply;
    reply.Format(line.command->reply, server.settings.serverName.c_str());
    session.Reply(reply.data);
    return SMTPOutcome::Answered;
}

SMTPOutcome SMTPCmdEhlo(CSMTPSession& session, const SMTPCommandLine& line, SMTPLineResult result)
{
    session.LogCommand(line);
    // EHLO names the client's domain (RFC 5321): none is a syntax error.
    if (result == kSMTPLineBadDomain || line.word.empty())
        return SMTPOutcome::Error;
    session.SetHeloName(line.word);
    session.ReleaseMessage();
    session.ResetEnvelope();
    CSMTPServer& server = session.Server();
    const CSMTPServerSettings& settings = server.settings;
    // STARTTLS and AUTH go with authentication; AUTH only with a mechanism
    // to offer (RFC 4954 names at least one).
    const bool tls = session.UnderTLS();
    const bool startTLS = settings.allowAuthentication && server.OffersStartTLS() && !tls;
    CStr names;
    if (settings.allowAuthentication)
        server.authenticator.AppendMechanisms(&names, " ", " ", "", !tls && settings.secureAuth);
    names.Trim();
    const bool authOffered = names.length > 0;
    CStr reply;
    reply.Format(line.command->reply, settings.serverName.c_str(), startTLS || authOffered ? "-" : " ",
                 static_cast<long>(server.MessageSizeLimit()));
    if (startTLS)
        reply.AppendSz(authOffered ? "250-STARTTLS\r\n" : "250 STARTTLS\r\n");
    if (authOffered) {
        reply.AppendSz("250 AUTH ");
        reply.Append(names.length, names.data);
        reply.AppendSz("\r\n");
    }
    session.Reply(reply.data);
    return SMTPOutcome::Answered;
}
