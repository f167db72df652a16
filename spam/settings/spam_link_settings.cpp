#include "spam/settings/spam_link_settings.h"

#include "spam/settings/spam_setting_row.h"
#include "spam/spam_verdict.h"

#include <algorithm>

namespace {

// The linked-page cache: 24 MiB unless a positive size is set.
int64_t CacheMebibytes(int32_t megabytes)
{
    return (megabytes > 0 ? megabytes : 24) * 1048576LL;
}

// Downloaded pages expire after 7 days unless a positive count is set.
int64_t ExpiryDays(int32_t days)
{
    return (days > 0 ? days : 7) * 86400LL;
}

using LinkRow = SpamSettingRow<SpamLinkSettings>;
using enum SpamSettingRead;

constexpr LinkRow kLinkDownloadRows[] = {
    {ConfigKey("spamblocker:spamurldownloadcontentphrase"), kFlag, &SpamLinkSettings::urlDownloadContentPhrase},
    {ConfigKey("spamblocker:spamurldownloadfail"), kChoice, &SpamLinkSettings::urlDownloadFailAction},
    {ConfigKey("spamblocker:spamurldownloadcache"), kNumber, &SpamLinkSettings::urlDownloadCacheBytes, CacheMebibytes},
    {ConfigKey("spamblocker:spamurldownloadexpiry"), kNumber, &SpamLinkSettings::urlDownloadExpirySeconds, ExpiryDays},
};

// The zone keys of linked hosts and their actions.
struct ZoneKey {
    CConfigKey key;
    int32_t action;
};

constexpr ZoneKey kZoneKeys[] = {
    {ConfigKey("spamblocker:dnsurlweight"), kSpamActionWeight},
    {ConfigKey("spamblocker:dnsurlallow"), kSpamActionAllow},
    {ConfigKey("spamblocker:dnsurlmark"), kSpamActionMark},
    {ConfigKey("spamblocker:dnsurlblock"), kSpamActionBlock},
    {ConfigKey("spamblocker:dnsurldelete"), kSpamActionDelete},
};

// The zone names of text, separated by commas, blanks, "+", "|", "/" or "\".
void AddZones(const std::string& text, int32_t action, std::vector<SpamURLZone>& zones)
{
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find_first_of(", +|/\\", at), text.size());
        if (end > at)
            zones.push_back(SpamURLZone{text.substr(at, end - at), action});
        at = end + 1;
    }
}

}  // namespace

void SpamLinkSettings::Read(const CSpamSettingsReader& read)
{
    urlDownload = read.Flag(ConfigKey("spamblocker:spamurldownload"));
    if (urlDownload)
        ReadSpamSettingRows(read, kLinkDownloadRows, *this);
    urlZones.clear();
    for (const ZoneKey& zoneKey : kZoneKeys)
        AddZones(read.Text(zoneKey.key), zoneKey.action, urlZones);
}
