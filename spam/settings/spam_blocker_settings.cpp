/*
 * Loads all the blocker's settings by passing one reader, built over the configuration and the XML
 * root, to each part in turn.
 */
#include "spam/settings/spam_blocker_settings.h"

#include "spam/settings/spam_settings_reader.h"

void CSpamBlockerSettings::Read(const CConfig& config, CXMLElement* root)
{
    const CSpamSettingsReader read(config, root);
    updates.Read(read);
    geolocation.Read(read);
    honeypot.Read(read);
    links.Read(read);
    attachments.Read(read);
    backscatter.Read(read);
    heuristics.Read(read);
    verdicts.Read(read);
    senders.Read(read);
    patterns.Read(read);
    quarantine.Read(read);
    challenge.Read(read);
    // The 64-bit factor keeps large limits whole: 4194304 becomes 4294967296 bytes, and 0 stays 0.
    maxSizeBytes = read.Number(ConfigKey("spamblocker:maxsize")) * int64_t{1024};
    maxUpToBytes = read.Number(ConfigKey("spamblocker:maxupto")) * int64_t{1024};
}
