// The SMTP server's RSET: the transaction under way ends.
#pragma once

#include "smtp/smtp_command_table.h"

// Releases the message under way and answers with the command's reply.
SMTPOutcome SMTPCmdRset(CSMTPSession& session, const SMTPCommandLine& line, SMTPLineResult result);
