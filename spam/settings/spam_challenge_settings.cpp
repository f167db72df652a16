/*
 * Reads the challenge settings in stages: the switch, the general keys, then host and port under a
 * second switch of their own. Each stage decides whether the next one runs.
 */
#include "spam/settings/spam_challenge_settings.h"

#include "spam/settings/spam_setting_row.h"

#include <algorithm>

namespace {

int64_t MinutesAtLeastNone(int32_t minutes)
{
    // A negative interval counts as 0, and the 64-bit factor widens the product: 60 minutes give
    // 3600 seconds, -5 gives 0.
    return std::max(minutes, 0) * int64_t{60};
}

using ChallengeRow = SpamSettingRow<SpamChallengeSettings>;
using enum SpamSettingRead;

constexpr ChallengeRow kChallengeRows[] = {
    {ConfigKey("spamblocker:challengesender"), kText, &SpamChallengeSettings::sender},
    {ConfigKey("spamblocker:challengesenderdelete"), kFlag, &SpamChallengeSettings::deleteSenderMail},
    {ConfigKey("spamblocker:challengesubject"), kText, &SpamChallengeSettings::subject},
    {ConfigKey("spamblocker:challengewhitelist"), kChoice, &SpamChallengeSettings::whitelist},
    {ConfigKey("spamblocker:challengeinterval"), kNumber, &SpamChallengeSettings::intervalSeconds, MinutesAtLeastNone},
};

// The keys read while challenges are answered on a server of their own.
constexpr ChallengeRow kChallengeServerRows[] = {
    {ConfigKey("spamblocker:challengehost"), kText, &SpamChallengeSettings::host},
    {ConfigKey("spamblocker:challengeport"), kNumber, &SpamChallengeSettings::port},
};

}  // namespace

void SpamChallengeSettings::Read(const CSpamSettingsReader& read)
{
    enabled = read.Flag(ConfigKey("spamblocker:challengeenable"));
    // Leaving here keeps every other member as it was, host and port included.
    if (!enabled)
        return;
    ReadSpamSettingRows(read, kChallengeRows, *this);
    // Cleared before the second switch is tested, so that a server from an earlier read does not
    // linger once that switch is off.
    host.clear();
    port = 0;
    if (read.Flag(ConfigKey("spamblocker:challengeserver")))
        ReadSpamSettingRows(read, kChallengeServerRows, *this);
}
