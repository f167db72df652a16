// What the spam check does with a message once its verdict is final: the
// spam log line, the headers and meta values, the lowering of actions not
// enabled, the counters and per-IP statistics, and the disposition (kept,
// delivered marked, filed in the quarantine, forwarded or deleted), with
// the administrators' alert when the quarantine reaches its count.
#pragma once

#include "spam/spam_check_state.h"

#include <cstdint>
#include <memory>
#include <string>

class CEmail;
class CEmailStore;
struct SpamCheckParts;

class CSpamVerdictApplication {
public:
    // parts outlive the object.
    explicit CSpamVerdictApplication(const SpamCheckParts& parts) : parts(parts) {}

    // Applies the context's verdict to email (held in store) with
    // reasonText (the context's reason text): the message to pass on, or
    // null when it was filed in the quarantine or deleted.
    std::unique_ptr<CEmail> Apply(CEmailStore* store, std::unique_ptr<CEmail> email, SpamCheckState& state,
                                  std::string reasonText) const;
    // The exit of a message allowed before the tests: a message allowed by
    // sender counts as good for its sender IP and is offered to the
    // non-spam learner. Counts it as processed.
    void AllowedEarly(CEmail& email, const SpamCheckState& state) const;
    // With AutoRetrainNonJunk on, a copy of email goes to the pattern
    // matcher's retraining while it collects clean mail.
    void OfferNonSpam(CEmail& email) const;

private:
    void WriteLogLine(CEmail& email, const char* verdict) const;
    // Lowers a verdict whose action is not enabled; reasonText is emptied
    // when a flag goes without a lower one in its place.
    void LowerDisabled(std::string& reasonText) const;
    void LogOutcome(CEmail& email, const SpamCheckState& state, const std::string& reasonText) const;
    void CountIP(CEmail& email, const SpamCheckState& state, uint32_t spam, uint32_t good) const;
    // Forwards email when forwarding is on and typeBit of the forwarded
    // types is set.
    void ForwardIf(CEmailStore* store, CEmail& email, uint32_t typeBit) const;
    // The administrators' alert when the quarantine holds exactly the
    // alert count.
    void AlertIfDue(CEmailStore* store) const;

    const SpamCheckParts& parts;
};
