// The SMTP server's commands answered by their table reply alone: NOOP,
// and EXPN and SIZE, which the server does not serve.
#pragma once

#include "smtp/smtp_command_table.h"

// Logs the line and answers with the command's reply: Ok.
SMTPOutcome SMTPCmdNoop(CSMTPSession& session, const SMTPCommandLine& line, SMTPLineResult result);
