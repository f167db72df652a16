/*
 * Logs a command line as received text, passing its length explicitly.
 */
#include "smtp/smtp_session.h"

#include "smtp/smtp_command_line.h"

void CSMTPSession::LogCommand(const SMTPCommandLine& line)
{
    LogTraffic(true, line.text.data(), static_cast<int32_t>(line.text.size()));
}
