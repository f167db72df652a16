#include "spam/spam_blocker.h"

#include "core/config/config.h"
#include "core/logs/locked_log.h"
#include "core/service/admin_result.h"
#include "core/xml/xml_writer.h"
#include "foundation/containers/sz_list.h"
#include "foundation/rules/rule_expr.h"
#include "host/admin_reply.h"
#include "host/builtin_verbs.h"
#include "mailcore/local_address_table.h"
#include "message/email_address.h"
#include "mailcore/pipeline/mail_stores.h"
#include "net/dnsbl_list.h"
#include "net/http_cached_file.h"
#include "net/http_file_cache_updater.h"
#include "net/http_request.h"
#include "net/ip_pattern_list.h"
#include "platform/single_lock.h"
#include "spam/known_header_names.h"
#include "spam/known_html_words.h"
#include "spam/pattern_match_retrain_thread.h"
#include "spam/pattern_matcher.h"
#include "spam/spam_update_list.h"
#include "spam/spam_closing_tests.h"
#include "spam/spam_content_tests.h"
#include "spam/spam_entry_check.h"
#include "spam/spam_header_tests.h"
#include "spam/spam_mark.h"
#include "spam/spam_recipient_split.h"
#include "spam/spam_url_downloader.h"
#include "spam/spam_verdict.h"
#include "spam/spam_verdict_application.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "users/user_text.h"
#include "webbase/page_template.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <fstream>
#include <iterator>

namespace {

// The spam log's settings are the log keys of the section with this prefix
// ("spamloglevel", "spamlogtypes" ...).
constexpr const char* kSpamLogPrefix = "spam";
// Released messages from this size on are not kept for the retraining.
constexpr int32_t kRetrainLargest = 0x20000;

constexpr const char* kCounterNames[] = {
    "EmailSPAMProcessed", "EmailJunk",      "EmailJunkMarked", "EmailJunkDeleted", "EmailQuarReleased",
    "EmailQuarDeleted",   "HoneySbjMatch",  "HoneyImgMatch",   "HoneyIPMatch",     "HoneyCntMatch",
    "HoneyEmail",         "HoneySbjBees",   "HoneyImgBees",    "HoneyIPBees",      "HoneyCntBees",
};

// A check list: its name, the default kind of its expressions, its five
// keys (allow, weight, mark, block, delete) and its memory item's name.
struct CheckListKeys {
    const char* name;
    char kind;
    CConfigKey keys[5];
    const char* memoryItem;
};

constexpr CheckListKeys kCheckListKeys[CSpamBlocker::kCheckListCount] = {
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
    CSpamBlocker::CheckList check;
    CConfigKey choice;  // null key text: the list is fixed
    int32_t fixedAction;
    CConfigKey phrases;
    char kind;
};

constexpr LegacyPhraseKey kLegacyPhraseKeys[] = {
    {CSpamBlocker::kCheckURL, ConfigKey("spamblocker:disallowphrasesurlcheck"), 0,
     ConfigKey("spamblocker:disallowphrasesurl"), '_'},
    {CSpamBlocker::kCheckContent, ConfigKey("spamblocker:disallowphrasescontentcheck"), 0,
     ConfigKey("spamblocker:disallowphrasescontent"), '_'},
    {CSpamBlocker::kCheckContent, CConfigKey(nullptr), kSpamActionWeight,
     ConfigKey("spamblocker:weightphrasescontent"), '_'},
    {CSpamBlocker::kCheckContent, CConfigKey(nullptr), kSpamActionAllow,
     ConfigKey("spamblocker:allowphrasescontent"), '_'},
    {CSpamBlocker::kCheckSubject, ConfigKey("spamblocker:disallowphrasessubjectcheck"), 0,
     ConfigKey("spamblocker:disallowphrasessubject"), '_'},
    {CSpamBlocker::kCheckFrom, CConfigKey(nullptr), kSpamActionBlock, ConfigKey("spamblocker:disallowphrasessender"),
     '~'},
    {CSpamBlocker::kCheckAttachment, ConfigKey("spamblocker:attachments"), 0,
     ConfigKey("spamblocker:attachmentmatches"), '_'},
    {CSpamBlocker::kCheckMailer, ConfigKey("spamblocker:mailers"), 0, ConfigKey("spamblocker:disallowedmailers"), '_'},
    {CSpamBlocker::kCheckHeader, ConfigKey("spamblocker:headers"), 0, ConfigKey("spamblocker:disallowedheaders"), '_'},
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

constexpr UpdateFile kUpdateFiles[kUpdateFileCount] = {
    {"sbuexp.dat", '*', false, "cachedfileURLExpressions", "cachedfilePtrURLExpressions"},
    {"sbcexp.dat", '_', true, "cachedfileContentExpressions", "cachedfilePtrContentExpressions"},
    {"sbsexp.dat", '_', false, "cachedfileSubjectExpressions", "cachedfilePtrSubjectExpressions"},
    {"sbsndrexp.dat", '_', false, "cachedfileSenderExpressions", "cachedfilePtrSenderExpressions"},
};

// The memory report's order of the update files' items: content, subject,
// sender, URL.
constexpr SpamUpdateFile kUpdateItemOrder[] = {kUpdateContent, kUpdateSubject, kUpdateSender, kUpdateURL};

constexpr int64_t kObjectBytes = 1492;
// The web user that the administration password makes.
constexpr const char* kAdministratorUser = "Administrator";

int64_t ListBytes(const std::vector<std::string>& list)
{
    int64_t bytes = 0;
    for (const std::string& item : list)
        bytes += static_cast<int64_t>(item.size()) + 8;
    return bytes;
}

void AppendItem(CStr& report, const char* name, int64_t bytes)
{
    report.AppendSz("<item");
    XMLWriteAttribute(report, -1, "name", -1, name);
    AppendNumberAttribute(report, "bytes", bytes);
    report.AppendSz("/>");
}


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
        return false;
    }
}

// The patterns of an IP list setting, or null for an empty one.
std::unique_ptr<CIPPatternList> MakeIPPatterns(const std::vector<std::string>& list)
{
    if (list.empty())
        return nullptr;
    std::vector<const char*> texts;
    for (const std::string& item : list)
        texts.push_back(item.c_str());
    return std::make_unique<CIPPatternList>(static_cast<int32_t>(texts.size()), texts.data());
}

}  // namespace

CSpamBlocker::CSpamBlocker(CUserDatabase* userDB, CWebPageHost* webPages, const SpamBlockerMakers& makers,
                           ClockSource clock, CEmailHeaderStore& headers)
    : CEmailProcess("SPAM Blocker", "spamblocker"),
      userDB(userDB),
      webPages(webPages),
      makers(makers),
      clock(clock),
      spamLog("SPAMList", 0, 1, 0),
      counters(kCounterNames),
      quarantine(*this, clock, headers),
      hives(makers.hive, *this),
      challenge(*this, clock),
      alerts(*this, settings, userDB, quarantine, clock)
{
    ipStatistics.Open("data/isis", "ips", kIPStatisticsLimit);
    dictionary.AddAcronyms();
    dictionary.AddBrands();
    // The process-wide sets of the header and HTML checks, filled now rather
    // than at the first message.
    KnownHeaderNames();
    KnownHTMLWords();
}

CSpamBlocker::~CSpamBlocker()
{
    CSingleLock guard(GetLock(), 1);
    matchersBuilt = false;
}

CLog* CSpamBlocker::CreateLog()
{
    return new CLockedLog(GetDisplayName(), 0, 1);
}

int CSpamBlocker::Configure(CConfig* config, CXMLElement* root, int flag)
{
    CEmailProcess::Configure(config, root, flag);
    if (!config)
        return 1;
    if (GetLog())
        GetLog()->Configure(config, root, GetSectionName());
    spamLog.Configure(config, root, GetSectionName(), kSpamLogPrefix);
    settings.Read(*config, root);
    alwaysAllowedIPs = MakeIPPatterns(settings.alwaysAllowedIPs);
    relayAllowedIPs = MakeIPPatterns(settings.relayAllowedIPs);
    geolocateWhiteIPs = MakeIPPatterns(settings.geolocateWhiteIPs);
    ConfigureUpdateFiles();
    ReadUpdateLists();
    hives.Configure(settings.honeypot, settings.honeypotExcludeIPs);
    ConfigureURLBlockList();
    BuildCheckLists(*config, root);
    quarantine.Configure(*config, root, GetSectionName());
    {
        CSingleLock guard(GetLock(), 1);
        matchersBuilt = false;
    }
    ConfigureParts();
    challenge.ConfigureChallengeSender();
    AddAdministratorUser();
    LogSettings();
    return 1;
}

void CSpamBlocker::AddAdministratorUser()
{
    if (!userDB || settings.administratorPassword.empty() || userDB->FindRecord(kAdministratorUser, false))
        return;
    const CSZList* administrators = GetAdminAddresses();
    if (!administrators || administrators->count == 0 || !administrators->GetItem(0))
        return;
    std::string aliases;
    for (int32_t i = 1; i < administrators->count; ++i)
        if (administrators->GetItem(i))
            aliases += (aliases.empty() ? "" : ",") + std::string(administrators->GetItem(i));
    auto user = std::make_unique<CUserRecord>(userDB);
    user->SetUserName(kAdministratorUser);
    user->SetDisplayName(kAdministratorUser);
    user->SetEmail(administrators->GetItem(0));
    if (!aliases.empty())
        user->SetSetting("alias", aliases.c_str());
    user->SetPassword(settings.administratorPassword.c_str());
    if (userDB->AddUser(user.get(), true) == 1)
        Log(kLogConfig, kLogFull, "Added the web user %s", kAdministratorUser);
}

void CSpamBlocker::ConfigureUpdateFiles()
{
    if (!updater || !settings.updates || settings.updateHost.empty())
        return;
    // A file handed to the updater is read by its thread from then on: its
    // period and log are set once, before.
    for (int file = 0; file < kUpdateFileCount; ++file) {
        if (!updateFiles[file]) {
            auto cached = std::make_unique<CHTTPCachedFile>();
            const std::string url = "https://" + settings.updateHost + ":" + std::to_string(settings.updatePort) +
                                    "/antispamupdates/" + kUpdateFiles[file].name;
            const std::string local = std::string("./data/") + kUpdateFiles[file].name;
            const std::string cache = std::string("./data/cache/") + kUpdateFiles[file].name;
            cached->ConfigureURL(this, local.c_str(), cache.c_str(), url.c_str(), settings.fileRefreshPeriod, 0, 1);
            cached->log = GetLog();
            updateFiles[file] = cached.get();
            updater->AddFile(cached);
        }
    }
    updater->SetProxy(settings.proxyType, settings.proxyHost.c_str(), settings.proxyPort, settings.proxyUser.c_str(),
                      settings.proxyPassword.c_str());
}

void CSpamBlocker::ReadUpdateLists()
{
    for (int file = 0; file < kUpdateFileCount; ++file) {
        CHTTPCachedFile* cached = updateFiles[file];
        const bool updated = cached && cached->HasUpdate();
        if (updateExpressions[file] && !updated)
            continue;
        std::string text;
        if (cached) {
            std::unique_ptr<CStr> data = cached->ReadData();
            if (data && data->data)
                text.assign(data->data, static_cast<size_t>(data->length));
        } else {
            std::ifstream local(std::string("./data/") + kUpdateFiles[file].name, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(local), std::istreambuf_iterator<char>());
        }
        if (text.empty())
            continue;
        std::unique_ptr<CRuleExpr> compiled = CompileUpdateList(text, kUpdateFiles[file].kind, kUpdateFiles[file].unquote);
        if (compiled)
            updateExpressions[file] = std::move(compiled);
        else
            Log(kLogWarning, kLogGeneral, "Spam expression update %s refused: it matches every message or holds no expression",
                kUpdateFiles[file].name);
    }
}

void CSpamBlocker::ConfigureURLBlockList()
{
    if (settings.urlZones.empty()) {
        urlBlockList.reset();
        return;
    }
    if (urlBlockList)
        urlBlockList->RemoveAllZones();
    else
        urlBlockList = std::make_unique<CDNSBlockList>();
    urlBlockList->SetLog(GetLog());
    for (const SpamURLZone& zone : settings.urlZones) {
        CSZList one(1);
        one.AddCopy(zone.zone.c_str());
        urlBlockList->Configure(&one, zone.action, 1);
    }
    urlBlockList->CombineSurblZones();
    if (urlBlockList->NameZones().empty() && urlBlockList->IPZones().empty())
        urlBlockList.reset();
}

void CSpamBlocker::BuildCheckLists(const CConfig& config, CXMLElement* root)
{
    for (int which = 0; which < kCheckListCount; ++which) {
        const CheckListKeys& keys = kCheckListKeys[which];
        auto check = std::make_unique<CSpamCheck>();
        const bool configured = check->Configure(keys.name, keys.kind, config, root, nullptr, keys.keys[0],
                                                 keys.keys[1], keys.keys[2], keys.keys[3], keys.keys[4], GetLog());
        for (const LegacyPhraseKey& legacy : kLegacyPhraseKeys) {
            if (configured || legacy.check != which)
                continue;
            int32_t action = legacy.fixedAction;
            if (legacy.choice.Text())
                config.GetChoice(root, legacy.choice, &action);
            CSZList* phrases = nullptr;
            config.GetList(root, legacy.phrases, &phrases);
            std::unique_ptr<CSZList> list(phrases);
            if (!list || list->count == 0)
                continue;
            CStr errors;
            AddLegacyList(*check, action, legacy.kind, std::move(list), errors);
            if (errors.length > 0)
                Log(kLogWarning, kLogGeneral, "Error setting up %s check: %s", keys.name, errors.data);
        }
        // A check without any list does not exist.
        checks[which] = check->GetStrongestAction() != kSpamActionNone ? std::move(check) : nullptr;
    }
}

template <typename Part>
void CSpamBlocker::KeepPart(std::unique_ptr<Part>& part, std::unique_ptr<Part> (*maker)(CSpamBlocker&), bool on)
{
    if (!on || !maker) {
        part.reset();
        return;
    }
    if (!part)
        part = maker(*this);
    if (part && !part->Configure(settings))
        part.reset();
}

void CSpamBlocker::ConfigureParts()
{
    KeepPart(urlDownloader, makers.urlDownloader, settings.urlDownload);
    KeepPart(senderMatchers, makers.senderMatchers, settings.senderMatching != 0);
    KeepPart(contentMatchers, makers.contentMatchers, settings.contentMatching != 0);
    KeepPart(patternMatcher, makers.patternMatcher, settings.patternMatch);
    if (patternMatcher) {
        CSingleLock guard(GetLock(), 1);
        matchersBuilt = true;
    }
    KeepPart(retrainThread, makers.retrainThread, settings.patternMatch);
    KeepPart(pages, makers.pages, webPages != nullptr);
}

void CSpamBlocker::LogSettings()
{
    if (!settings.forwardTo.empty() && !(settings.spamAction & kSpamForward))
        Log(kLogWarning, kLogGeneral,
            "Spam forward address <%s> specified but forward option disabled, is this intentional?",
            settings.forwardTo.c_str());
    if (settings.forwardTo.empty() && (settings.spamAction & kSpamForward))
        Log(kLogWarning, kLogGeneral,
            "Spam forward option enabled but no address specified, forwarding disabled: is this intentional?");
    const struct {
        const std::vector<std::string>& list;
        const char* format;
        int level;
    } lists[] = {
        {settings.allowedSenders, "Allowing emails from %s", kLogFull},
        {settings.disallowedSenders, "Disallowing emails from %s", kLogFull},
        {settings.alwaysAllowedIPs, "Allowing emails from %s", kLogFull},
        {settings.relayAllowedIPs, "Allowing emails from relay IPs %s", kLogFull},
        {settings.onlyCheckRecipients, "Only spam blocking for emails to %s", kLogGeneral},
        {settings.ignoreRecipients, "NOT checking emails to %s", kLogFull},
    };
    for (const auto& entry : lists)
        if (!entry.list.empty())
            Log(kLogConfig, entry.level, entry.format, JoinAtComma(entry.list).c_str());
}

void CSpamBlocker::AddLocalAddresses(CLocalAddressTable* table)
{
    if (!table)
        return;
    const std::string& challengeSender = challenge.GetChallengeSender();
    if (!challengeSender.empty())
        table->Add(challengeSender.c_str(), kLocalChallengeSender);
    if (settings.honeypot)
        for (const std::string& address : settings.honeypotAddresses)
            table->Add(address.c_str(), kLocalHoneypot);
}

void CSpamBlocker::RegisterCounters()
{
    counters.Register(GetStatistics());
}

int CSpamBlocker::IdleWork(int)
{
    return hives.Save(clock()) != kSpamNotDue ? 1 : 0;
}

void CSpamBlocker::AddVerbs(CAdminVerbs& verbs)
{
    static const AdminVerb<CSpamBlocker> kVerbs[] = {
        {"JUNKCOUNT", &CSpamBlocker::QuarantineCount},
        {"HIVEMERGE", &CSpamBlocker::HiveMerge},
    };
    verbs.Add(*this, kVerbs);
}

int32_t CSpamBlocker::QuarantineCount(CHTTPRequest* request, CAdminReply* reply)
{
    CEmailStore* junkStore = quarantine.GetJunkStore();
    if (!junkStore)
        return kAdminInternal;
    CStr& out = reply->text;
    out.AppendSz("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<quarantine");
    AppendNumberAttribute(out, "count", junkStore->Files().GetCount());
    out.AppendChar('>');
    const std::string users = request ? request->GetParamText("user") : std::string();
    size_t at = 0;
    while (!users.empty() && at <= users.size()) {
        const size_t end = std::min(users.find(',', at), users.size());
        const std::string name = users.substr(at, end - at);
        at = end + 1;
        out.AppendSz("<user");
        XMLWriteAttribute(out, -1, "name", -1, name.c_str());
        std::unique_ptr<CUserRecord> user = userDB ? userDB->FindRecord(name.c_str(), false) : nullptr;
        if (user)
            AppendNumberAttribute(out, "count", user->spamCount);
        else
            XMLWriteAttribute(out, -1, "error", -1, "Not found");
        out.AppendSz("/>");
    }
    out.AppendSz("</quarantine>\r\n");
    return kAdminSuccess;
}

int32_t CSpamBlocker::HiveMerge(CHTTPRequest* request, CAdminReply*)
{
    hives.Merge(request ? request->GetParamText("hive").c_str() : "");
    return kAdminSuccess;
}

void CSpamBlocker::ConnectStores(CMailStores& stores, CEmailProcessor* emailProcessor)
{
    processor = emailProcessor;
    processStore = &stores.Get(CMailStores::kProcess);
    inStore = &stores.Get(CMailStores::kIn);
    retrainStore = &stores.Get(CMailStores::kRetrain);
}

void CSpamBlocker::SetFileCacheUpdater(CHTTPFileCacheUpdater* fileUpdater)
{
    updater = fileUpdater;
    if (!updater)
        for (CHTTPCachedFile*& file : updateFiles)
            file = nullptr;
}

CSpamURLDownloader* CSpamBlocker::GetURLDownloader() const
{
    return dynamic_cast<CSpamURLDownloader*>(urlDownloader.get());
}

std::vector<CMultiplexer*> CSpamBlocker::Multiplexers()
{
    if (CSpamURLDownloader* downloader = GetURLDownloader())
        return {downloader};
    return {};
}

bool CSpamBlocker::MatchersBuilt()
{
    CSingleLock guard(GetLock(), 1);
    return matchersBuilt;
}

int64_t CSpamBlocker::GetMemoryUsage(CStr& report)
{
    int64_t total = CEmailProcess::GetMemoryUsage(report) + kObjectBytes;
    auto item = [&](const char* name, int64_t bytes) {
        total += bytes;
        AppendItem(report, name, bytes);
    };
    const struct {
        const char* name;
        const std::vector<std::string>& list;
    } lists[] = {
        {"AllowedSenders", settings.allowedSenders},     {"BlockecSenders", settings.disallowedSenders},
        {"AlwaysAllowedIPs", settings.alwaysAllowedIPs}, {"RelayAllowedIPs", settings.relayAllowedIPs},
        {"OnlyCheckRecipients", settings.onlyCheckRecipients}, {"DontCheckRecipients", settings.ignoreRecipients},
    };
    for (const auto& entry : lists)
        if (!entry.list.empty())
            item(entry.name, ListBytes(entry.list));
    for (CheckList which : {kCheckMailer, kCheckHeader, kCheckAttachment, kCheckContent, kCheckSubject, kCheckURL,
                            kCheckFrom, kCheckHostedImage})
        if (checks[which])
            item(kCheckListKeys[which].memoryItem, checks[which]->GetMemoryUse());
    item("NameStopList", nameStopList.MemoryUsed());
    item("IPCounter", ipStatistics.MemoryUsed());
    item("Spamlistlog", spamLog.GetMemoryUsage());
    for (SpamUpdateFile file : kUpdateItemOrder)
        if (updateFiles[file])
            item(kUpdateFiles[file].fileItem, updateFiles[file]->GetMemorySize());
    for (SpamUpdateFile file : kUpdateItemOrder)
        if (updateExpressions[file])
            item(kUpdateFiles[file].listItem, updateExpressions[file]->GetMemoryUse());
    if (const CSpamHive* hive = hives.Local())
        item("HoneyChecker", hive->MemoryUse());
    if (const CSpamHive* hive = hives.Global())
        item("HoneyCheckerGlobal", hive->MemoryUse());
    if (patternMatcher)
        item("CustomNonSpam", patternMatcher->MemoryUse());
    item("SPAMResult", static_cast<int64_t>(sizeof(CSpamContext)) + context.GetReason().length +
                           context.GetReasonData().length);
    if (urlBlockList)
        item("DNSURLLookup", static_cast<int64_t>(urlBlockList->GetMemorySize()));
    if (const CSpamURLDownloader* downloader = GetURLDownloader())
        total += downloader->MemoryReport(report);
    total += ListBytes(settings.honeypotAddresses);
    const CSpamBlockerPart* const parts[] = {senderMatchers.get(), contentMatchers.get(), retrainThread.get(),
                                             pages.get()};
    for (const CSpamBlockerPart* part : parts)
        if (part)
            total += part->MemoryUse();
    return total;
}

std::unique_ptr<CEmail> CSpamBlocker::ProcessEmail(CEmailStore* workStore, std::unique_ptr<CEmail> email)
{
    std::unique_ptr<CEmail> passed = CheckEmail(workStore, std::move(email));
    alerts.SendDue(workStore);
    return passed;
}

std::unique_ptr<CEmail> CSpamBlocker::CheckEmail(CEmailStore* store, std::unique_ptr<CEmail> email)
{
    if (!email)
        return nullptr;
    const CSpamEntryCheck entry(*this);
    const CSpamVerdictApplication verdict(*this);
    SpamCheckState state;
    entry.Read(*email, state);
    if (!entry.LearnHoneypotFeedback(*email, state).empty()) {
        // Feedback is for the hive alone: kept in the quarantine or deleted.
        email->SetMeta("reason", "Honeypot email address as recipient");
        const bool kept = settings.honeypotEmailAction == kSpamActionBlock && quarantine.GetJunkStore() &&
                          quarantine.StoreSpam(store, *email, false) == kStorageOk;
        if (!kept && store)
            store->Delete(email.get());
        return nullptr;
    }
    if (!CSpamEntryCheck::IsChecked(state)) {
        verdict.OfferNonSpam(*email);
        return email;
    }
    if (entry.ToChallengeSenderOnly(*email, state)) {
        if (store)
            store->Delete(email.get());
        return nullptr;
    }
    entry.WriteIPCode(*email, state);
    if (entry.OverMaximumSize(*email)) {
        Count(kSPAMProcessed);
        return email;
    }
    context.Reset();
    entry.CompareFromWithSender(*email, state);
    entry.AllowByFrom(*email, state);
    entry.AllowByIP(*email, state);
    if (state.continueChecking)
        CSpamRecipientSplit(*this).Run(*email, state);
    if (state.continueChecking)
        entry.AllowByEnvelopeSender(*email, state);
    if (!state.continueChecking) {
        verdict.AllowedEarly(*email, state);
        return email;
    }
    CSpamHeaderTests(*this).Run(*email, state);
    CSpamContentTests(*this).Run(*email, state);
    CSpamClosingTests(*this).Run(*email, state);
    email->SetMeta("match", state.score >= 0 ? (std::to_string(state.score) + "%").c_str() : "NA");
    headerWriter.SetScoreHeaders(*email, state.score);
    context.ClearWords();
    CStr reason;
    context.GetReasonText(reason);
    return verdict.Apply(store, std::move(email), state, reason.data ? reason.data : "");
}

void CSpamBlocker::MarkEmail(CEmail& email, const char* reason, const char* weight)
{
    CStr prefix;
    FormatSpamMark(settings.markString.c_str(), reason, weight, prefix);
    email.PrefixSubject(prefix.data ? prefix.data : "");
    // The changed header reaches the file with the message's next move or save.
    email.SetModified(1);
}

void CSpamBlocker::CopyForRetraining(CEmail& email)
{
    if (!retrainThread || !retrainThread->Retraining() || !retrainStore || email.GetSize() >= kRetrainLargest)
        return;
    retrainStore->AddCopy(&email);
}

void CSpamBlocker::OnStoreEmptying(CEmailStore& store)
{
    counters.Add(kQuarantineDeleted, store.Files().GetCount());
}

bool CSpamBlocker::DeleteFromStore(CEmailStore&, const CSZList& ids)
{
    quarantine.QuarantineDelete(ids, false);
    return true;
}

void CSpamBlocker::OnStoreUndeleted(CEmailStore&, const CSZList& ids)
{
    counters.Add(kQuarantineDeleted, -static_cast<int64_t>(ids.count));
}

bool CSpamBlocker::ReleaseFromStore(CEmailStore&, const CSZList& ids, bool mark)
{
    quarantine.QuarantineRelease(ids, mark);
    return true;
}
