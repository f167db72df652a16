// The SMTP server's MAIL: the envelope sender and SIZE, the sender rules
// (sender lists, local users, the auto-login of a recent login, the
// restriction of authenticated users to their own addresses) and the limit
// on refused senders; then the sender checks that run at MAIL time and the
// message the transaction fills.
#pragma once

#include "smtp/smtp_command_table.h"

// The sender's address, its parameters (BODY kept, SIZE and AUTH passed,
// any other refused), the sender rules and SIZE; then the phase-1 sender
// checks (Check: SMTP_MAILFROMCHECK) or, when none runs, the new message at
// once. A line without its "FROM:" is Unknown.
SMTPOutcome SMTPCmdMail(CSMTPSession& session, const SMTPCommandLine& line, SMTPLineResult result);
// The sender checks of MAIL time (SMTP_MAILFROMCHECK): Stay while they wait
// for DNS, Answered when they refused the sender, else Ok.
SMTPOutcome SMTPCmdMailCheck(CSMTPSession& session);
// The new message of the accepted sender (SMTP_MAILFROMACCEPT), and the
// reply to MAIL.
SMTPOutcome SMTPCmdMailAccept(CSMTPSession& session);
