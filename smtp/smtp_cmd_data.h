// The SMTP server's DATA: the refusal before the data while the mail path
// cannot take the message (451 4.3.0), the 354 reply, the message's lines
// written into its data document in the Recv store
// (smtp_data_reception.h), the limits, DKIM verification, the end-of-data
// sender checks and the durable hand-off to the In store
// (smtp_hand_off.h), after which the client hears "250 Message received".
#pragma once

#include "smtp/smtp_command_table.h"

// DATA: Error without an open message with a recipient; put off (451) when
// the mail path refuses the message now; else the data document begun and
// 354 sent (Ok: SMTP_DATACOMMAND).
SMTPOutcome SMTPCmdData(CSMTPSession& session, const SMTPCommandLine& line, SMTPLineResult result);
// The reception of the lines (SMTP_DATACOMMAND): Stay for more; a message
// past a limit or not written refused; at its end Verify (DKIM first) or
// the message completed and its hand-off begun.
SMTPOutcome SMTPCmdDataReceive(CSMTPSession& session);
// With DKIM on, after the data (SMTP_SENDERID_CHECKKEY): the verifier's
// result by the policy, recorded in the message or refused with 550.
SMTPOutcome SMTPCmdDataDKIM(CSMTPSession& session);
// The end-of-data sender checks and the hand-off to the In store
// (SMTP_PROCESS_DATA): HandOff while they wait; the reply at their end.
SMTPOutcome SMTPCmdDataHandOff(CSMTPSession& session);
