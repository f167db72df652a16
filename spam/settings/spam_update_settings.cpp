/*
 * Loads the update schedule, the proxy, the download host and the actions of the expression files.
 * Read takes kUpdateSettingRows first, because enabled decides whether the host rows are read and
 * period is the base of fileRefreshPeriod.
 */
#include "spam/settings/spam_update_settings.h"

#include "spam/settings/spam_setting_row.h"

#include <algorithm>

namespace {

int64_t HoursAtLeastOne(int32_t hours)
{
    // Zero and negative intervals count as one hour, so period is never below 3600 for them.
    return std::max(hours, 1) * int64_t{3600};
}

using UpdateRow = SpamSettingRow<SpamUpdateSettings>;
using enum SpamSettingRead;

constexpr UpdateRow kUpdateSettingRows[] = {
    {ConfigKey("spamblocker:updates"), kFlag, &SpamUpdateSettings::enabled},
    {ConfigKey("spamblocker:updateinterval"), kNumber, &SpamUpdateSettings::period, HoursAtLeastOne},
    {ConfigKey("proxy:proxyhost"), kText, &SpamUpdateSettings::proxyHost},
    {ConfigKey("proxy:proxyuser"), kText, &SpamUpdateSettings::proxyUser},
    {ConfigKey("proxy:proxypass"), kPassword, &SpamUpdateSettings::proxyPassword},
    {ConfigKey("proxy:proxyport"), kNumber, &SpamUpdateSettings::proxyPort},
    {ConfigKey("proxy:proxytype"), kChoice, &SpamUpdateSettings::proxyType},
};

// The keys read while updates are on.
constexpr UpdateRow kUpdateHostRows[] = {
    {ConfigKey("spamblocker:updatehost"), kText, &SpamUpdateSettings::host},
    {ConfigKey("spamblocker:updateport"), kNumber, &SpamUpdateSettings::port},
};

// Indexed by SpamUpdateFile, so the order must stay URL, content, subject, sender; a swap would
// give one file the action of another.
constexpr CConfigKey kExpressionActionKeys[kUpdateFileCount] = {
    ConfigKey("spamblocker:disallowexpressionsurlcheck"), ConfigKey("spamblocker:disallowexpressionscontentcheck"),
    ConfigKey("spamblocker:disallowexpressionssubjectcheck"), ConfigKey("spamblocker:disallowexpressionsfromcheck")};

}  // namespace

void SpamUpdateSettings::Read(const CSpamSettingsReader& read)
{
    ReadSpamSettingRows(read, kUpdateSettingRows, *this);
    if (enabled)
        ReadSpamSettingRows(read, kUpdateHostRows, *this);
    for (int file = 0; file < kUpdateFileCount; ++file)
        expressionActions[file] = read.Choice(kExpressionActionKeys[file]);
    // Derived from the converted period, so it must come after the rows: 4 hours give 14400 and
    // 3600 seconds, the minimum of 1 hour gives 3600 and 900.
    fileRefreshPeriod = period / 4;
}
