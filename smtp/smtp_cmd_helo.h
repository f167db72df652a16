// The SMTP server's HELO and EHLO: the client names itself; EHLO's reply
// lists the extensions offered (SIZE, STARTTLS, AUTH with its mechanisms).
#pragma once

#include "smtp/smtp_command_table.h"

// HELO: a name of other characters is refused (Error) and not kept, else
// it is kept and the client greeted by the server's name.
SMTPOutcome SMTPCmdHelo(CSMTPSession& session, const SMTPCommandLine& line, SMTPLineResult result);
// EHLO: as HELO, with the extensions in the reply.
SMTPOutcome SMTPCmdEhlo(CSMTPSession& session, const SMTPCommandLine& line, SMTPLineResult result);
