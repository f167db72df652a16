// The sender IP lists of the spam blocker's settings as patterns: the
// always-allowed, the relay-allowed and those whose country is not judged.
#pragma once

#include <memory>

class CIPPatternList;
class CSpamBlockerSettings;

class CSpamSenderIPs {
public:
    CSpamSenderIPs();
    ~CSpamSenderIPs();

    // Each list made anew from its setting; none for an empty setting.
    void Configure(const CSpamBlockerSettings& settings);
    // Each list, null while its setting is empty.
    const CIPPatternList* AlwaysAllowed() const { return alwaysAllowed.get(); }
    const CIPPatternList* RelayAllowed() const { return relayAllowed.get(); }
    const CIPPatternList* GeolocateWhite() const { return geolocateWhite.get(); }

private:
    std::unique_ptr<CIPPatternList> alwaysAllowed;
    std::unique_ptr<CIPPatternList> relayAllowed;
    std::unique_ptr<CIPPatternList> geolocateWhite;
};
