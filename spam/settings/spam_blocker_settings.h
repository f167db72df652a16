// The spam blocker's settings as its configuration reads them, one object per
// part of the blocker that uses them: each key read once, turned into the
// value the blocker and its parts use (actions mapped, sizes in bytes,
// periods in seconds, thresholds ordered). The check lists' expression keys
// are read by the check lists themselves.
#pragma once

#include "spam/settings/spam_attachment_settings.h"
#include "spam/settings/spam_backscatter_settings.h"
#include "spam/settings/spam_challenge_settings.h"
#include "spam/settings/spam_geolocation_settings.h"
#include "spam/settings/spam_heuristic_settings.h"
#include "spam/settings/spam_honeypot_settings.h"
#include "spam/settings/spam_link_settings.h"
#include "spam/settings/spam_pattern_settings.h"
#include "spam/settings/spam_quarantine_settings.h"
#include "spam/settings/spam_sender_settings.h"
#include "spam/settings/spam_update_settings.h"
#include "spam/settings/spam_verdict_settings.h"

#include <cstdint>

class CConfig;
class CXMLElement;

class CSpamBlockerSettings {
public:
    // Reads every key but the check lists' expression and phrase keys.
    // Values hold the blocker's own defaults until the first Read, and a
    // feature's further keys keep theirs while it is off.
    void Read(const CConfig& config, CXMLElement* root);

    // The parts' settings; the changeable forms are for tests and tools that
    // set values without a configuration.
    const SpamUpdateSettings& Updates() const { return updates; }
    SpamUpdateSettings& Updates() { return updates; }
    const SpamGeolocationSettings& Geolocation() const { return geolocation; }
    SpamGeolocationSettings& Geolocation() { return geolocation; }
    const SpamHoneypotSettings& Honeypot() const { return honeypot; }
    SpamHoneypotSettings& Honeypot() { return honeypot; }
    const SpamLinkSettings& Links() const { return links; }
    SpamLinkSettings& Links() { return links; }
    const SpamAttachmentSettings& Attachments() const { return attachments; }
    SpamAttachmentSettings& Attachments() { return attachments; }
    const SpamBackscatterSettings& Backscatter() const { return backscatter; }
    SpamBackscatterSettings& Backscatter() { return backscatter; }
    const SpamHeuristicSettings& Heuristics() const { return heuristics; }
    SpamHeuristicSettings& Heuristics() { return heuristics; }
    const SpamVerdictSettings& Verdicts() const { return verdicts; }
    SpamVerdictSettings& Verdicts() { return verdicts; }
    const SpamSenderSettings& Senders() const { return senders; }
    SpamSenderSettings& Senders() { return senders; }
    const SpamPatternSettings& Patterns() const { return patterns; }
    SpamPatternSettings& Patterns() { return patterns; }
    const SpamQuarantineSettings& Quarantine() const { return quarantine; }
    SpamQuarantineSettings& Quarantine() { return quarantine; }
    const SpamChallengeSettings& Challenge() const { return challenge; }
    SpamChallengeSettings& Challenge() { return challenge; }

    // Messages of maxSizeBytes or more are not checked, and of a message's
    // content only its first maxUpToBytes are (0: no limit for either).
    int64_t maxSizeBytes = 0;
    int64_t maxUpToBytes = 0;

private:
    SpamUpdateSettings updates;
    SpamGeolocationSettings geolocation;
    SpamHoneypotSettings honeypot;
    SpamLinkSettings links;
    SpamAttachmentSettings attachments;
    SpamBackscatterSettings backscatter;
    SpamHeuristicSettings heuristics;
    SpamVerdictSettings verdicts;
    SpamSenderSettings senders;
    SpamPatternSettings patterns;
    SpamQuarantineSettings quarantine;
    SpamChallengeSettings challenge;
};
