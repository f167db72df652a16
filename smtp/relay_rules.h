// The relay and send rules of the SMTP server: which clients may relay by
// their address, and whether a client may send a recipient of each
// direction (internal, outbound, relayed) given its address and its
// authentication. The inbound direction has no rule of its own here; the
// recipient's validity and greylisting decide it (recipient_policy.h).
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

class CIPMatchList;
class CLog;
class CSMTPCounterSink;

// The direction codes of a sender and a recipient (GetDirectionOf; the
// message keeps them as the bits of EmailDirection, email.h).
enum RecipientDirection : int32_t {
    kDirCodeInbound = 1,   // remote sender, local recipient
    kDirCodeOutbound = 2,  // local sender, remote recipient
    kDirCodeRelayed = 3,   // remote sender, remote recipient
    kDirCodeInternal = 4,  // local sender, local recipient
};

// What a rule is asked about one recipient.
struct RelayRequest {
    const char* clientAddress = "";  // dotted; "" when unknown
    const char* recipient = "";
    bool authenticated = false;
    // The send restriction of the sender rules is active (userrestrictsend
    // with known users).
    bool sendRestricted = false;
};

// What a rule decided beside accept or refuse.
struct RelayVerdict {
    CStr reply;   // the refusal's reply line, CR LF ended
    CStr reason;  // for the log
    CStr hint;    // for the log, may be empty
    // The client must authenticate: the session answers 530 instead.
    bool authRequired = false;
    // The message's "trust" meta value to set: "trusted", "untrusted" or
    // null for none.
    const char* trust = nullptr;
};

class CRelayRules {
public:
    CRelayRules() = default;
    CRelayRules(const CRelayRules&) = delete;
    CRelayRules& operator=(const CRelayRules&) = delete;

    // Whether address may relay by its address: it must be on the allowed
    // list (an empty list lets no client relay) and not on the disallowed
    // list. A null or empty address is allowed. *explicitMark (may be null)
    // is 1 when the allowed list named the address. With a verb, a refusal
    // counts EmailRecvBlockIP and, with log, is logged as "Client %s tried
    // to %s email, and is disallowed from %sing" (Warning, Verbose); an
    // admission with log as "Client %s is explicitly allowed to %s"
    // (Message, Full).
    bool IsRelayAllowed(const char* address, const char* verb, int* explicitMark, bool log);

    // Each rule returns 1 to accept, 0 to refuse with verdict filled; a
    // refusal counts EmailRecvBlockRelay.
    // Local sender to local recipient: authenticated with authinternal, or
    // by the address rule of relayipinternal (off: any client passes, one
    // that may not relay marks the message "untrusted").
    int CheckInternal(const RelayRequest& request, RelayVerdict& verdict);
    // Local sender to remote recipient: authenticated with authdomainsend,
    // or with relayipdomainsend a client that may relay (refused ones must
    // authenticate); without relayipdomainsend anyone.
    int CheckOutbound(const RelayRequest& request, RelayVerdict& verdict);
    // Remote sender to remote recipient: authenticated with authrelay, or
    // with relayiprelay a client that may relay, unless domainrestrictsend
    // or the send restriction forbids relaying by address. A client the
    // allowed list names marks the message "trusted".
    int CheckRelay(const RelayRequest& request, RelayVerdict& verdict);

    // Settings (smtpserver section); all off until configured but
    // domainrestrictsend.
    int relayIPInternal = 0;
    int relayIPDomainSend = 0;
    int relayIPRelay = 0;
    int authInternal = 0;
    int authDomainSend = 0;
    int authRelay = 0;
    int domainRestrictSend = 1;
    // allowedrelayip (with the relay's smart host) and disallowedrelayip;
    // not owned, null until set (no client may relay).
    const CIPMatchList* filter = nullptr;

    CLog* log = nullptr;                     // not owned, may be null
    CSMTPCounterSink* counters = nullptr;    // not owned, may be null

private:
    // Counts a refusal; 0.
    int Refuse();
};
