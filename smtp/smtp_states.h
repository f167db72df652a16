// The ids of the SMTP server session's states and commands: one table, as
// the session's machine holds every command as a state of the same id.
#pragma once

#include <cstdint>

enum SMTPStateId : int32_t {
    SMTP_CONNECT = 0,
    SMTP_GREETING = 2,
    SMTP_STARTTLS = 4,
    SMTP_AUTHSTEP = 7,
    SMTP_WAITCOMMAND = 12,
    SMTP_HELO = 20,
    SMTP_EHLO = 21,
    SMTP_AUTH = 22,
    SMTP_MAIL = 23,
    SMTP_MAILFROMACCEPT = 24,
    SMTP_MAILFROMCHECK = 25,
    SMTP_RCPT = 26,
    SMTP_DATA = 27,
    SMTP_DATACOMMAND = 28,
    SMTP_RSET = 31,
    SMTP_HELP = 32,
    SMTP_VRFY = 33,
    SMTP_NOOP = 34,
    SMTP_EXPN = 35,
    SMTP_SIZE = 36,
    SMTP_STARTTLSCOMMAND = 37,
    SMTP_QUIT = 38,
    SMTP_SENDERID_WAIT = 39,
    SMTP_SENDERID_CHECKKEY = 40,
    SMTP_PROCESS_DATA = 44,
    SMTP_SENDBADSEQUENCE = 90,
    SMTP_SENDCOMMANDUNKNOWN = 91,
    SMTP_SENDCOMMANDUSAGE = 92,
    SMTP_SENDNOSENDER = 93,
    SMTP_SENDBADHELO = 94,
    SMTP_SERVERFINISHED = 95,
    SMTP_AWAITFURTHER = 96,
};
