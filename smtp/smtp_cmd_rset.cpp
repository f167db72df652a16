/*
 * Releases the message before replying, so the client reads the confirmation only after the reset.
 */
#include "smtp/smtp_cmd_rset.h"

#include "smtp/smtp_command_line.h"
#include "smtp/smtp_session.h"

SMTPOutcome SMTPCmdRset(CSMTPSession& session, const SMTPCommandLine& line, SMTPLineResult)
{
    session.ReleaseMessage();
    session.LogCommand(line);
    session.Reply(line.command->reply);
    return SMTPOutcome::Ok;
}
