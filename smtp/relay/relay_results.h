// Recipient results of a relay session: the failure of the current
// destination, the hand-on of recipients whose server could not be reached
// (the next MX host, or a communication failure), and the decision at the
// end of a session between the Sent, Retry and Error stores.
//
// Results: 0 delivered and -1 refused for good are kept in the stored
// message; -2 (failed, with a text) and -3 (no host reached) are not, so a
// retry tries those recipients again.
#pragma once

#include "smtp/relay/relay_destination.h"

#include <cstdint>
#include <string>
#include <vector>

class CRelayDestinations;
class CStoreEmail;

// The recipients of failed (a destination that could not be reached) get
// on: its host (its address when it has none) is demoted in the cached MX
// answers of the recipients' domains; an MX destination with two or more
// hosts left queues a new MX destination with one host less for all the
// recipients at the end of destinations' list (1); otherwise each gets the
// result -3 with text (0).
int RequeueOrFail(CRelayDestinations& destinations, const CSMTPDestination& failed, CStoreEmail& message,
                  const std::vector<std::string>& recipients, const char* text);

// How FailRecipients is called.
struct RelayFailure {
    const char* text = "";      // the reply or reason
    int communication = 0;      // the server could not be reached or broke off: RequeueOrFail
    int serverReply = 0;        // text is the server's reply ("Next server responded with error")
    int closing = 0;            // the session is in QUIT or RSET: no result is recorded
};

// Fails the open recipients (those without a result) of the current
// destination: -2 with the text, or with communication through
// RequeueOrFail; logs the failure (relay's log) and drops the current
// destination. The caller then clears its receive buffer, stops sending and
// receiving and, with communication, closes the connection.
void FailRecipients(CRelayDestinations& destinations, CStoreEmail* message, const RelayFailure& failure);

// Where a message goes when its session ends.
enum class RelayFinish {
    kSent,   // delivered to every recipient
    kRetry,  // back to the Retry store for a later attempt
    kFail,   // failed: report and Error store, or deleted
};

// The end-of-session decision: delivered to all → kSent; else, with
// recipients left that were not refused for good, and either mxFailRetry
// or a recipient that did not fail for lack of a connection, kRetry while
// the retry count is below maxRetry (3 for system messages); else kFail.
RelayFinish DecideFinish(const CStoreEmail& message, int mxFailRetry, int32_t maxRetry);

// Retries of a message the system made itself, whatever maxretry says.
inline constexpr int32_t kSystemMessageRetries = 3;
