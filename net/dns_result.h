// Result codes of every DNS operation: the messages, the exchanges, the
// resolver and its lookup API, and the iterative walk from the root servers.
#pragma once

enum : int {
    kDnsOk = 0,
    kDnsUnknownError = -1,    // no exchange succeeded; retries ran out
    kDnsWaiting = -3,         // not answered yet: ask again later
    kDnsFailure = -4,         // no reply, a failed exchange, a cached failure, an empty name
    kDnsInvalid = -5,         // a query that cannot be built; the TXT path's name error
    kDnsBadResponse = -6,     // reply code 1 or 6 to 15, a malformed reply, a walk that found nothing
    kDnsEmptyResponse = -7,   // no answer records; an empty answer
    kDnsNoMX = -8,            // no mail host was found
    kDnsNoNameServer = -9,    // the iterative walk found no name server for a level
    kDnsCreateFileFailed = -10,
    kDnsOpenFileFailed = -11,
    kDnsServerFailure = -12,  // reply code 2, 4 or 5
    kDnsNameError = -13,      // reply code 3: the name does not exist
    kDnsEmptyText = -14,      // a reply read without error that gave no text
    kDnsSeveralPolicies = -15,  // the name publishes more than one SPF policy
};

// The text of a result code; "Unknown" for a code that has none.
const char* DNSResultText(int code);
