// Reading the antivirus process's settings.
#include "mailcore/antivirus/antivirus_settings.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "foundation/text/binstr.h"

#include <cstring>

namespace {

// Fills the settings from the configuration in two independent passes, one for the engine's update
// and proxy values and one for the message checks. The second pass depends on its order: each
// handling value and the scanner switches must be known before the pattern lists that depend on
// them are read. Lists without use become null, which the scan takes as nothing to test. The
// settings own their lists, and a further read replaces them.
bool ReadSwitch(CConfig& config, CXMLElement* root, const char* key)
{
    // Starts at 0, so the switch is off unless the configuration turns it on.
    int32_t on = 0;
    config.GetBool(root, key, &on);
    return on != 0;
}

// The patterns of key, or none when handling is off or the value is empty.
std::unique_ptr<CWildList> ReadPatterns(CConfig& config, CXMLElement* root, const char* key, int32_t handling)
{
    if (handling == kAvHandlingOff)
        return nullptr;
    CWildList* list = nullptr;
    config.GetWildList(root, key, &list);
    // GetWildList hands back a raw pointer; it is wrapped at once so that the list is freed on
    // every way out.
    std::unique_ptr<CWildList> owned(list);
    // An empty list is turned into null, so users need only one test for having no patterns.
    if (owned && owned->count == 0)
        owned.reset();
    return owned;
}

}  // namespace

void CAntivirusSettings::ReadEngineKeys(CConfig& config, CXMLElement* root)
{
    config.GetInt(root, ConfigKey("antivirus:updateinterval"), &updateIntervalHours);
    config.GetChoice(root, ConfigKey("proxy:proxytype"), &proxyType);
    proxyHost = config.GetStringValue(root, ConfigKey("proxy:proxyhost"));
    config.GetInt(root, ConfigKey("proxy:proxyport"), &proxyPort);
    proxyUser = config.GetStringValue(root, ConfigKey("proxy:proxyuser"));
    CStr password;
    config.GetPassword(root, ConfigKey("proxy:proxypass"), password);
    // A password without a buffer becomes an empty string instead of a null pointer passed to
    // std::string.
    proxyPassword = password.data ? password.data : "";
}

void CAntivirusSettings::ReadProcessKeys(CConfig& config, CXMLElement* root)
{
    // All low 16 bits are set before the read, so block, mark and keep start switched on and
    // nothing remains from an earlier read.
    action = 0xFFFF;
    config.GetFlags(root, ConfigKey("antivirus:antivirusaction"), &action);
    // Cleared first, so a folder from an earlier read does not survive once the keep bit is off.
    infectedFolder.clear();
    if (action & kAvActionKeep)
        infectedFolder = config.GetStringValue(root, ConfigKey("directories:infectedmail"));

    markString = config.GetStringValue(root, ConfigKey("antivirus:markstring"));
    config.GetChoice(root, ConfigKey("antivirus:attachments"), &attachmentHandling);
    // Uses the handling value read just above; with handling off, a list from an earlier read is
    // dropped.
    disallowed = ReadPatterns(config, root, ConfigKey("antivirus:attachmentmatches"), attachmentHandling);

    quarantineAlert = ReadSwitch(config, root, ConfigKey("antivirus:alert"));
    config.GetInt(root, ConfigKey("antivirus:alertafter"), &alertAfter);
    notify = ReadSwitch(config, root, ConfigKey("antivirus:enablealert"));
    // With notifications off, the notice fields keep whatever they held before.
    if (notify) {
        notice.fromName = config.GetStringValue(root, ConfigParam("customndrfrom"), "antivirus");
        notice.fromAddress = config.GetStringValue(root, ConfigParam("customndrsender"), "antivirus");
        notice.subject = config.GetStringValue(root, ConfigParam("customndrsubject"), "antivirus");
        notice.body = config.GetStringValue(root, ConfigParam("customndrmessage"), "antivirus");
        // Zeroed first so that recipients chosen in an earlier read are not carried over.
        notice.to = 0;
        config.GetFlags(root, ConfigKey("antivirus:alertto"), &notice.to);
    }
    adviceVirus = config.GetStringValue(root, ConfigKey("antivirus:customadvicemessagevirus"));
    adviceType = config.GetStringValue(root, ConfigKey("antivirus:customadvicemessagetype"));

    // Starts again from the defaults, so no choice from an earlier read stays on.
    scanners = CmdLineScannerChoice();
    scanners.avg = ReadSwitch(config, root, ConfigKey("antivirus:filescanavg"));
    scanners.avast = ReadSwitch(config, root, ConfigKey("antivirus:filescanavast"));
    scanners.kaspersky = ReadSwitch(config, root, ConfigKey("antivirus:filescankaspersky"));
    scanners.bitDefender = ReadSwitch(config, root, ConfigKey("antivirus:filescanbitdefender"));
    scanners.clamd = ReadSwitch(config, root, ConfigKey("antivirus:filescanclamd"));
    scanners.clamdFolder = config.GetStringValue(root, ConfigKey("antivirus:filescanclamdpath"));
    scanners.other = ReadSwitch(config, root, ConfigKey("antivirus:filescanother"));
    scanners.commandLine = config.GetStringValue(root, ConfigKey("antivirus:filescancmdline"));
    // The setting is in seconds and the limit in milliseconds: 30 becomes 30000, while zero or a
    // negative number gives the default limit.
    int32_t seconds = CCmdLineScanner::kDefaultTimeLimitMs / 1000;
    config.GetInt(root, ConfigKey("antivirus:filescantimeout"), &seconds);
    scanners.timeLimitMs = seconds > 0 ? seconds * 1000 : CCmdLineScanner::kDefaultTimeLimitMs;

    // The scanned extensions serve the command-line scanners as well: they
    // are read while the engine or any of those scanners is on.
    config.GetChoice(root, ConfigKey("antivirus:scanner"), &scannerHandling);
    const bool anyScanner = scanners.avg || scanners.avast || scanners.kaspersky || scanners.bitDefender ||
                            scanners.clamd || scanners.other;
    // The mark value serves here only as one that is not off, to make ReadPatterns read the list;
    // scannerHandling itself is unchanged, so the embedded engine stays off if it was off.
    scanned = ReadPatterns(config, root, ConfigKey("antivirus:scannerattachmentmatches"),
                           anyScanner ? kAvHandlingMark : scannerHandling);
}

// Two patterns "*.exe" and "*.com" count as 5 + 8 + 5 + 8 = 26 bytes; a null entry still counts
// its 8.
int64_t WildListBytes(const CWildList* list)
{
    if (!list)
        return 0;
    int64_t bytes = 0;
    for (int32_t i = 0; i < list->count; ++i)
        bytes += (list->items[i] ? static_cast<int64_t>(std::strlen(list->items[i])) : 0) + 8;
    return bytes;
}

int64_t CAntivirusSettings::TextBytes() const
{
    int64_t bytes = 0;
    // The list holds pointers, so the strings are measured without being copied.
    for (const std::string* text : {&proxyHost, &proxyUser, &proxyPassword, &infectedFolder, &markString,
                                    &notice.fromName, &notice.fromAddress, &notice.subject, &notice.body,
                                    &adviceVirus, &adviceType})
        bytes += static_cast<int64_t>(text->size());
    return bytes + WildListBytes(disallowed.get()) + WildListBytes(scanned.get());
}
