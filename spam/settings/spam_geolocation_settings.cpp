/*
 * Reads the geolocation settings for client addresses and for linked hosts, two halves that work
 * alike and do not depend on each other. The first table sets both switches, and each switch then
 * admits its own table of keys and its own three country lists. A half that is off keeps the
 * values it had.
 */
#include "spam/settings/spam_geolocation_settings.h"

#include "spam/settings/spam_setting_row.h"

namespace {

using GeolocationRow = SpamSettingRow<SpamGeolocationSettings>;
using enum SpamSettingRead;

constexpr GeolocationRow kGeolocationRows[] = {
    {ConfigKey("spamblocker:geolocate"), kFlag, &SpamGeolocationSettings::geolocate},
    {ConfigKey("spamblocker:urlgeolocate"), kFlag, &SpamGeolocationSettings::urlGeolocate},
};

constexpr GeolocationRow kClientGeolocationRows[] = {
    {ConfigKey("spamblocker:geolocatesendermismatch"), kChoice, &SpamGeolocationSettings::geolocateMismatchAction},
    {ConfigKey("spamblocker:geolocatewhiteip"), kList, &SpamGeolocationSettings::geolocateWhiteIPs},
};
// The order is fixed: position 0 is weight, 1 block and 2 delete, the same as in
// geolocateCountries. Swapping two keys would move countries to another action without any compile
// error.
constexpr CConfigKey kClientCountryKeys[3] = {ConfigKey("spamblocker:geolocateweight"),
                                              ConfigKey("spamblocker:geolocateblk"),
                                              ConfigKey("spamblocker:geolocatedel")};

constexpr GeolocationRow kLinkGeolocationRows[] = {
    {ConfigKey("spamblocker:urlgeolocatemismatch"), kChoice, &SpamGeolocationSettings::urlGeolocateMismatchAction},
    {ConfigKey("spamblocker:urlgeolocatefail"), kChoice, &SpamGeolocationSettings::urlGeolocateFailAction},
    {ConfigKey("spamblocker:spamurlwhitehosts"), kList, &SpamGeolocationSettings::urlWhiteHosts},
};
// Must keep the weight, block, delete order of urlGeolocateCountries.
constexpr CConfigKey kLinkCountryKeys[3] = {ConfigKey("spamblocker:urlgeolocateweight"),
                                            ConfigKey("spamblocker:urlgeolocateblk"),
                                            ConfigKey("spamblocker:urlgeolocatedel")};

// The countries of the weight, block and delete keys.
void ReadCountries(const CSpamSettingsReader& read, const CConfigKey (&keys)[3],
                   std::vector<std::string> (&countries)[3])
{
    // Each list is assigned, not appended to, so a repeated read does not pile up countries. The
    // array reference parameters accept only arrays of exactly three, which keeps this bound
    // right.
    for (int i = 0; i < 3; ++i)
        countries[i] = read.List(keys[i]);
}

}  // namespace

void SpamGeolocationSettings::Read(const CSpamSettingsReader& read)
{
    // Has to come first, since these rows set the two switches tested below.
    ReadSpamSettingRows(read, kGeolocationRows, *this);
    if (geolocate) {
        ReadSpamSettingRows(read, kClientGeolocationRows, *this);
        ReadCountries(read, kClientCountryKeys, geolocateCountries);
    }
    if (urlGeolocate) {
        ReadSpamSettingRows(read, kLinkGeolocationRows, *this);
        ReadCountries(read, kLinkCountryKeys, urlGeolocateCountries);
    }
}
