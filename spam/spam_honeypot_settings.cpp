/*
 * Reads the honeypot settings through a table in which each row ties a configuration key to a
 * member and, for choices, to a function that turns the configured index into a spam action. Read
 * takes the switch first and walks the table only when it is on.
 */
#include "spam/spam_honeypot_settings.h"

#include "spam/spam_setting_row.h"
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
    // Unlike BeeAction, which turns unknown indexes into no action, this passes any index other
    // than 0 and 1 through unchanged.
    return index == 0 ? kSpamActionBlock : index == 1 ? kSpamActionDelete : index;
}

using HoneypotRow = SpamSettingRow<SpamHoneypotSettings>;
using enum SpamSettingRead;

// The "spamblocker:honeypot" switch has no row, as it decides whether the rows are read at all.
constexpr HoneypotRow kHoneypotRows[] = {
    {ConfigKey("spamblocker:honeypotdelete"), kFlag, &SpamHoneypotSettings::honeypotDelete},
    {ConfigKey("spamblocker:honeypotsent"), kFlag, &SpamHoneypotSettings::honeypotSent},
    {ConfigKey("spamblocker:honeypotsbj"), kChoice, &SpamHoneypotSettings::honeypotSubjectAction, BeeAction},
    {ConfigKey("spamblocker:honeypotimg"), kChoice, &SpamHoneypotSettings::honeypotImageAction, BeeAction},
    {ConfigKey("spamblocker:honeypotip"), kChoice, &SpamHoneypotSettings::honeypotIPAction, BeeAction},
    {ConfigKey("spamblocker:honeypotcnt"), kChoice, &SpamHoneypotSettings::honeypotContentAction, BeeAction},
    {ConfigKey("spamblocker:honeypotemail"), kChoice, &SpamHoneypotSettings::honeypotEmailAction, EmailAction},
    {ConfigKey("spamblocker:honeypotaddresses"), kList, &SpamHoneypotSettings::honeypotAddresses},
    {ConfigKey("spamblocker:honeypotexcludeips"), kList, &SpamHoneypotSettings::honeypotExcludeIPs},
};

}  // namespace

void SpamHoneypotSettings::Read(const CSpamSettingsReader& read)
{
    honeypot = read.Flag(ConfigKey("spamblocker:honeypot"));
    // Cleared before the switch is tested, so addresses from an earlier read do not survive
    // switching off. The other members keep their earlier values then and count only while
    // honeypot is true.
    honeypotAddresses.clear();
    if (honeypot)
        ReadSpamSettingRows(read, kHoneypotRows, *this);
}
