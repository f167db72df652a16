/*
 * Runs the spam blocker as one step of mail processing. Configure reads the settings and passes
 * them to the member parts, and ConnectStores adds the stores and the processor to the bundle that
 * the checks share. ProcessEmail then takes ownership of each message and leads it through entry
 * checks, the header, content and closing stages and the verdict, returning it or null when it
 * goes no further. The verdict context is a member reused between messages, so it is reset before
 * a full check. The remaining methods serve administration requests, memory reports and changes to
 * the quarantine store.
 */
#include "spam/spam_blocker.h"

#include "core/config/config.h"
#include "core/logs/locked_log.h"
#include "core/service/admin_result.h"
#include "core/xml/xml_writer.h"
#include "foundation/containers/sz_list.h"
#include "host/admin_reply.h"
#include "host/builtin_verbs.h"
#include "mailcore/local_address_table.h"
#include "mailcore/pipeline/mail_stores.h"
#include "message/email_address.h"
#include "net/dnsbl_list.h"
#include "net/http_cached_file.h"
#include "net/http_request.h"
#include "spam/known_header_names.h"
#include "spam/known_html_words.h"
#include "spam/learning/pattern_matcher.h"
#include "spam/spam_entry_check.h"
#include "spam/spam_recipient_split.h"
#include "spam/network/spam_url_downloader.h"
#include "spam/spam_verdict.h"
#include "spam/spam_verdict_application.h"
#include "spam/stages/closing_stage.h"
#include "spam/stages/content_stage.h"
#include "spam/stages/header_stage.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "users/user_text.h"

#include <string>
#include <vector>

namespace {

// The spam log's settings are the log keys of the section with this prefix
// ("spamloglevel", "spamlogtypes" ...).
constexpr const char* kSpamLogPrefix = "spam";
// A fixed share for the object itself, added once to the total in GetMemoryUsage.
constexpr int64_t kObjectBytes = 1492;
// The web user that the administration password makes.
constexpr const char* kAdministratorUser = "Administrator";

// An estimate: the text length plus 8 for each entry, so two entries of 10 and 20 characters count
// as 46. Spare string capacity is not included.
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

}  // namespace

// Members are built in the order the class declares them, whatever the order of this list. The
// alerts keep references to the settings and the quarantine, so they see what a later Configure
// reads without being told. The constructor parameter hides the member of the same name, which is
// why this->makers is written for the features.
CSpamBlocker::CSpamBlocker(CUserDatabase* userDB, CWebPageHost* webPages, const SpamBlockerMakers& makers,
                           ClockSource clock, CEmailHeaderStore& headers)
    : CEmailProcess("SPAM Blocker", "spamblocker"),
      userDB(userDB),
      webPages(webPages),
      makers(makers),
      clock(clock),
      spamLog("SPAMList", 0, 1, 0),
      lists(*this),
      quarantine(*this, clock, headers),
      hives(makers.hive, *this),
      challenge(*this, clock),
      alerts(*this, settings, userDB, quarantine, clock),
      features(*this, this->makers),
      parts{*this, settings, context, headerWriter, words, lists, senderIPs, features, hives, quarantine, challenge,
            counters, ipStatistics, spamLog, userDB}
{
    ipStatistics.Open("data/isis", "ips", kIPStatisticsLimit);
    // The process-wide sets of the header and HTML checks, filled now rather
    // than at the first message.
    KnownHeaderNames();
    KnownHTMLWords();
}

CSpamBlocker::~CSpamBlocker() = default;

CLog* CSpamBlocker::CreateLog()
{
    return new CLockedLog(GetDisplayName(), 0, 1);
}

// The order matters: the settings are read before any part that is configured from them, and the
// administrator user and the log lines come last because they use the finished settings. Without a
// configuration only the base class is set up and the current settings stay. The result is 1 in
// both cases.
int CSpamBlocker::Configure(CConfig* config, CXMLElement* root, int flag)
{
    CEmailProcess::Configure(config, root, flag);
    if (!config)
        return 1;
    if (GetLog())
        GetLog()->Configure(config, root, GetSectionName());
    // Reads the same section as the main log but with the key prefix, so the two logs can be set
    // apart.
    spamLog.Configure(config, root, GetSectionName(), kSpamLogPrefix);
    settings.Read(*config, root);
    senderIPs.Configure(settings);
    lists.ConfigureUpdates(settings);
    // The update settings have to be in place before the updates are read, and both come before
    // the lists are built.
    lists.ReadUpdates();
    hives.Configure(settings.Honeypot().enabled, settings.Honeypot().excludedIPs);
    lists.ConfigureURLBlockList(settings);
    lists.Build(*config, root);
    quarantine.Configure(*config, root, GetSectionName());
    // Tells the features whether there is a web page host, so that they can depend on it.
    features.Configure(settings, webPages != nullptr);
    challenge.ConfigureChallengeSender();
    AddAdministratorUser();
    LogSettings();
    return 1;
}

// Creates the web user once, from the configured password and the administrator addresses. An
// existing user of that name is left untouched, so changing the password in the configuration
// later does not change that account.
void CSpamBlocker::AddAdministratorUser()
{
    if (!userDB || settings.Quarantine().administratorPassword.empty() || userDB->FindRecord(kAdministratorUser, false))
        return;
    const CSZList* administrators = GetAdminAddresses();
    // The first administrator address becomes the user's own, so without it no user is made.
    if (!administrators || administrators->count == 0 || !administrators->GetItem(0))
        return;
    std::string aliases;
    // Starts at 1 because entry 0 is the main address. With three administrators the second and
    // third are joined by a comma as aliases; null entries are passed over.
    for (int32_t i = 1; i < administrators->count; ++i)
        if (administrators->GetItem(i))
            aliases += (aliases.empty() ? "" : ",") + std::string(administrators->GetItem(i));
    auto user = std::make_unique<CUserRecord>(userDB);
    user->SetUserName(kAdministratorUser);
    user->SetDisplayName(kAdministratorUser);
    user->SetEmail(administrators->GetItem(0));
    if (!aliases.empty())
        user->SetSetting("alias", aliases.c_str());
    // Set on the record before AddUser, so the user is stored with its password from the start.
    user->SetPassword(settings.Quarantine().administratorPassword.c_str());
    if (userDB->AddUser(user.get(), true) == 1)
        Log(kLogConfig, kLogFull, "Added the web user %s", kAdministratorUser);
}

// Warns about the two half-finished forwarding settings, an address without the option and the
// option without an address, then logs the sender and recipient lists in use.
void CSpamBlocker::LogSettings()
{
    if (!settings.Verdicts().forwardTo.empty() && !(settings.Verdicts().spamAction & kSpamForward))
        Log(kLogWarning, kLogGeneral,
            "Spam forward address <%s> specified but forward option disabled, is this intentional?",
            settings.Verdicts().forwardTo.c_str());
    if (settings.Verdicts().forwardTo.empty() && (settings.Verdicts().spamAction & kSpamForward))
        Log(kLogWarning, kLogGeneral,
            "Spam forward option enabled but no address specified, forwarding disabled: is this intentional?");
    // The entries refer to the lists in the settings without copying them, so the table is valid
    // only inside this call.
    const struct {
        const std::vector<std::string>& list;
        const char* format;
        int level;
    } settingLists[] = {
        {settings.Senders().allowedSenders, "Allowing emails from %s", kLogFull},
        {settings.Senders().disallowedSenders, "Disallowing emails from %s", kLogFull},
        {settings.Senders().alwaysAllowedIPs, "Allowing emails from %s", kLogFull},
        {settings.Senders().relayAllowedIPs, "Allowing emails from relay IPs %s", kLogFull},
        {settings.Senders().onlyCheckRecipients, "Only spam blocking for emails to %s", kLogGeneral},
        {settings.Senders().ignoreRecipients, "NOT checking emails to %s", kLogFull},
    };
    // Empty lists log nothing, so a missing line means that the setting is not in use.
    for (const auto& entry : settingLists)
        if (!entry.list.empty())
            Log(kLogConfig, entry.level, entry.format, JoinAtComma(entry.list).c_str());
}

// Adds the blocker's own addresses, each with its kind. It has to run after Configure, which sets
// up the challenge sender and reads the honeypot list.
void CSpamBlocker::AddLocalAddresses(CLocalAddressTable* table)
{
    if (!table)
        return;
    const std::string& challengeSender = challenge.GetChallengeSender();
    if (!challengeSender.empty())
        table->Add(challengeSender.c_str(), kLocalChallengeSender);
    // Honeypot addresses count as local only while the honeypot is on.
    if (settings.Honeypot().enabled)
        for (const std::string& address : settings.Honeypot().addresses)
            table->Add(address.c_str(), kLocalHoneypot);
}

void CSpamBlocker::RegisterCounters()
{
    counters.Register(GetStatistics());
}

// Returns 1 whenever a save was due, whatever its outcome, and 0 when there was nothing to do yet.
int CSpamBlocker::IdleWork(int)
{
    return hives.Save(clock()) != kSpamNotDue ? 1 : 0;
}

void CSpamBlocker::AddVerbs(CAdminVerbs& verbs)
{
    // Static, so the table outlives this call and the registered verbs can go on referring to it.
    static const AdminVerb<CSpamBlocker> kVerbs[] = {
        {"JUNKCOUNT", &CSpamBlocker::QuarantineCount},
        {"HIVEMERGE", &CSpamBlocker::HiveMerge},
    };
    verbs.Add(*this, kVerbs);
}

// Replies with the size of the quarantine and, for a comma-separated "user" parameter, a count for
// each name. The total comes from the junk store's files, while a user's number is the counter
// kept in their record, so the two need not add up.
int32_t CSpamBlocker::QuarantineCount(CHTTPRequest* request, CAdminReply* reply)
{
    // Checked before anything is written, so a failure leaves the reply text as it was.
    CEmailStore* junkStore = quarantine.GetJunkStore();
    if (!junkStore)
        return kAdminInternal;
    CStr& out = reply->text;
    out.AppendSz("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<quarantine");
    AppendNumberAttribute(out, "count", junkStore->Files().GetCount());
    out.AppendChar('>');
    const std::string users = request ? request->GetParamText("user") : std::string();
    size_t at = 0;
    // For "a,b" the first name ends at 1 and the next starts at 2; that one ends at 3, and the
    // start moves to 4, past the size, which ends the loop. A trailing comma therefore yields one
    // more, empty name.
    while (!users.empty() && at <= users.size()) {
        // When no comma is left, find returns the largest size value, and the minimum turns that
        // into the end of the text.
        const size_t end = std::min(users.find(',', at), users.size());
        const std::string name = users.substr(at, end - at);
        at = end + 1;
        out.AppendSz("<user");
        XMLWriteAttribute(out, -1, "name", -1, name.c_str());
        std::unique_ptr<CUserRecord> user = userDB ? userDB->FindRecord(name.c_str(), false) : nullptr;
        // An unknown name gets an error attribute of its own and the remaining names are still
        // answered. The same happens for each name when there is no user database.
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
    // The temporary string lives until the end of this whole statement, so the pointer is valid
    // throughout the merge. It must not be stored in a variable first. The verb reports success
    // whatever the merge does.
    hives.Merge(request ? request->GetParamText("hive").c_str() : "");
    return kAdminSuccess;
}

// Keeps plain pointers to the stores and the processor, which must therefore outlive their use by
// the checks. It has to be called before a stage that needs them.
void CSpamBlocker::ConnectStores(CMailStores& stores, CEmailProcessor* emailProcessor)
{
    parts.processor = emailProcessor;
    parts.inStore = &stores.Get(CMailStores::kIn);
    parts.retrainStore = &stores.Get(CMailStores::kRetrain);
}

void CSpamBlocker::SetFileCacheUpdater(CHTTPFileCacheUpdater* fileUpdater)
{
    lists.SetUpdater(fileUpdater);
}

std::vector<CMultiplexer*> CSpamBlocker::Multiplexers()
{
    // The downloader is there only when its feature is on; otherwise the list is empty and there
    // is nothing to drive.
    if (CSpamURLDownloader* downloader = features.URLDownloader())
        return {downloader};
    return {};
}

// Writes one report item for each part and returns the sum. The total is larger than the items
// listed here, because the object's fixed share, the honeypot addresses and the other feature
// parts are added without an item.
int64_t CSpamBlocker::GetMemoryUsage(CStr& report)
{
    int64_t total = CEmailProcess::GetMemoryUsage(report) + kObjectBytes;
    // Adds to the total and the report in one step, so a part given to it cannot be in one and
    // missing from the other.
    auto item = [&](const char* name, int64_t bytes) {
        total += bytes;
        AppendItem(report, name, bytes);
    };
    const struct {
        const char* name;
        const std::vector<std::string>& list;
    } settingLists[] = {
        {"AllowedSenders", settings.Senders().allowedSenders},
        {"BlockecSenders", settings.Senders().disallowedSenders},
        {"AlwaysAllowedIPs", settings.Senders().alwaysAllowedIPs},
        {"RelayAllowedIPs", settings.Senders().relayAllowedIPs},
        {"OnlyCheckRecipients", settings.Senders().onlyCheckRecipients},
        {"DontCheckRecipients", settings.Senders().ignoreRecipients},
    };
    for (const auto& entry : settingLists)
        if (!entry.list.empty())
            item(entry.name, ListBytes(entry.list));
    lists.ReportCheckMemory(item);
    item("NameStopList", words.NameStopListBytes());
    item("IPCounter", ipStatistics.MemoryUsed());
    item("Spamlistlog", spamLog.GetMemoryUsage());
    lists.ReportUpdateMemory(item);
    if (const CSpamHive* hive = hives.Local())
        item("HoneyChecker", hive->MemoryUse());
    if (const CSpamHive* hive = hives.Global())
        item("HoneyCheckerGlobal", hive->MemoryUse());
    if (const CSpamPatternMatcher* matcher = features.PatternMatcher())
        item("CustomNonSpam", matcher->MemoryUse());
    item("SPAMResult", static_cast<int64_t>(sizeof(CSpamContext)) + context.GetReason().length +
                           context.GetReasonData().length);
    if (CDNSBlockList* urlBlockList = lists.URLBlockList())
        item("DNSURLLookup", static_cast<int64_t>(urlBlockList->GetMemorySize()));
    // The downloader writes its own items, so its sum is added directly; passing it through the
    // helper would add another item.
    if (const CSpamURLDownloader* downloader = features.URLDownloader())
        total += downloader->MemoryReport(report);
    total += ListBytes(settings.Honeypot().addresses);
    return total + features.OtherPartsMemoryUse();
}

// The alert pass has no timer here: it is driven by the messages that come through, and SendDue
// itself limits how often it acts. It runs even when the message was stored or deleted, so the
// result is kept aside first.
std::unique_ptr<CEmail> CSpamBlocker::ProcessEmail(CEmailStore* workStore, std::unique_ptr<CEmail> email)
{
    std::unique_ptr<CEmail> passed = CheckEmail(workStore, std::move(email));
    alerts.SendDue(workStore);
    return passed;
}

// Returns the message when it may go on and null when it was taken out of the flow. Each early
// return settles one case, so the later, more costly stages see only messages that are still
// undecided.
std::unique_ptr<CEmail> CSpamBlocker::CheckEmail(CEmailStore* store, std::unique_ptr<CEmail> email)
{
    if (!email)
        return nullptr;
    // A verdict the message brought along is no verdict of this blocker.
    headerWriter.RemoveVerdictHeaders(*email);
    // Both helpers work on the shared parts, while what is found out about this one message
    // travels in the state. Read has to fill that state before any other check uses it.
    const CSpamEntryCheck entry(parts);
    const CSpamVerdictApplication verdict(parts);
    SpamCheckState state;
    entry.Read(*email, state);
    if (!entry.LearnHoneypotFeedback(*email, state).empty()) {
        // Feedback is for the hive alone: kept in the quarantine or deleted.
        email->SetMeta("reason", "Honeypot email address as recipient");
        // The message is kept only if the action is to block, a junk store exists and the storing
        // succeeds. If one of these fails, it is deleted from the working store instead, so
        // feedback never travels on.
        const bool kept = settings.Honeypot().mailAction == kSpamActionBlock && quarantine.GetJunkStore() &&
                          quarantine.StoreSpam(store, *email, false) == kStorageOk;
        if (!kept && store)
            store->Delete(email.get());
        return nullptr;
    }
    // Messages exempt from checking are still offered as examples of good mail before they are
    // returned.
    if (!CSpamEntryCheck::IsChecked(state)) {
        verdict.OfferNonSpam(*email);
        return email;
    }
    // Mail meant only for the challenge sender has nobody to be delivered to, so it ends here once
    // the check has dealt with it.
    if (entry.ToChallengeSenderOnly(*email, state)) {
        if (store)
            store->Delete(email.get());
        return nullptr;
    }
    entry.WriteIPCode(*email, state);
    // A message that is too large is returned unchecked, but still counts as processed.
    if (entry.OverMaximumSize(*email)) {
        counters.Add(CSpamCounters::kSPAMProcessed);
        return email;
    }
    // Clears what the previous message left behind; without it an old verdict or reason could be
    // taken for this one's.
    context.Reset();
    entry.CompareFromWithSender(*email, state);
    entry.AllowByFrom(*email, state);
    entry.AllowByIP(*email, state);
    // The split runs only while the message is undecided and can itself end the checking, which is
    // why the flag is tested again right after it.
    if (state.continueChecking)
        CSpamRecipientSplit(parts).Run(*email, state);
    if (state.continueChecking)
        entry.AllowByEnvelopeSender(*email, state);
    // A sender or address allowed by the checks above skips all three stages and gets no score.
    if (!state.continueChecking) {
        verdict.AllowedEarly(*email, state);
        return email;
    }
    // The stages run in this order on the same message, state and context, so each can build on
    // what the one before it left. No test stands between them: all three run once the first is
    // reached.
    CSpamHeaderStage(SpamHeaderStageParts::Of(parts)).Run(*email, state);
    CSpamContentStage(SpamContentStageParts::Of(parts)).Run(*email, state);
    CSpamClosingStage(SpamClosingStageParts::Of(parts)).Run(*email, state);
    // A negative score means that none was worked out and is written as "NA", while 0 is a real
    // score and becomes "0%".
    email->SetMeta("match", state.score >= 0 ? (std::to_string(state.score) + "%").c_str() : "NA");
    headerWriter.SetScoreHeaders(*email, state.score);
    context.ClearWords();
    CStr reason;
    context.GetReasonText(reason);
    // Ownership passes to the verdict, which decides whether the message comes back; it must not
    // be used here afterwards. A reason that was never filled is passed as an empty text.
    return verdict.Apply(store, std::move(email), state, reason.data ? reason.data : "");
}

// Takes the number of files while they are still there, so it has to be called before the store is
// emptied.
void CSpamBlocker::OnStoreEmptying(CEmailStore& store)
{
    counters.Add(CSpamCounters::kQuarantineDeleted, store.Files().GetCount());
}

// Hands the deletion to the quarantine and returns true without looking at the outcome, so the
// caller takes the request as handled here.
bool CSpamBlocker::DeleteFromStore(CEmailStore&, const CSZList& ids)
{
    quarantine.QuarantineDelete(ids, false);
    return true;
}

void CSpamBlocker::OnStoreUndeleted(CEmailStore&, const CSZList& ids)
{
    // A negative amount takes the messages out of the deleted count again: three restored messages
    // lower it by 3.
    counters.Add(CSpamCounters::kQuarantineDeleted, -static_cast<int64_t>(ids.count));
}

// Like the deletion, this leaves the work to the quarantine and reports it as handled; the mark is
// passed on unchanged.
bool CSpamBlocker::ReleaseFromStore(CEmailStore&, const CSZList& ids, bool mark)
{
    quarantine.QuarantineRelease(ids, mark);
    return true;
}
