// The spam blocker's geolocation settings: of the client address and of
// linked hosts, the countries that weigh, block or delete, and the addresses
// and hosts left alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CSpamSettingsReader;

struct SpamGeolocationSettings {
    // Reads the switches; each one's further keys only while it is on.
    void Read(const CSpamSettingsReader& read);

    bool geolocate = false;
    int32_t geolocateMismatchAction = 0;
    std::vector<std::string> geolocateWhiteIPs;
    std::vector<std::string> geolocateCountries[3];  // weight, block, delete
    bool urlGeolocate = false;
    int32_t urlGeolocateMismatchAction = 1;
    int32_t urlGeolocateFailAction = 0;
    std::vector<std::string> urlWhiteHosts;
    std::vector<std::string> urlGeolocateCountries[3];  // weight, block, delete
};
