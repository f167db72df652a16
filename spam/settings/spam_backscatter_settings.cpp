/*
 * Turns the delivery-report keys into settings, with the switch read by itself and the remaining
 * keys held in a table. While the switch is off the table is not read, so the other members keep
 * their earlier values and enabled has to be tested before them.
 */
#include "spam/settings/spam_backscatter_settings.h"

#include "spam/settings/spam_setting_row.h"
#include "spam/spam_verdict.h"

namespace {

// A backscatter report: 0 blocked, 1 deleted, anything else let through.
int64_t ReportAction(int32_t index)
{
    // The configured value is a position in a list of choices, not an action code, so 2 or -1 ends
    // at kSpamActionNone.
    return index == 0 ? kSpamActionBlock : index == 1 ? kSpamActionDelete : kSpamActionNone;
}

using BackscatterRow = SpamSettingRow<SpamBackscatterSettings>;
using enum SpamSettingRead;

constexpr BackscatterRow kBackscatterRows[] = {
    {ConfigKey("spamblocker:spamndralias"), kFlag, &SpamBackscatterSettings::aliases},
    {ConfigKey("spamblocker:spamndrwild"), kFlag, &SpamBackscatterSettings::wildcardAliases},
    {ConfigKey("spamblocker:spamndrsendernotwhitelisted"), kFlag, &SpamBackscatterSettings::onlyNotAllowedSenders},
    {ConfigKey("spamblocker:spamndraddresses"), kList, &SpamBackscatterSettings::addresses},
    {ConfigKey("spamblocker:spamndraction"), kChoice, &SpamBackscatterSettings::action, ReportAction},
};

}  // namespace

void SpamBackscatterSettings::Read(const CSpamSettingsReader& read)
{
    enabled = read.Flag(ConfigKey("spamblocker:spamndrenable"));
    if (enabled)
        ReadSpamSettingRows(read, kBackscatterRows, *this);
}
