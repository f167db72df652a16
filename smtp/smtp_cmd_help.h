// The SMTP server's HELP: the general help, or a command's usage.
#pragma once

#include "smtp/smtp_command_table.h"

// Without a topic (or one of a single character) the general help; else
// the help of the command the topic names, or that there is none.
SMTPOutcome SMTPCmdHelp(CSMTPSession& session, const SMTPCommandLine& line, SMTPLineResult result);
