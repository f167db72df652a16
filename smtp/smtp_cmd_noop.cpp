/*
 * Logs the line and sends its table reply unchanged, leaving any transaction as it was.
 */
#include "smtp/smtp_cmd_noop.h"

#include "smtp/smtp_command_line.h"
#include "smtp/smtp_session.h"

SMTPOutcome SMTPCmdNoop(CSMTPSession& session, const SMTPCommandLine& line, SMTPLineResult)
{
    session.LogCommand(line);
    session.Reply(line.command->reply);
    return SMTPOutcome::Ok;
}
