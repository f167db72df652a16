// The spam blocker's honeypot settings: the trap addresses, what mail to
// them does, and the bees' actions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CSpamSettingsReader;

struct SpamHoneypotSettings {
    // Reads the switch; the further keys only while it is on. Without the
    // honeypot no trap addresses are kept.
    void Read(const CSpamSettingsReader& read);

    bool enabled = false;
    bool learnFromDeleted = false;
    bool learnFromReleased = false;
    int32_t subjectAction = 0;
    int32_t imageAction = 0;
    int32_t ipAction = 0;
    int32_t contentAction = 0;
    int32_t mailAction = 3;
    std::vector<std::string> addresses;
    std::vector<std::string> excludedIPs;
};
