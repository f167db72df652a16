// Greylisting of the SMTP server's inbound recipients: the greylist itself
// (greylist.h), made, set up and loaded from the spam blocker's greylisting
// settings, and the reasons a recipient skips it (an explicitly admitted
// or relaying or authenticated client, an allowed sender, SPF pass, VRFY,
// the white lists and the country list). Main loop thread only.
#pragma once

#include "foundation/rules/wild_list.h"
#include "net/ip_pattern_list.h"
#include "smtp/greylist.h"
#include "smtp/sender_lists.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CConfig;
class CLog;
class CSMTPCounterSink;
class CXMLElement;
struct RelayVerdict;

// What the gate is asked about one recipient.
struct GreylistRequest {
    const char* clientAddress = "";  // dotted; "" when unknown
    const char* sender = nullptr;    // unwrapped envelope sender; null for none
    const char* recipient = "";
    bool explicitConnection = false;
    bool authenticated = false;
    bool relayAllowed = false;  // the relay filter admits the client
    bool senderAllowed = false;
    bool spfPass = false;
    bool verify = false;
    const char* countryCode = "";  // lower case
};

class CGreylistGate {
public:
    // Seconds between the periodic saves.
    static constexpr int64_t kSaveInterval = 400;

    // Greylisting is on while spamblocker:greylist and the spam blocker's
    // main switch are: an existing greylist is saved and set up again, a
    // new one set up and loaded; a set-up that fails switches it off.
    // Switched off, the greylist is deleted (saved when dirty). Reads the
    // skip lists with it. Logs through log (may be null).
    void Configure(CConfig& config, CXMLElement* root, CLog* log);

    // 1 when the recipient passes, 0 when it is deferred: verdict holds
    // "451 4.7.1 Please try again later" and EmailRecvBlockGrey counted. A
    // greylist that fails lets the recipient pass.
    int Check(const GreylistRequest& request, RelayVerdict& verdict);

    // The periodic save: when a greylist exists and more than
    // kSaveInterval seconds passed since the last, it is saved. 1 when the
    // save succeeded, else 0.
    int SaveIfDue(int64_t now);

    std::unique_ptr<CGreylist> greylist;  // while greylisting is on
    std::unique_ptr<CIPPatternList> whiteIPs;
    std::vector<std::string> countries;  // lower case; empty: every country
    bool byLocation = false;
    bool whitelistSenders = false;
    CSenderLists allowedSenders;  // spamblocker:allowedfrom
    bool skipIgnoredRecipients = false;
    std::unique_ptr<CWildList> ignoredRecipients;
    std::unique_ptr<CWildList> excludedRecipients;

    CLog* log = nullptr;                   // not owned, may be null
    CSMTPCounterSink* counters = nullptr;  // not owned, may be null
    // Where a new greylist keeps its data (the default path unless set).
    std::string path;
    // The clock of a new greylist (the default unless set).
    ClockSource clock = nullptr;

private:
    // Whether a reason of the lists skips the recipient; every reason
    // that applies is logged.
    bool Skipped(const GreylistRequest& request) const;

    int64_t lastSave = 0;
};
