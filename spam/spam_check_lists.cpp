/*
 * Turns configuration keys, downloaded files and DNS zones into the compiled lists that messages
 * are matched against. Constant tables drive the work: one row per check list with its five keys,
 * rows of older phrase keys used as a fallback, and one row per update file. Build makes the check
 * lists. For downloads, SetUpdater has to come before ConfigureUpdates, which hands the files
 * over, and ReadUpdates then compiles what has arrived. The accessors return borrowed pointers
 * into this state, so rebuilding a list ends the life of the pointer given out before.
 */
#include "spam/spam_check_lists.h"

#include "core/config/config.h"
#include "core/logs/log.h"
#include "core/service/component.h"
#include "foundation/containers/sz_list.h"
#include "foundation/rules/rule_expr.h"
#include "net/dnsbl_list.h"
#include "net/http_cached_file.h"
#include "net/http_file_cache_updater.h"
#include "spam/spam_check.h"
#include "spam/network/spam_update_list.h"

#include <fstream>
#include <iterator>
#include <string>

namespace {

// A check list: its name, the default kind of its expressions, its five
// keys (allow, weight, mark, block, delete) and its memory item's name.
struct CheckListKeys {
    const char* name;
    char kind;
    // The order is that of Configure's key parameters. Build passes the keys by index, so two
    // swapped keys would compile and give their expressions to the wrong action.
    CConfigKey keys[5];
    const char* memoryItem;
};

// Indexed by CheckList, so the rows must stand in the enum's order: kCheckContent is 2 and finds
// the Content row. The array bound does not check that order.
constexpr CheckListKeys kCheckListKeys[CSpamCheckLists::kCheckListCount] = {
    {"URL",
     '_',
     {ConfigKey("spamblocker:urlexpallow"), ConfigKey("spamblocker:urlexpweight"), ConfigKey("spamblocker:urlexpmrk"),
      ConfigKey("spamblocker:urlexpblk"), ConfigKey("spamblocker:urlexpdel")},
     "URLMatcher"},
    {"Hosted Image",
     '_',
     {ConfigKey("spamblocker:imgexpallow"), ConfigKey("spamblocker:imgexpweight"), ConfigKey("spamblocker:imgexpmrk"),
      ConfigKey("spamblocker:imgexpblk"), ConfigKey("spamblocker:imgexpdel")},
     "ImageHostMatcher"},
    {"Content",
     '_',
     {ConfigKey("spamblocker:cntexpallow"), ConfigKey("spamblocker:cntexpweight"), ConfigKey("spamblocker:cntexpmrk"),
      ConfigKey("spamblocker:cntexpblk"), ConfigKey("spamblocker:cntexpdel")},
     "ContentMatcher"},
    {"Subject",
     '_',
     {ConfigKey("spamblocker:sbjexpallow"), ConfigKey("spamblocker:sbjexpweight"), ConfigKey("spamblocker:sbjexpmrk"),
      ConfigKey("spamblocker:sbjexpblk"), ConfigKey("spamblocker:sbjexpdel")},
     "SubjectMatcher"},
    {"From",
     '~',
     {ConfigKey("spamblocker:sndrexpallow"), ConfigKey("spamblocker:sndrexpweight"),
      ConfigKey("spamblocker:sndrexpmrk"), ConfigKey("spamblocker:sndrexpblk"), ConfigKey("spamblocker:sndrexpdel")},
     "FromMatcher"},
    {"Attachment",
     '~',
     {ConfigKey("spamblocker:atchexpallow"), ConfigKey("spamblocker:atchexpweight"),
      ConfigKey("spamblocker:atchexpmrk"), ConfigKey("spamblocker:atchexpblk"), ConfigKey("spamblocker:atchexpdel")},
     "AttachmentMatcher"},
    {"Mailer",
     '_',
     {ConfigKey("spamblocker:mlrexpallow"), ConfigKey("spamblocker:mlrexpweight"), ConfigKey("spamblocker:mlrexpmrk"),
      ConfigKey("spamblocker:mlrexpblk"), ConfigKey("spamblocker:mlrexpdel")},
     "MailerMatcher"},
    {"Header",
     '_',
     {ConfigKey("spamblocker:hdrexpallow"), ConfigKey("spamblocker:hdrexpweight"), ConfigKey("spamblocker:hdrexpmrk"),
      ConfigKey("spamblocker:hdrexpblk"), ConfigKey("spamblocker:hdrexpdel")},
     "HeaderMatcher"},
};

// An older phrase key of a check list: its phrases go into the list that
// the choice key names (or into a fixed list when it has none), compiled
// with kind.
struct LegacyPhraseKey {
    CSpamCheckLists::CheckList check;
    CConfigKey choice;  // null key text: the list is fixed
    // Also the starting value of the action in rows with a choice key, kept if GetChoice writes
    // nothing.
    int32_t fixedAction;
    CConfigKey phrases;
    char kind;
};

// Rows of one check are applied from top to bottom, and each replaces its action's slot. If the
// content choice names the weight action, the later weight row, when it has phrases, takes that
// slot over. The kind belongs to the row: attachment phrases compile with '_' here but with '~'
// under the newer keys.
constexpr LegacyPhraseKey kLegacyPhraseKeys[] = {
    {CSpamCheckLists::kCheckURL, ConfigKey("spamblocker:disallowphrasesurlcheck"), 0,
     ConfigKey("spamblocker:disallowphrasesurl"), '_'},
    {CSpamCheckLists::kCheckContent, ConfigKey("spamblocker:disallowphrasescontentcheck"), 0,
     ConfigKey("spamblocker:disallowphrasescontent"), '_'},
    {CSpamCheckLists::kCheckContent, CConfigKey(nullptr), kSpamActionWeight,
     ConfigKey("spamblocker:weightphrasescontent"), '_'},
    {CSpamCheckLists::kCheckContent, CConfigKey(nullptr), kSpamActionAllow,
     ConfigKey("spamblocker:allowphrasescontent"), '_'},
    {CSpamCheckLists::kCheckSubject, ConfigKey("spamblocker:disallowphrasessubjectcheck"), 0,
     ConfigKey("spamblocker:disallowphrasessubject"), '_'},
    {CSpamCheckLists::kCheckFrom, CConfigKey(nullptr), kSpamActionBlock, ConfigKey("spamblocker:disallowphrasessender"),
     '~'},
    {CSpamCheckLists::kCheckAttachment, ConfigKey("spamblocker:attachments"), 0,
     ConfigKey("spamblocker:attachmentmatches"), '_'},
    {CSpamCheckLists::kCheckMailer, ConfigKey("spamblocker:mailers"), 0, ConfigKey("spamblocker:disallowedmailers"),
     '_'},
    {CSpamCheckLists::kCheckHeader, ConfigKey("spamblocker:headers"), 0, ConfigKey("spamblocker:disallowedheaders"),
     '_'},
};

// An update file: its name, the kind of its expressions, whether its items
// may be quoted, and its memory items.
struct UpdateFile {
    const char* name;
    char kind;
    bool unquote;
    const char* fileItem;
    const char* listItem;
};

// Indexed by SpamUpdateFile. Each name serves three times: at the end of the download URL, for the
// file under ./data/ and for the one under ./data/cache/.
constexpr UpdateFile kUpdateFiles[kUpdateFileCount] = {
    {"sbuexp.dat", '*', false, "cachedfileURLExpressions", "cachedfilePtrURLExpressions"},
    {"sbcexp.dat", '_', true, "cachedfileContentExpressions", "cachedfilePtrContentExpressions"},
    {"sbsexp.dat", '_', false, "cachedfileSubjectExpressions", "cachedfilePtrSubjectExpressions"},
    {"sbsndrexp.dat", '_', false, "cachedfileSenderExpressions", "cachedfilePtrSenderExpressions"},
};

// The memory report's order of the update files' items: content, subject,
// sender, URL.
constexpr SpamUpdateFile kUpdateItemOrder[] = {kUpdateContent, kUpdateSubject, kUpdateSender, kUpdateURL};

// Replaces the slot of action in check by entries; false for an action
// without a list (none).
bool AddLegacyList(CSpamCheck& check, int32_t action, char kind, std::unique_ptr<CSZList> entries, CStr& errors)
{
    switch (action) {
    case kSpamActionWeight:
        return check.AddWeight(kind, std::move(entries), errors);
    case kSpamActionMark:
        return check.AddMark(kind, std::move(entries), errors);
    case kSpamActionBlock:
        return check.AddBlock(kind, std::move(entries), errors);
    case kSpamActionDelete:
        return check.AddDelete(kind, std::move(entries), errors);
    case kSpamActionAllow:
        return check.AddAllow(kind, std::move(entries), errors);
    default:
        // The entries are freed on return and errors stays empty, so Build drops such phrases
        // without a warning.
        return false;
    }
}

}  // namespace

CSpamCheckLists::CSpamCheckLists(CServiceAppComponent& component) : owner(component) {}

// Defined here because the unique_ptr members need CRuleExpr and CDNSBlockList as complete types
// to delete them, and the header only declares them. The update files are left to the updater that
// owns them.
CSpamCheckLists::~CSpamCheckLists() = default;

// Each check is completed aside and then moved into its slot, which destroys the one from an
// earlier Build. Pointers taken with Get must be fetched again afterwards.
void CSpamCheckLists::Build(const CConfig& config, CXMLElement* root)
{
    for (int which = 0; which < kCheckListCount; ++which) {
        const CheckListKeys& keys = kCheckListKeys[which];
        auto check = std::make_unique<CSpamCheck>();
        // False also when keys were set but every list had a compile error. The older phrase keys
        // are then read as well, and may replace a partly compiled list of the same action.
        const bool configured =
            check->Configure(keys.name, keys.kind, config, root, nullptr, keys.keys[0], keys.keys[1], keys.keys[2],
                             keys.keys[3], keys.keys[4], owner.GetLog());
        // A check can have several rows or none: Content has three, while Hosted Image has none
        // and depends on its five keys alone.
        for (const LegacyPhraseKey& legacy : kLegacyPhraseKeys) {
            if (configured || legacy.check != which)
                continue;
            int32_t action = legacy.fixedAction;
            if (legacy.choice.Text())
                config.GetChoice(root, legacy.choice, &action);
            CSZList* phrases = nullptr;
            config.GetList(root, legacy.phrases, &phrases);
            // Takes ownership at once, so the list is freed on the early continue too.
            std::unique_ptr<CSZList> list(phrases);
            if (!list || list->count == 0)
                continue;
            CStr errors;
            // The result is not needed: compile problems show in errors, and a slot left without
            // terms shows in GetStrongestAction below.
            AddLegacyList(*check, action, legacy.kind, std::move(list), errors);
            if (errors.length > 0)
                owner.Log(kLogWarning, kLogGeneral, "Error setting up %s check: %s", keys.name, errors.data);
        }
        // A check without any list does not exist.
        checks[which] = check->GetStrongestAction() != kSpamActionNone ? std::move(check) : nullptr;
    }
}

// May be called again whenever settings change. A file already handed over keeps its URL and
// refresh period; new values reach only files created after SetUpdater(nullptr) has forgotten the
// old ones.
void CSpamCheckLists::ConfigureUpdates(const CSpamBlockerSettings& settings)
{
    if (!updater || !settings.Updates().enabled || settings.Updates().host.empty())
        return;
    // A file handed to the updater is read by its thread from then on: its
    // period and log are set once, before.
    for (int file = 0; file < kUpdateFileCount; ++file) {
        if (!updateFiles[file]) {
            auto cached = std::make_unique<CHTTPCachedFile>();
            // For sbuexp.dat and port 8443 the URL ends in ":8443/antispamupdates/sbuexp.dat".
            const std::string url = "https://" + settings.Updates().host + ":" +
                                    std::to_string(settings.Updates().port) + "/antispamupdates/" +
                                    kUpdateFiles[file].name;
            const std::string local = std::string("./data/") + kUpdateFiles[file].name;
            const std::string cache = std::string("./data/cache/") + kUpdateFiles[file].name;
            cached->ConfigureURL(&owner, local.c_str(), cache.c_str(), url.c_str(),
                                 settings.Updates().fileRefreshPeriod, 0, 1);
            cached->log = owner.GetLog();
            // The raw pointer is kept before AddFile, because that call takes the ownership out of
            // cached.
            updateFiles[file] = cached.get();
            updater->AddFile(cached);
        }
    }
    // Outside the loop, so a changed proxy reaches the updater even when no file was added.
    updater->SetProxy(settings.Updates().proxyType, settings.Updates().proxyHost.c_str(), settings.Updates().proxyPort,
                      settings.Updates().proxyUser.c_str(), settings.Updates().proxyPassword.c_str());
}

// A failed or refused read leaves the previous expressions in use, so a bad download does not
// empty a working list.
void CSpamCheckLists::ReadUpdates()
{
    for (int file = 0; file < kUpdateFileCount; ++file) {
        CHTTPCachedFile* cached = updateFiles[file];
        const bool updated = cached && cached->HasUpdate();
        // Without an updater file, updated is false, so a local file is read until it has compiled
        // once and not again. A file that was refused and has no earlier list is tried, and warned
        // about, on each call.
        if (updateExpressions[file] && !updated)
            continue;
        std::string text;
        if (cached) {
            std::unique_ptr<CStr> data = cached->ReadData();
            // Copied by length, so a NUL byte inside the data does not cut it short.
            if (data && data->data)
                text.assign(data->data, static_cast<size_t>(data->length));
        } else {
            // A file that cannot be opened yields no characters, which leaves text empty and ends
            // in the quiet continue below.
            std::ifstream local(std::string("./data/") + kUpdateFiles[file].name, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(local), std::istreambuf_iterator<char>());
        }
        if (text.empty())
            continue;
        std::unique_ptr<CRuleExpr> compiled =
            CompileUpdateList(text, kUpdateFiles[file].kind, kUpdateFiles[file].unquote);
        if (compiled)
            updateExpressions[file] = std::move(compiled);
        else
            owner.Log(kLogWarning, kLogGeneral,
                      "Spam expression update %s refused: it matches every message or holds no expression",
                      kUpdateFiles[file].name);
    }
}

void CSpamCheckLists::ConfigureURLBlockList(const CSpamBlockerSettings& settings)
{
    if (settings.Links().urlZones.empty()) {
        urlBlockList.reset();
        return;
    }
    // The existing object is emptied and refilled, so its address stays the same for as long as
    // zones remain configured.
    if (urlBlockList)
        urlBlockList->RemoveAllZones();
    else
        urlBlockList = std::make_unique<CDNSBlockList>();
    urlBlockList->SetLog(owner.GetLog());
    for (const SpamURLZone& zone : settings.Links().urlZones) {
        // One zone per call, because Configure takes a single action for the whole list it is
        // given and each zone has its own.
        CSZList one(1);
        one.AddCopy(zone.zone.c_str());
        urlBlockList->Configure(&one, zone.action, 1);
    }
    urlBlockList->CombineSurblZones();
    // Entries may have produced no zone at all. Dropping the object keeps the rule that a non-null
    // URLBlockList has something to query.
    if (urlBlockList->NameZones().empty() && urlBlockList->IPZones().empty())
        urlBlockList.reset();
}

// The updater owns the files, so their pointers must not be kept once it is gone. They are cleared
// on null only: going from one updater to another needs a null call in between, or
// ConfigureUpdates takes the files as already handed over. Compiled expressions stay usable either
// way.
void CSpamCheckLists::SetUpdater(CHTTPFileCacheUpdater* fileUpdater)
{
    updater = fileUpdater;
    if (!updater)
        for (CHTTPCachedFile*& file : updateFiles)
            file = nullptr;
}

void CSpamCheckLists::ReportCheckMemory(const MemoryItem& item) const
{
    // Spelled out because the report's order differs from the enum's. A new check has to be added
    // here too, or its memory goes unreported.
    for (CheckList which : {kCheckMailer, kCheckHeader, kCheckAttachment, kCheckContent, kCheckSubject, kCheckURL,
                            kCheckFrom, kCheckHostedImage})
        if (checks[which])
            item(kCheckListKeys[which].memoryItem, checks[which]->GetMemoryUse());
}

// Two passes keep all file items ahead of all list items. A list compiled from a local file has a
// list item but no file item.
void CSpamCheckLists::ReportUpdateMemory(const MemoryItem& item) const
{
    for (SpamUpdateFile file : kUpdateItemOrder)
        if (updateFiles[file])
            item(kUpdateFiles[file].fileItem, updateFiles[file]->GetMemorySize());
    for (SpamUpdateFile file : kUpdateItemOrder)
        if (updateExpressions[file])
            item(kUpdateFiles[file].listItem, updateExpressions[file]->GetMemoryUse());
}
