// The SMTP server's AUTH: the mechanism's exchange started by the
// authentication exchange (smtp_auth_exchange.h), then its steps over the
// client's responses. No response of the client reaches a log, the trace
// or the status.
#pragma once

#include "smtp/smtp_command_table.h"

// Refused while authentication is off or for a mechanism the exchange does
// not start; else Ok, with only the initial response (or the line's end)
// left to read by the steps.
SMTPOutcome SMTPCmdAuth(CSMTPSession& session, const SMTPCommandLine& line, SMTPLineResult result);
// A step (SMTP_AUTHSTEP): the next response line through the mechanism:
// a challenge (Stay), success, or a failure, counted against the client's
// address over all its sessions: at the limit the session ends (Close), as
// it does for a client blocked meanwhile.
SMTPOutcome SMTPCmdAuthStep(CSMTPSession& session);
