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

    bool honeypot = false;
    bool honeypotDelete = false;
    bool honeypotSent = false;
    int32_t honeypotSubjectAction = 0;
    int32_t honeypotImageAction = 0;
    int32_t honeypotIPAction = 0;
    int32_t honeypotContentAction = 0;
    int32_t honeypotEmailAction = 3;
    std::vector<std::string> honeypotAddresses;
    std::vector<std::string> honeypotExcludeIPs;
};
