// The spam blocker's backscatter settings: which delivery reports count as
// answers to the system's own mail, and what happens to the others.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CSpamSettingsReader;

struct SpamBackscatterSettings {
    // Reads the switch; the further keys only while it is on.
    void Read(const CSpamSettingsReader& read);

    bool enabled = false;
    bool aliases = false;
    bool wildcardAliases = false;
    bool onlyNotAllowedSenders = false;
    std::vector<std::string> addresses;
    int32_t action = 0;
};
