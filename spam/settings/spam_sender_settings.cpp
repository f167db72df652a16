/*
 * Loads the settings about senders, recipients and client addresses. Read fills the plain members
 * from kSenderRows, then handles by hand the ones a row cannot express: three settings that exist
 * under both an smtpserver and a spamblocker key, and the relay addresses, which depend on a
 * switch.
 */
#include "spam/settings/spam_sender_settings.h"

#include "spam/settings/spam_setting_row.h"

namespace {

using SenderRow = SpamSettingRow<SpamSenderSettings>;
using enum SpamSettingRead;

constexpr SenderRow kSenderRows[] = {
    {ConfigKey("smtpserver:ipmime"), kFlag, &SpamSenderSettings::senderIPFromReceived},
    {ConfigKey("smtpserver:domainkeyenable"), kFlag, &SpamSenderSettings::readDKIM},
    {ConfigKey("smtpserver:spfenable"), kFlag, &SpamSenderSettings::readSPF},
    {ConfigKey("spamblocker:purgeallowedsenders"), kFlag, &SpamSenderSettings::purgeAllowedSenders},
    {ConfigKey("spamblocker:alwaysallowedip"), kList, &SpamSenderSettings::alwaysAllowedIPs},
    {ConfigKey("spamblocker:onlycheckrecipients"), kList, &SpamSenderSettings::onlyCheckRecipients},
    {ConfigKey("spamblocker:ignorerecipients"), kList, &SpamSenderSettings::ignoreRecipients},
    {ConfigKey("spamblocker:allowunauthenticated"), kFlag, &SpamSenderSettings::allowUnauthenticated},
    {ConfigKey("spamblocker:bulksenderdomains"), kList, &SpamSenderSettings::bulkSenderDomains},
    {ConfigKey("spamblocker:mobiledomain"), kText, &SpamSenderSettings::mobileDomain},
    {ConfigKey("spamblocker:vendordomain"), kText, &SpamSenderSettings::vendorDomain},
};

}  // namespace

void SpamSenderSettings::Read(const CSpamSettingsReader& read)
{
    ReadSpamSettingRows(read, kSenderRows, *this);
    // IsSet decides, not the value, because Flag also returns a value for an unset key. An
    // smtpserver key set to off therefore wins over a spamblocker key set to on.
    autoAllowedFrom = read.IsSet(ConfigKey("smtpserver:autoallowedfrom"))
                          ? read.Flag(ConfigKey("smtpserver:autoallowedfrom"))
                          : read.Flag(ConfigKey("spamblocker:autoallowedfrom"));
    // One list replaces the other; the two are never merged. Entries under the spamblocker key are
    // ignored as soon as the smtpserver key is set.
    allowedSenders = read.IsSet(ConfigKey("smtpserver:allowedfrom")) ? read.List(ConfigKey("smtpserver:allowedfrom"))
                                                                     : read.List(ConfigKey("spamblocker:allowedfrom"));
    disallowedSenders = read.IsSet(ConfigKey("smtpserver:disallowedfrom"))
                            ? read.List(ConfigKey("smtpserver:disallowedfrom"))
                            : read.List(ConfigKey("spamblocker:disallowedfrom"));
    // Emptied first so that a repeated Read with the switch off does not keep the addresses of the
    // previous one.
    relayAllowedIPs.clear();
    if (read.Flag(ConfigKey("spamblocker:relayallowips")))
        relayAllowedIPs = read.List(ConfigKey("smtpserver:allowedrelayip"));
}
