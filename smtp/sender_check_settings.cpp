/*
 * Turns the smtpserver section into the flags, address patterns and zone lists that the sender
 * checks consult. Configure puts the settings back to their defaults before it reads keys, so a
 * second run drops what the configuration no longer asks for. The relay patterns are read in
 * either case, the SPF keys and zone lists only with the spam blocker. Zone texts go through
 * AddZones, which makes a list on demand, and a list left without zones is dropped at the end.
 */
#include "smtp/sender_check_settings.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "foundation/containers/sz_list.h"
#include "smtp/spf_lookup.h"

#include <vector>

namespace {

// An address-pattern list of the items of list (null: none), or null.
std::unique_ptr<CIPPatternList> PatternsOf(CSZList* list)
{
    // Takes ownership of list, so the caller's pointer is dead after the call; Configure therefore
    // logs a list before passing it here.
    std::unique_ptr<CSZList> owned(list);
    if (!owned || owned->count == 0)
        return nullptr;
    std::vector<const char*> texts;
    for (int32_t i = 0; i < owned->count; ++i)
        texts.push_back(owned->GetItem(i));
    return std::make_unique<CIPPatternList>(static_cast<int32_t>(texts.size()), texts.data());
}

// The joined texts of list for a log line.
std::string Joined(const CSZList* list)
{
    std::string text;
    for (int32_t i = 0; list && i < list->count; ++i)
        text += (i ? "," : "") + std::string(list->GetItem(i) ? list->GetItem(i) : "");
    return text;
}

}  // namespace

CSenderCheckSettings::CSenderCheckSettings() : spfLookup(&DefaultSPFLookup()) {}

// Defined here because destroying spfTraceLog needs the complete CLog, which the header only
// declares.
CSenderCheckSettings::~CSenderCheckSettings() = default;

void CSenderCheckSettings::Configure(CConfig& config, CXMLElement* root, bool spamBlocker, CLog* log)
{
    int32_t flag = 0;
    config.GetBool(root, ConfigKey("smtpserver:ipmime"), &flag);
    ipMime = flag != 0;
    ipMimeList.reset();
    if (ipMime) {
        CSZList* relays = nullptr;
        config.GetList(root, ConfigKey("smtpserver:ipmimelist"), &relays);
        if (log && relays)
            log->Printf(kLogMessage, kLogDebug, "Using IP from MIME headers for IPs %s", Joined(relays).c_str());
        ipMimeList = PatternsOf(relays);
    }
    // Emptied even when spamBlocker is false, so zones of an earlier configuration do not outlive
    // the section that named them.
    if (dnsl)
        dnsl->RemoveAllZones();
    if (rhsl)
        rhsl->RemoveAllZones();
    spfEnable = spfMimeFrom = spfDebug = false;
    spfFailAction = spfSoftFailAction = kSPFActionAccept;
    spfSkipIPs.reset();
    spfSkipAddresses.reset();
    if (spamBlocker) {
        flag = 0;
        config.GetBool(root, ConfigKey("smtpserver:spfenable"), &flag);
        spfEnable = flag != 0;
        if (spfEnable) {
            // flag is shared by several reads; clearing it keeps the previous key's value from
            // counting for this one.
            flag = 0;
            config.GetBool(root, ConfigKey("smtpserver:spfmimefrom"), &flag);
            spfMimeFrom = flag != 0;
            flag = 0;
            config.GetBool(root, ConfigKey("smtpserver:spfdebug"), &flag);
            spfDebug = flag != 0;
            // An existing trace log is reused, so turning spfdebug off and on again does not make
            // a second one.
            if (spfDebug && !spfTraceLog) {
                spfTraceLog = std::make_unique<CLog>("spf", 0, 1, 0);
                spfTraceLog->SetLevel(kLogDebug);
            }
            config.GetChoice(root, ConfigKey("smtpserver:spffailaction"), &spfFailAction);
            config.GetChoice(root, ConfigKey("smtpserver:spfsoftfailaction"), &spfSoftFailAction);
            CSZList* skipIPs = nullptr;
            config.GetList(root, ConfigKey("smtpserver:spfskipiplist"), &skipIPs);
            if (log && skipIPs)
                log->Printf(kLogMessage, kLogDebug, "Not SPF checking IPs %s", Joined(skipIPs).c_str());
            spfSkipIPs = PatternsOf(skipIPs);
            CWildList* skipAddresses = nullptr;
            config.GetWildList(root, ConfigKey("smtpserver:spfskipaddr"), &skipAddresses);
            // The settings own the list from here on; skipAddresses stays valid for the log line
            // below.
            spfSkipAddresses.reset(skipAddresses);
            if (log && spfSkipAddresses)
                log->Printf(kLogMessage, kLogDebug, "Not SPF checking addresses %s", Joined(skipAddresses).c_str());
        }
        // Ties each key to its list and its action number; the DNSL and RHSL keys use the same
        // numbers 1 to 5.
        struct ZoneKey {
            bool rhsl;
            const char* key;
            int action;
        } const zoneKeys[] = {
            {false, ConfigKey("smtpserver:dnslweight"), 1}, {false, ConfigKey("smtpserver:dnslmark"), 2},
            {false, ConfigKey("smtpserver:dnslblock"), 3},  {false, ConfigKey("smtpserver:dnslreject"), 4},
            {false, ConfigKey("smtpserver:dnslallow"), 5},  {true, ConfigKey("smtpserver:rhslweight"), 1},
            {true, ConfigKey("smtpserver:rhslmark"), 2},    {true, ConfigKey("smtpserver:rhslblock"), 3},
            {true, ConfigKey("smtpserver:rhslreject"), 4},  {true, ConfigKey("smtpserver:rhslallow"), 5},
        };
        for (const ZoneKey& zoneKey : zoneKeys) {
            CStr zones;
            config.GetString(root, zoneKey.key, zones);
            AddZones(zoneKey.rhsl, zones.data, zoneKey.action);
        }
    }
    spfLog = spfDebug ? spfTraceLog.get() : nullptr;
    // Has to follow the zone keys: a list that got neither an address zone nor a name zone becomes
    // null, which is how a list not in use is told.
    for (std::unique_ptr<CDNSBlockList>* list : {&dnsl, &rhsl}) {
        if (*list && (*list)->IPZones().empty() && (*list)->NameZones().empty())
            list->reset();
    }
}

bool CSenderCheckSettings::UsesHeaderIP(const char* client) const
{
    // Find gives an index, so 0 is a match too. Without relay patterns the answer is false even
    // with ipmime on.
    return ipMime && ipMimeList && client && ipMimeList->Find(client) >= 0;
}

void CSenderCheckSettings::AddZones(bool rhslList, const char* zones, int action)
{
    if (!zones || !*zones)
        return;
    // A text such as "a.example, b.example|c.example" yields three zones, all added with the same
    // action.
    std::unique_ptr<CSZList> texts(CStr(zones).Tokenize(", +|\\/", 8, "", 0, 0, 0));
    if (!texts || texts->count == 0)
        return;
    // A reference to the member itself, so that a list made below is stored in the settings.
    std::unique_ptr<CDNSBlockList>& list = rhslList ? rhsl : dnsl;
    if (!list)
        list = std::make_unique<CDNSBlockList>(kListTimeout, kListWorkers);
    list->Configure(texts.get(), action, rhslList ? 1 : 0);
}
