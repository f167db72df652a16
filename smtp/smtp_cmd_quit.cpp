/*
 * Builds a single 221 line from the server settings, then lets the session send it and close, and
 * ends the command with Close.
 */
#include "smtp/smtp_cmd_quit.h"

#include "foundation/text/text_or_empty.h"
#include "smtp/smtp_server.h"
#include "smtp/smtp_session.h"

SMTPOutcome SMTPCmdQuit(CSMTPSession& session, const SMTPCommandLine& line, SMTPLineResult)
{
    session.LogCommand(line);
    const CSMTPServerSettings& settings = session.Server().settings;
    CStr reply;
    reply.AppendSz("221 ");
    // The configured text wins over the product name; with neither, the client reads "221 ESMTP
    // server closing connection".
    if (settings.goodbyeSpecial.length > 0) {
        reply.Append(settings.goodbyeSpecial.length, settings.goodbyeSpecial.data);
        reply.AppendSz(" ");
    } else if (settings.greetWithVersion) {
        reply.AppendSz(TextOrEmpty(settings.productName.data));
        reply.AppendSz(" ");
    }
    reply.AppendSz("ESMTP server closing connection\r\n");
    // Closed at once when the answer went; else by the finishing state.
    session.ReplyAndClose(reply.data);
    return SMTPOutcome::Close;
}
