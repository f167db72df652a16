// The SMTP server's RCPT and VRFY: the recipient limit, the address probe
// guard and the recipient's check by the server's recipient policy
// (recipient_policy.h), after which RCPT records an accepted recipient in
// the message.
#pragma once

#include "smtp/smtp_command_table.h"

// RCPT: held while the probe guard delays it (Stay; it runs again with its
// line); before MAIL Error; without its "TO:" Unknown; past the recipient
// limit refused (and by the limit's action the session reset or closed);
// else the recipient checked and, accepted, recorded.
SMTPOutcome SMTPCmdRcpt(CSMTPSession& session, const SMTPCommandLine& line, SMTPLineResult result);
// VRFY: as RCPT's check, recording nothing.
SMTPOutcome SMTPCmdVrfy(CSMTPSession& session, const SMTPCommandLine& line, SMTPLineResult result);
