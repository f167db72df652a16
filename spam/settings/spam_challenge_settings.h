// The spam blocker's challenge settings: the mail that asks a sender to
// prove itself, where its answer is taken, and who is never asked.
#pragma once

#include <cstdint>
#include <string>

class CSpamSettingsReader;

struct SpamChallengeSettings {
    // Reads the switch; the further keys only while it is on.
    void Read(const CSpamSettingsReader& read);

    bool enabled = false;
    std::string sender;  // as configured, before its fields are filled
    bool deleteSenderMail = false;
    std::string host;  // empty unless ChallengeServer is on
    int32_t port = 0;
    std::string subject;
    int32_t whitelist = 2;
    // Seconds at least between two challenge mails to one address.
    int64_t intervalSeconds = 3600;
};
