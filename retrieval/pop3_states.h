// The states of a POP3 session. A POP3 job's operation verbs are these
// ids: after each operation the session goes to the verb of the job's next
// operation.
#pragma once

#include <cstdint>

enum POP3State : int32_t {
    kPOP3Connect = 0,
    kPOP3Connected = 1,     // switch receiving on
    kPOP3Greeting = 2,      // await the server's greeting
    kPOP3User = 3,          // USER, or APOP
    kPOP3Pass = 4,
    kPOP3Stat = 5,
    kPOP3Uidl = 7,          // send UIDL
    kPOP3UidlListing = 8,   // receive the listing
    kPOP3Retr = 9,          // RETR the next new message and receive it
    kPOP3Dele = 10,         // DELE the current message
    kPOP3Expire = 11,       // DELE the next message of the expiry list
    kPOP3Loop = 12,         // back to RETR while messages remain
    kPOP3Quit = 13,
    kPOP3Stls = 14,         // STLS before a login on a plain connection
    kPOP3NextOp = 23,       // on to the next operation or job
    kPOP3Placeholder = 24,
    kPOP3End = 26,
};
