/*
 * Loads what happens to a message once it is judged: the permitted actions, the mark, the headers,
 * the quarantine folder and the forwarding. Read fills the table's members first, because
 * spamAction, storeMarked and forwardTo decide whether the folder and the forwarded kinds are read
 * at all.
 */
#include "spam/settings/spam_verdict_settings.h"

#include "spam/settings/spam_setting_row.h"

namespace {

using VerdictRow = SpamSettingRow<SpamVerdictSettings>;
using enum SpamSettingRead;

constexpr VerdictRow kVerdictRows[] = {
    {ConfigKey("spamblocker:storemarked"), kFlag, &SpamVerdictSettings::storeMarked},
    {ConfigKey("spamblocker:spamaction"), kFlags, &SpamVerdictSettings::spamAction},
    {ConfigKey("spamblocker:markstring"), kText, &SpamVerdictSettings::markString},
    {ConfigKey("spamblocker:spamheader"), kText, &SpamVerdictSettings::spamHeader},
    {ConfigKey("spamblocker:spamheadervalue"), kText, &SpamVerdictSettings::spamHeaderValue},
    {ConfigKey("spamblocker:spamheaderreason"), kText, &SpamVerdictSettings::reasonHeader},
    {ConfigKey("spamblocker:spamheaderreasonvalue"), kText, &SpamVerdictSettings::reasonHeaderValue},
    {ConfigKey("spamblocker:spamheaderscore"), kText, &SpamVerdictSettings::scoreHeader},
    {ConfigKey("spamblocker:spamheaderscorevalue"), kText, &SpamVerdictSettings::scoreHeaderValue},
    {ConfigKey("spamblocker:spamheaderscoreext"), kText, &SpamVerdictSettings::scoreExtHeader},
    {ConfigKey("spamblocker:spamheaderscoreextvalue"), kText, &SpamVerdictSettings::scoreExtHeaderValue},
    {ConfigKey("spamblocker:forwardto"), kText, &SpamVerdictSettings::forwardTo},
};

}  // namespace

void SpamVerdictSettings::Read(const CSpamSettingsReader& read)
{
    ReadSpamSettingRows(read, kVerdictRows, *this);
    // Emptied first so that a repeated Read with storing turned off leaves no old folder behind.
    junkFolder.clear();
    // Either condition suffices: spamAction 0x18 contains 0x8 and reads the folder, while 0x10
    // does so only with storeMarked on.
    if ((spamAction & kSpamStoreBlocked) || storeMarked)
        junkFolder = read.Text(ConfigKey("directories:junkmail"));
    // Without an address forwardTypes keeps its earlier value.
    if (!forwardTo.empty())
        forwardTypes = read.Flags(ConfigKey("spamblocker:forwardtypes"));
}
