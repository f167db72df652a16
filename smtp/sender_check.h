// One sender check of an SMTP session: an SPF check of a sender, a DNS
// block-list check of the client address (DNSL) or a right-hand-side
// block-list check of the sender's domain (RHSL), started in its phase and
// polled until its DNS answers are in.
#pragma once

#include "foundation/text/binstr.h"

#include <ctime>
#include <memory>

class CSPFCheck;
class CSPFLookup;

// Kinds of check.
enum : int {
    kSenderCheckSPF = 1,
    kSenderCheckDNSL = 2,
    kSenderCheckRHSL = 3,
};

// Phase bits: when a check runs.
enum : int {
    kCheckPhaseMail = 1,  // at MAIL FROM
    kCheckPhaseData = 2,  // when the data are complete
};

// Results of a check.
enum : int {
    kCheckNotStarted = -1,
    kCheckAccepted = 0,   // done, nothing to do
    kCheckPending = 1,
    kCheckRejected = 2,
    kCheckError = 3,      // not run (no address) or a lookup error
    kCheckTimedOut = 4,
    kCheckAllowed = 5,
};

// "SPF", "DNSL", "RHSL", else "Unknown".
const char* CheckKindName(int kind);

class CSenderCheck {
public:
    // A check of kind running in phases; an SPF check asks lookup.
    CSenderCheck(int kind, int phases, CSPFLookup& lookup);
    ~CSenderCheck();
    CSenderCheck(const CSenderCheck&) = delete;
    CSenderCheck& operator=(const CSenderCheck&) = delete;

    // Not started, active, no text or reply, action "none", started at
    // time; the SPF check cleared.
    void Reset(time_t time);

    int kind;
    int phases;
    bool active = true;
    int result = kCheckNotStarted;
    time_t startTime = 0;
    CStr resultText;  // SPF: the result's wording; lists: the listing zone's text or name
    CStr label;       // SPF: "SMTP Sender" or "MIME From"
    CStr action;      // "none", "weight", "mark", "block" or "allow"
    CStr reply;       // the reply to the client once the check rejected
    std::unique_ptr<CSPFCheck> spf;  // SPF checks only
};
