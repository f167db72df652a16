/*
 * Loads the settings of the quarantine's web pages and alerts. Read is a single unconditional pass
 * over kQuarantineRows, so the alert limits are filled even when their alert flag is off, and code
 * using them has to test the flag itself.
 */
#include "spam/settings/spam_quarantine_settings.h"

#include "spam/settings/spam_setting_row.h"

namespace {

int64_t Hours(int32_t hours)
{
    // Multiplied in 64 bits so that large hour counts do not overflow; 48 gives 172800 seconds.
    // There is no lower limit: 0 stays 0 and a negative count stays negative.
    return hours * int64_t{3600};
}

using QuarantineRow = SpamSettingRow<SpamQuarantineSettings>;
using enum SpamSettingRead;

constexpr QuarantineRow kQuarantineRows[] = {
    {ConfigKey("spamblocker:webuienable"), kFlag, &SpamQuarantineSettings::webUI},
    {ConfigKey("spamblocker:webuiformat"), kText, &SpamQuarantineSettings::webUIFormat},
    {ConfigKey("spamblocker:webuilog"), kFlag, &SpamQuarantineSettings::webUILog},
    {ConfigKey("spamblocker:webuiresendmarked"), kFlag, &SpamQuarantineSettings::webUIResendMarked},
    {ConfigKey("spamblocker:alert"), kFlag, &SpamQuarantineSettings::quarantineAlert},
    {ConfigKey("spamblocker:alertafter"), kNumber, &SpamQuarantineSettings::quarantineAlertAfter},
    {ConfigKey("spamblocker:webuialertusers"), kFlag, &SpamQuarantineSettings::alertUsers},
    {ConfigKey("spamblocker:webuialertusersafter"), kNumber, &SpamQuarantineSettings::alertUsersAfter},
    {ConfigKey("spamblocker:webuialertusersage"), kNumber, &SpamQuarantineSettings::alertUsersAgeSeconds, Hours},
    {ConfigKey("spamblocker:webuialertinterval"), kNumber, &SpamQuarantineSettings::alertIntervalSeconds, Hours},
    {ConfigKey("administrator:password"), kPassword, &SpamQuarantineSettings::administratorPassword},
};

}  // namespace

void SpamQuarantineSettings::Read(const CSpamSettingsReader& read)
{
    ReadSpamSettingRows(read, kQuarantineRows, *this);
}
