// The SMTP server's QUIT: the goodbye, then the session's end.
#pragma once

#include "smtp/smtp_command_table.h"

// Says goodbye (the configured text, or the product's name with
// greetWithVersion) and closes.
SMTPOutcome SMTPCmdQuit(CSMTPSession& session, const SMTPCommandLine& line, SMTPLineResult result);
