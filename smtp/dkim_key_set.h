// The key records of one message's DKIM signatures, fetched before the
// library verifies the message, so that verifying never waits for DNS: the
// library's key callback answers from here. One per verification context.
#pragma once

#include "foundation/text/binstr.h"

#include <string>
#include <vector>

class CDKIMKeyLookup;

// The longest key record the library's key buffer takes (a 4096-bit RSA
// key with its tags fits); a longer one counts as a failed lookup.
inline constexpr int32_t kDKIMKeyRecordMax = 1024;

class CDKIMKeySet {
public:
    struct Key {
        std::string selector;
        std::string domain;
        int code = 0;  // the lookup's result (net/dns_result.h)
        CStr text;     // the record, when code is kDnsOk
    };

    // Asks lookup for the key of selector under domain unless an answer is
    // held already; returns the answer's code (kDnsWaiting: ask again).
    int Fetch(CDKIMKeyLookup& lookup, const char* selector, const char* domain);
    // The key of selector under domain, null when it was never asked for.
    const Key* Find(const char* selector, const char* domain) const;
    // True when the key was asked for and its lookup failed: neither a
    // record nor an answer that the name has none.
    bool LookupFailed(const char* selector, const char* domain) const;

private:
    std::vector<Key> keys;
};
