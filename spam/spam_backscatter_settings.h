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

    bool ndrCheck = false;
    bool ndrAlias = false;
    bool ndrWild = false;
    bool ndrSenderNotAllowed = false;
    std::vector<std::string> ndrAddresses;
    int32_t ndrAction = 0;
};
