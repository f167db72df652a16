// The SMTP server's STARTTLS: the reply, then the switch to TLS, after
// which nothing the client said before counts.
#pragma once

#include "smtp/smtp_command_table.h"

// Refused without a certificate or under TLS already; else "220" (Ok: the
// switch follows).
SMTPOutcome SMTPCmdStartTLS(CSMTPSession& session, const SMTPCommandLine& line, SMTPLineResult result);
// The switch (SMTP_STARTTLS): the input, the HELO name and the
// authentication are forgotten and TLS begins; Close when it could not.
SMTPOutcome SMTPCmdStartTLSBegin(CSMTPSession& session);
