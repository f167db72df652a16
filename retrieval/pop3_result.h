// Errors a POP3 session records on its job (negative, as every job error).
#pragma once

enum : int {
    kPOP3Timeout = -4,            // a state outlived the time-out
    kPOP3LoginRefused = -27,      // -ERR to USER, PASS or APOP
    kPOP3CommandRefused = -28,    // -ERR to any other command
    kPOP3ClearLoginRefused = -29, // no TLS off loopback and the account does not allow a clear login
    kPOP3ReplyTooLong = -30,      // a reply line or the UIDL listing passed its bound
    kPOP3ProtocolFailure = -31,   // a reply that is neither +OK nor -ERR, or bytes smuggled before TLS
};
