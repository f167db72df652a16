/*
 * Loads the honeypot settings from the configuration. Read takes the switch first and, while it is
 * on, has ReadSpamSettingRows walk kHoneypotRows and fill one member per row. The action rows read
 * the index of a configured word, which BeeAction or EmailAction turns into the stored action
 * value.
 */
#include "spam/settings/spam_honeypot_settings.h"

#include "spam/settings/spam_setting_row.h"
#include "spam/spam_verdict.h"

namespace {

// A bee action's word: 1 mark, 2 block, 3 delete, anything else none.
int64_t BeeAction(int32_t index)
{
    switch (index) {
    case 1: return kSpamActionMark;
    case 2: return kSpamActionBlock;
    case 3: return kSpamActionDelete;
    default: return kSpamActionNone;
    }
}

// Mail to a trap address: 0 blocked, 1 deleted.
int64_t EmailAction(int32_t index)
{
    return index == 0 ? kSpamActionBlock : index == 1 ? kSpamActionDelete : index;
}

using HoneypotRow = SpamSettingRow<SpamHoneypotSettings>;
using enum SpamSettingRead;

// The converter in the last column runs only for integer members; the flag and list rows need
// none.
constexpr HoneypotRow kHoneypotRows[] = {
    {ConfigKey("spamblocker:honeypotdelete"), kFlag, &SpamHoneypotSettings::learnFromDeleted},
    {ConfigKey("spamblocker:honeypotsent"), kFlag, &SpamHoneypotSettings::learnFromReleased},
    {ConfigKey("spamblocker:honeypotsbj"), kChoice, &SpamHoneypotSettings::subjectAction, BeeAction},
    {ConfigKey("spamblocker:honeypotimg"), kChoice, &SpamHoneypotSettings::imageAction, BeeAction},
    {ConfigKey("spamblocker:honeypotip"), kChoice, &SpamHoneypotSettings::ipAction, BeeAction},
    {ConfigKey("spamblocker:honeypotcnt"), kChoice, &SpamHoneypotSettings::contentAction, BeeAction},
    {ConfigKey("spamblocker:honeypotemail"), kChoice, &SpamHoneypotSettings::mailAction, EmailAction},
    {ConfigKey("spamblocker:honeypotaddresses"), kList, &SpamHoneypotSettings::addresses},
    {ConfigKey("spamblocker:honeypotexcludeips"), kList, &SpamHoneypotSettings::excludedIPs},
};

}  // namespace

void SpamHoneypotSettings::Read(const CSpamSettingsReader& read)
{
    enabled = read.Flag(ConfigKey("spamblocker:honeypot"));
    // Cleared before the switch is tested, so a repeated Read with the honeypot off drops the
    // earlier trap addresses. The other row members then keep what they held.
    addresses.clear();
    if (enabled)
        ReadSpamSettingRows(read, kHoneypotRows, *this);
}
