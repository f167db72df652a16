// The SMTP server's decision on one recipient of RCPT or VRFY, apart from
// any session: the disallowed-recipient list, the direction of sender and
// recipient with the relay and send rules (relay_rules.h), the validity of
// local recipients (recipient_validity.h) and greylisting of inbound ones
// (greylist_gate.h); with the recipient limit and the probe guard's
// settings that the session applies. Main loop thread only.
#pragma once

#include "foundation/rules/wild_list.h"
#include "smtp/address_probe_guard.h"
#include "smtp/greylist_gate.h"
#include "smtp/recipient_validity.h"
#include "smtp/relay_rules.h"

#include <cstdint>
#include <memory>

class CConfig;
class CLocalDomains;
class CXMLElement;

// What maxrecipientsaction does with a recipient past maxrecipients.
enum RecipientLimitAction : int32_t {
    kRecipientLimitNone = 0,
    kRecipientLimitRefuse = 1,
    kRecipientLimitReset = 2,  // reset the session and refuse
    kRecipientLimitClose = 3,  // reset the session, refuse and close
};

// What the session knows when it asks about a recipient.
struct RecipientRequest {
    const char* recipient = "";
    const char* clientAddress = "";  // dotted; "" when unknown
    // The envelope sender; null for the null sender. Without a message
    // (VRFY before MAIL) the sender counts as local.
    const char* sender = nullptr;
    const char* unwrappedSender = nullptr;  // its BATV or SRS unwrapped form
    bool hasMessage = false;
    bool authenticated = false;
    bool explicitConnection = false;  // let in by name by the connection filter
    bool sendRestricted = false;      // the sender rules' send restriction is active
    bool senderAllowed = false;       // the sender is on the allowed-sender list
    bool spfPass = false;             // the SPF check of this MAIL passed
    bool verify = false;              // VRFY: nothing is greylisted
    const char* countryCode = "";     // lower case
};

class CRecipientPolicy {
public:
    // Rebuilds the settings from the section smtpserver and, with
    // spamSection, the greylisting keys of the section spamblocker.
    void Configure(CConfig& config, CXMLElement* root, bool spamSection);

    // The decision on request.recipient: 1 accept, 0 refuse with verdict
    // filled (and, for a client that must authenticate, authRequired).
    // *direction gets the direction code (0 when the list refused it).
    int Decide(const RecipientRequest& request, const CLocalDomains& domains, const char* primaryDomain,
               RelayVerdict& verdict, int32_t* direction);

    // Where the objects log and count; the local-address table the
    // validity check reads. Each may be null.
    void Attach(CLog* log, CSMTPCounterSink* counters, const CLocalAddressTable* table);

    std::unique_ptr<CWildList> disallowedRecipients;
    int32_t maxRecipients = 32;
    int32_t maxRecipientsAction = kRecipientLimitNone;
    AddressProbeSettings probeGuard;
    CRelayRules relay;
    CRecipientValidity validity;
    CGreylistGate greylist;

private:
    // The disallowed-recipient list: 0 with the refusal when it names the
    // recipient.
    int CheckDisallowed(const char* recipient, RelayVerdict& verdict);

    CLog* log = nullptr;
    CSMTPCounterSink* counters = nullptr;
};
