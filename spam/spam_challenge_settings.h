// The spam blocker's challenge settings: the mail that asks a sender to
// prove itself, where its answer is taken, and who is never asked.
#pragma once

#include <cstdint>
#include <string>

class CSpamSettingsReader;

struct SpamChallengeSettings {
    // Reads the switch; the further keys only while it is on.
    void Read(const CSpamSettingsReader& read);

    bool challenge = false;
    std::string challengeSender;  // as configured, before its fields are filled
    bool challengeSenderDelete = false;
    std::string challengeHost;  // empty unless ChallengeServer is on
    int32_t challengePort = 0;
    std::string challengeSubject;
    int32_t challengeWhitelist = 2;
    // Seconds at least between two challenge mails to one address.
    int64_t challengeIntervalSeconds = 3600;
};
