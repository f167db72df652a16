// Result codes of the SMTP library's own steps that answer a number (DKIM,
// SPF, the greylist and TLS answer the codes of their own headers). A look-up
// of a position, an index or a handle answers it as 0 or more,
// kSmtpNotFound when there is none; a step that answers only whether it
// worked answers kSmtpOk (0) or kSmtpFailed (-1).
#pragma once

enum : int {
    kSmtpOk = 0,
    kSmtpFailed = -1,
    kSmtpNotFound = -1,
    kSmtpNotDue = -1,              // the relay queue's retry scan: not time to scan yet
    kSmtpMalformed = -1,           // an SPF prefix length that is malformed or too long
    kSmtpPassphraseRefused = -1,   // OpenSSL's passphrase callback: its error answer
};
