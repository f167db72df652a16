/*
 * Reads the challenge settings from tables of rows, each naming a key, how it is read and the
 * member it fills. Read takes the switch first and goes through the tables only while it is on.
 */
#include "spam/spam_challenge_settings.h"

#include "spam/spam_setting_row.h"

#include <algorithm>

namespace {

// Negative minutes count as 0. The product is made in 64 bits, since 2147483647 minutes are
// 128849018820 seconds.
int64_t MinutesAtLeastNone(int32_t minutes)
{
    return std::max(minutes, 0) * int64_t {60};
}

using ChallengeRow = SpamSettingRow<SpamChallengeSettings>;
using enum SpamSettingRead;

constexpr ChallengeRow kChallengeRows[] = {
    {ConfigKey("spamblocker:challengesender"), kText, &SpamChallengeSettings::challengeSender},
    {ConfigKey("spamblocker:challengesenderdelete"), kFlag, &SpamChallengeSettings::challengeSenderDelete},
    {ConfigKey("spamblocker:challengesubject"), kText, &SpamChallengeSettings::challengeSubject},
    {ConfigKey("spamblocker:challengewhitelist"), kChoice, &SpamChallengeSettings::challengeWhitelist},
    {ConfigKey("spamblocker:challengeinterval"), kNumber, &SpamChallengeSettings::challengeIntervalSeconds,
     MinutesAtLeastNone},
};

// The keys read while challenges are answered on a server of their own.
constexpr ChallengeRow kChallengeServerRows[] = {
    {ConfigKey("spamblocker:challengehost"), kText, &SpamChallengeSettings::challengeHost},
    {ConfigKey("spamblocker:challengeport"), kNumber, &SpamChallengeSettings::challengePort},
};

}  // namespace

void SpamChallengeSettings::Read(const CSpamSettingsReader& read)
{
    challenge = read.Flag(ConfigKey("spamblocker:challengeenable"));
    if (!challenge)
        return;
    ReadSpamSettingRows(read, kChallengeRows, *this);
    // Emptied first, so that values of an earlier Read do not outlast the server switch;
    // SendChallenge forces a server only with both set.
    challengeHost.clear();
    challengePort = 0;
    if (read.Flag(ConfigKey("spamblocker:challengeserver")))
        ReadSpamSettingRows(read, kChallengeServerRows, *this);
}
