// Result codes of the POP3 and IMAP client side: 0 is success, failures are
// negative.
#pragma once

// The answers a reader or look-up of the library gives when it has none to
// give; whatever it finds is 0 or more.
enum : int {
    kRetrievalNone = -1,    // no such key, no such number in the text, no limit without a manager
    kRetrievalFailed = -1,  // a file that could not be created
};

// Errors a POP3 session records on its job (negative, as every job error).
enum : int {
    kPOP3Timeout = -4,            // a state outlived the time-out
    kPOP3LoginRefused = -27,      // -ERR to USER, PASS or APOP
    kPOP3CommandRefused = -28,    // -ERR to any other command
    kPOP3ClearLoginRefused = -29, // no TLS off loopback and the account does not allow a clear login
    kPOP3ReplyTooLong = -30,      // a reply line or the UIDL listing passed its bound
    kPOP3ProtocolFailure = -31,   // a reply that is neither +OK nor -ERR, or bytes smuggled before TLS
    kPOP3MessageTooLarge = -32,   // a RETR message passed the largest message size
};

enum : int {
    kUIDCacheOk = 0,
    kUIDCacheUnreadable = -1,  // a UID file or side file exists but could not be read
    kUIDCacheTooLarge = -2,    // a UID file, side file or listing past its bound: nothing fetched
    kUIDCacheWriteFailed = -3, // the UID file could not be written; the old one stays
};

// The text of a result code above, for log lines.
const char* UIDCacheResultText(int result);

// Answers of a mail job's UID walk and of its manager's message hand-over.
enum : int {
    kEmlNoManager = -5,        // no manager took the message
    kEmlNoMoreUIDs = -22,      // the cursor is past the UID list
    kEmlJobOutOfTime = -23,    // the job ran past its duration limit
    kEmlNoLocalRecipient = -24, // the message was dropped on purpose: no local recipient
    kEmlKeepHeaders = -18      // the manager keeps a job's FETCH data lists for later
};

// Answers of the IMAP client's look for the message literal of a FETCH
// answer.
enum : int {
    kLiteralStarted = 1,     // the literal's bytes come next
    kLiteralIncomplete = 0,  // the answer's start has not all come yet
    kLiteralAbsent = -1,     // no literal: NIL, a quoted body, or the command's tagged end
};
