// Result codes of the DNS block-list lookups (net/dnsbl_list.h) and the
// words the self-test shows for them.
#pragma once

enum : int {
    kBlockListed = 1,      // listed: the zone with the strongest action is returned
    kBlockNotListed = 0,
    kBlockWaiting = -1,    // an answer is still pending: ask again later
    kBlockFailed = -2,     // the address could not be resolved, or it is 0.0.0.0
    kBlockInvalid = -3,    // the name is empty, not a valid DNS name, or has no address
    kBlockTimeout = -4,    // an answer stayed pending past the time-out: the pending zone is returned
};

// "Listed", "Not listed", "Timeout", "Invalid", "Failed", or "Unknown" for
// any other code (waiting included).
const char* DNSBlockResultText(int code);
