// The result codes of DKIM verification and their texts.
#pragma once

enum : int {
    kDKIMSuccess = 0,
    kDKIMPartial = 2,
    kDKIMNeutral = 3,
    kDKIMSuccessExtra = 4,       // a signature passed but left part of the body unsigned
    kDKIMRevoked = 5,            // the key record has an empty key
    kDKIMBadArguments = 6,
    kDKIMSyntax = 7,             // the message's header could not be read
    kDKIMKeyUnavailable = 8,     // the key could not be had for now
    kDKIMUnusableKey = 9,        // the published key cannot be used
    kDKIMNoKey = 10,             // no key record, or one that is not valid
    kDKIMNoSignature = 11,
    kDKIMBadSignature = 12,
    kDKIMNoPolicy = 13,
    kDKIMNoSelector = 14,        // the key record's lookup failed
    kDKIMNotInitialized = 15,
    kDKIMFailed = -1,            // anything the other codes do not name
    kDKIMWaiting = -2,           // a key lookup is outstanding: ask again later
    kDKIMInternal = -3,
    kDKIMResource = -4,
    kDKIMPermanent = -5,
};

// The text of a result code ("Success", "Awaiting lookup", ...); "Unknown
// Error" for a code without one.
const char* DKIMResultText(int code);
