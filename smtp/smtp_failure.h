// The SMTP server's failures and the one table of their replies (code,
// enhanced status code, text), as the sessions, the sender checks and the
// recipient policy send them: a handler names the failure with the values
// its text takes, the table writes the reply.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <initializer_list>
#include <string_view>

enum class SMTPFailure : int32_t {
    LineTooLong,             // a command line past its limit
    BadSequence,             // DATA before a sender and a recipient
    CommandUnknown,          // the line
    CommandUsage,            // the line
    NoSender,                // RCPT before MAIL
    BadHelo,                 // a HELO or EHLO name of other characters
    StartTLSUnsupported,     // no certificate for STARTTLS
    StartTLSAgain,           // STARTTLS under TLS
    AuthDisabled,            // AUTH while authentication is off
    AuthNoMechanism,         // AUTH without a mechanism
    AuthDisallowed,          // a plain-text mechanism outside TLS
    AuthUnrecognized,        // a mechanism not offered
    AuthRejected,            // the exchange failed
    AuthCancelled,           // the client sent "*"
    InvalidAddress,          // a path that is no address
    SenderNotAllowed,        // the sender rules refused the sender
    TooLarge,                // what, limit, unit: past a size or line limit
    IntakeRefused,           // the mail path's reason: the message cannot be taken now
    InsufficientStorage,     // the message could not be written
    InternalError,           // no data document, or a failed sync
    DKIMFailed,              // the message's name
    TooManyRecipients,       // past the recipient limit
    AuthenticationRequired,  // a recipient only an authenticated client may send to
    InvalidRecipient,        // the recipient
    RelayRejected,           // the recipient
    TryLater,                // greylisted
    SPFFailed,               // check, client address
    SPFFailedExplained,      // check, client address, domain, the domain's explanation
    SPFTempError,            // check, client address: DNS failed during the check
    BlockListed,             // what, value, then " using " and the zone (or nothing twice)
    UnknownParameter,        // the keyword of a MAIL parameter this server does not know
    BadBodyType,             // a BODY= value other than 7BIT and 8BITMIME
    ShuttingDown,            // the server's name: the service ends and closes the session
    AuthAgain,               // AUTH once the session is authenticated
    AuthInTransaction,       // AUTH between MAIL and the end of its message
    SenderAgain,             // MAIL while a transaction is under way
    UnclosedPath,            // a path that opens "<" and never closes it
    StartTLSParameter,       // STARTTLS with something after it
};

// Writes the reply of failure into out (replacing it): each "%s" of its
// text takes the next of values, in order; every line ends with CR LF.
void FormatSMTPFailure(CStr& out, SMTPFailure failure, std::initializer_list<std::string_view> values = {});
