// The closing stage of the per-message spam check: the countries of the
// linked hosts, the SMTP server's SPF action, the honeypot bees, and the
// attachment, attached-message and daytime words before the hit signature
// and the pattern matcher's classification.
#pragma once

#include "spam/spam_check_state.h"

#include <string>

class CEmail;
class CEmailProcess;
class CIPLocation;
class CSpamBlockerSettings;
class CSpamContext;
class CSpamCounters;
class CSpamFeatureParts;
class CSpamHive;
class CSpamHives;
struct SpamCheckParts;

// What the closing stage works with, each outliving the stage.
struct SpamClosingStageParts {
    const CSpamBlockerSettings& settings;
    CSpamContext& context;
    const CSpamFeatureParts& features;  // the pattern matcher
    CSpamHives& hives;
    const CSpamCounters& counters;
    CEmailProcess& process;      // the log
    const CIPLocation* ipLocator;  // the countries of linked hosts; may be null

    // Those of the blocker's parts.
    static SpamClosingStageParts Of(const SpamCheckParts& parts);
};

class CSpamClosingStage {
public:
    explicit CSpamClosingStage(const SpamClosingStageParts& parts) : parts(parts) {}

    // Runs the tests in their fixed order on the blocker's context; the
    // pattern matcher's score (when it classified) goes into state.score.
    void Run(CEmail& email, SpamCheckState& state) const;

private:
    // Each resolved host of "URLHosts" (not on the white list) by its
    // country: against the message's own, and the country lists; a host
    // that does not resolve with URLGeolocateFail. A host still being
    // resolved is not judged.
    void URLCountries(CEmail& email, SpamCheckState& state) const;
    // The SPF result with the action the SMTP server gave it.
    void SPF(CEmail& email, SpamCheckState& state) const;
    // The local hive, then (unless it knows the message for good) the global
    // one, for a bee of the kinds whose action applies.
    void HoneypotBees(CEmail& email, SpamCheckState& state) const;
    // One hive's answer: true when it decided (a bee matched, or it knows the
    // message for good). suffix follows the kind's word in the bee text.
    bool AskHive(CSpamHive& hive, const char* suffix, CEmail& email, SpamCheckState& state) const;
    // The word tests, the hit signature and the pattern matcher's verdict.
    void Classify(CEmail& email, SpamCheckState& state) const;

    const SpamClosingStageParts parts;
};
