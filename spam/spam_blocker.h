// The SPAM Blocker component: the e-mail process that checks every message
// for spam, with the check lists, the per-IP statistics, the quarantine (the
// junk store), the downloadable expression lists and the parts its
// configuration creates; it answers the JUNKCOUNT and HIVEMERGE
// administration verbs, files, forwards, releases and deletes quarantined
// messages (also for the store command on the store "spam") and saves its
// honeypot hive in idle passes.
#pragma once

#include "core/statistics/named_counters.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/proper_name_set.h"
#include "foundation/time/clock_source.h"
#include "host/admin_verbs.h"
#include "mailcore/app/multiplexer_owner.h"
#include "mailcore/pipeline/email_process.h"
#include "mailcore/pipeline/mail_store_user.h"
#include "mailcore/stores/store_owner.h"
#include "net/domain_list.h"
#include "net/file_cache_user.h"
#include "spam/english_dictionary.h"
#include "spam/ip_statistics.h"
#include "spam/ngram_matcher.h"
#include "spam/spam_blocker_part.h"
#include "spam/spam_blocker_settings.h"
#include "spam/spam_alerts.h"
#include "spam/spam_challenge.h"
#include "spam/spam_check.h"
#include "spam/spam_context.h"
#include "spam/spam_header_writer.h"
#include "spam/spam_hives.h"
#include "spam/spam_quarantine.h"
#include "storage/email_header_store.h"

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CDNSBlockList;
class CHTTPCachedFile;
class CHTTPFileCacheUpdater;
class CHTTPRequest;
class CIPLocation;
class CIPPatternList;
class CAdminReply;
class CEmail;
class CRuleExpr;
class CSZList;
class CSZListBase;
class CEmailPatternMatchRetrainUpdateThread;
class CSpamPatternMatcher;
class CUserRecord;
class CSpamURLDownloader;
class CUserDatabase;
class CWebPageHost;

// Makes the sender or the boundary n-gram matcher for the blocker (which
// outlives it).
using NGramMatcherMaker = std::unique_ptr<CNGramMatcher> (*)(CSpamBlocker& blocker);

// Makes the pattern matcher for the blocker (which outlives it).
using PatternMatcherMaker = std::unique_ptr<CSpamPatternMatcher> (*)(CSpamBlocker& blocker);
// Makes the pattern matcher's retraining and update thread for the blocker.
using RetrainThreadMaker = std::unique_ptr<CEmailPatternMatchRetrainUpdateThread> (*)(CSpamBlocker& blocker);

// What makes the parts that later stages of the spam blocker fill in; a
// null maker leaves its feature without a part.
struct SpamBlockerMakers {
    SpamHiveMaker hive = nullptr;  // each honeypot hive
    SpamPartMaker urlDownloader = nullptr;
    NGramMatcherMaker senderMatchers = nullptr;
    NGramMatcherMaker contentMatchers = nullptr;
    PatternMatcherMaker patternMatcher = nullptr;
    RetrainThreadMaker retrainThread = nullptr;
    SpamPartMaker pages = nullptr;
};

class CSpamBlocker : public CEmailProcess,
                     public CAdminVerbSource,
                     public CMailStoreUser,
                     public CFileCacheUser,
                     public CStoreOwner,
                     public CMultiplexerOwner {
public:
    // The eight check lists, in the order the configuration builds them.
    enum CheckList : int32_t {
        kCheckURL,
        kCheckHostedImage,
        kCheckContent,
        kCheckSubject,
        kCheckFrom,
        kCheckAttachment,
        kCheckMailer,
        kCheckHeader,
        kCheckListCount
    };
    // The counters, in the order they are registered.
    enum Counter : size_t {
        kSPAMProcessed,
        kJunk,
        kJunkMarked,
        kJunkDeleted,
        kQuarantineReleased,
        kQuarantineDeleted,
        kHoneySubjectMatch,
        kHoneyImageMatch,
        kHoneyIPMatch,
        kHoneyContentMatch,
        kHoneyEmail,
        kHoneySubjectBees,
        kHoneyImageBees,
        kHoneyIPBees,
        kHoneyContentBees,
    };

    static constexpr int64_t kIPStatisticsLimit = 5242880;
    // Seconds a message waits at most for its links' lookups and downloads.
    static constexpr time_t kURLLookupPatience = 300;

    // userDB and webPages are borrowed (either may be null); the per-IP
    // statistics are opened on data/isis under the working folder, and the
    // word sets of the checks are filled. clock gives the idle passes' time;
    // the junk store keeps its header rows in headers (which outlives it).
    CSpamBlocker(CUserDatabase* userDB, CWebPageHost* webPages, const SpamBlockerMakers& makers = {},
                 ClockSource clock = SystemSeconds, CEmailHeaderStore& headers = CEmailHeaderStore::Global());
    ~CSpamBlocker() override;

    // The ready operation (LookupURLs).
    int ReadyForEmail(CEmail* email) override;
    // Whether email is ready for the check, never waiting: for inbound and
    // relayed mail whose envelope sender (else From address) is not an
    // allowed sender, the first call writes the meta values "URLHosts" (the
    // hosts of its links, while URL geolocation is on or the URL block list
    // exists) and "URLs" (the links SelectURLs keeps, while the downloader
    // exists), and starts the block-list lookups and resolutions of those
    // hosts and the downloads of those links; what is left pending goes to
    // "URLLookups" and "URLDownloads" with the time in "URLLookupStart", and
    // later calls ask again for what is pending, shrinking those lists. 0
    // while anything is pending; 1 when nothing is, kURLLookupPatience
    // seconds after "URLLookupStart", for other mail, without a message and
    // while the component is disabled.
    int LookupURLs(CEmail* email);
    // The per-message check (CheckEmail), then the alerts' periodic pass.
    std::unique_ptr<CEmail> ProcessEmail(CEmailStore* workStore, std::unique_ptr<CEmail> email) override;
    // Checks email (held in store) for spam and applies the verdict: the
    // message to pass on (marked, or with a reason header when allowed), or
    // null when it was filed in the quarantine or deleted. Messages the
    // entry decisions leave out pass unchanged.
    std::unique_ptr<CEmail> CheckEmail(CEmailStore* store, std::unique_ptr<CEmail> email);

    // Reads the settings and rebuilds the check lists, the expression
    // lists, the quarantine and the parts. 1.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    // The challenge sender (type 5) when there is one and, while the
    // honeypot is on, the honeypot addresses (type 6).
    void AddLocalAddresses(CLocalAddressTable* table) override;
    void RegisterCounters() override;
    // A locked log: the pattern matcher's thread writes to it too.
    CLog* CreateLog() override;
    // The hives' save with the clock's time; 1 when a save was due (the
    // pass was used), else 0.
    int IdleWork(int idlePasses) override;
    // The process's bytes and its parts'; report gets an "item" element
    // (name, bytes) for each part that exists.
    int64_t GetMemoryUsage(CStr& report) override;

    CAdminVerbSource* VerbSource() override { return this; }
    CMailStoreUser* MailStoreUser() override { return this; }
    CFileCacheUser* FileCacheUser() override { return this; }
    CStoreOwner* StoreOwner() override { return this; }
    CMultiplexerOwner* MultiplexerOwner() override { return this; }
    // The page downloader while there is one (its connections are served by
    // the main loop's network pass); none otherwise.
    std::vector<CMultiplexer*> Multiplexers() override;
    // JUNKCOUNT and HIVEMERGE.
    void AddVerbs(CAdminVerbs& verbs) override;
    // Keeps the Process and the Retrain store and the processor (borrowed).
    void ConnectStores(CMailStores& stores, CEmailProcessor* processor) override;
    // Keeps the updater; the update files are added to it by the next
    // configuration with updates on and an update host.
    void SetFileCacheUpdater(CHTTPFileCacheUpdater* updater) override;

    // The quarantine (the junk store and its operations).
    CSpamQuarantine& GetQuarantine() { return quarantine; }
    // The challenge (its sender address and its mails).
    CSpamChallenge& GetChallenge() { return challenge; }
    const CSpamChallenge& GetChallenge() const { return challenge; }
    // The alerts to users about their quarantine.
    CSpamAlerts& GetAlerts() { return alerts; }
    // The honeypot hives.
    CSpamHives& GetHives() { return hives; }
    // The count answer of the quarantine: kAdminInternal, without a reply,
    // when there is no quarantine; else <quarantine count="n"> with a "user"
    // element (count, or error "Not found") per name of the "user"
    // parameter, and kAdminSuccess.
    int32_t QuarantineCount(CHTTPRequest* request, CAdminReply* reply);

    // Copies email, when under 128 KB, into the Retrain store while the
    // pattern matcher's retraining thread collects clean mail; email stays
    // in its own file, marked modified.
    void CopyForRetraining(CEmail& email);
    // Puts the subject prefix of a marked message before email's subject:
    // the mark string with "<reason>" and "<weight>" filled in (a blank for
    // a null or empty text), the message marked modified; the subject stays
    // as it is when it starts with the prefix already.
    void MarkEmail(CEmail& email, const char* reason, const char* weight);
    // The backscatter test: with SpamNDREnable on and an NDR action, a
    // delivery report, delay notice, verification request or out-of-office
    // reply that answers mail this server never sent gets that action's
    // verdict in context (to an alias, a listed address, a bounced address
    // or an out-of-office sender no route joins, or more than 3
    // recipients). Anything else, and a database error, leaves it as it was.
    void CheckBackscatter(CEmail& email, CSpamContext& context);
    // CStoreOwner: the junk store, under the short name "spam". Emptying it
    // counts its messages as deleted; delete and send go to
    // QuarantineDelete and QuarantineRelease; undeleting takes the names off
    // EmailQuarDeleted again.
    int32_t GetExposedStoreCount() override { return quarantine.GetJunkStore() ? 1 : 0; }
    CEmailStore* GetExposedStore(int32_t index) override { return index == 0 ? quarantine.GetJunkStore() : nullptr; }
    void OnStoreEmptying(CEmailStore& store) override;
    bool DeleteFromStore(CEmailStore& store, const CSZList& ids) override;
    void OnStoreUndeleted(CEmailStore& store, const CSZList& ids) override;
    bool ReleaseFromStore(CEmailStore& store, const CSZList& ids, bool mark) override;
    // The hives' merge of the hive folder of the "hive" parameter.
    // kAdminSuccess.
    int32_t HiveMerge(CHTTPRequest* request, CAdminReply* reply);

    // Plain accessors for the per-message check.
    CSpamCheck* GetCheck(CheckList which) const { return checks[which].get(); }
    // The compiled expressions of an update file, null while there are none.
    CRuleExpr* GetUpdateExpressions(SpamUpdateFile which) const { return updateExpressions[which].get(); }
    CEmailStore* GetProcessStore() const { return processStore; }
    CEmailStore* GetRetrainStore() const { return retrainStore; }
    // The Email Processor the stores came from; null before they are connected.
    CEmailProcessor* GetProcessor() const { return processor; }
    CUserDatabase* GetUserDatabase() const { return userDB; }
    // Where the blocker's web pages go (borrowed; null without one).
    CWebPageHost* GetWebPages() const { return webPages; }
    const CSpamBlockerSettings& GetSettings() const { return settings; }
    const CWordSet& GetNameStopList() const { return nameStopList; }
    // The well-known domains whose hosts the link checks neither suspect nor
    // look up, and the top-level domains they make no word of (empty).
    const CDomainList& GetDomainList() const { return domainList; }
    const CSZList& GetURLDomainExceptions() const { return urlDomainExceptions; }
    // The English dictionary with the acronyms and brands mail often holds,
    // for the text checks.
    const CWordSet& GetDictionary() const { return dictionary; }
    CSpamContext& GetContext() { return context; }
    const CSpamHeaderWriter& GetHeaderWriter() const { return headerWriter; }
    // Adds amount to one of the component's counters.
    void Count(Counter which, int64_t amount = 1) const { counters.Add(which, amount); }
    // The processor's In store, where split copies of a message go; null
    // before the stores are connected.
    CEmailStore* GetInStore() const { return inStore; }
    // The IP location table for the country code of mail not received by
    // SMTP (borrowed; may be null).
    void SetIPLocator(CIPLocation* table) { ipLocator = table; }
    CIPLocation* GetIPLocator() const { return ipLocator; }
    // The always-allowed and the relay-allowed sender IPs as patterns,
    // null while their setting is empty.
    const CIPPatternList* GetAlwaysAllowedIPs() const { return alwaysAllowedIPs.get(); }
    const CIPPatternList* GetRelayAllowedIPs() const { return relayAllowedIPs.get(); }
    // The sender IPs whose country is not judged, null while none is set.
    const CIPPatternList* GetGeolocateWhiteIPs() const { return geolocateWhiteIPs.get(); }
    CIPStatistics& GetIPStatistics() { return ipStatistics; }
    // The spam log "SPAMList", for a line per spam verdict.
    CLog& GetSpamLog() { return spamLog; }
    // The DNS block lists of linked hosts, null while no zone is configured.
    CDNSBlockList* GetURLBlockList() const { return urlBlockList.get(); }
    // The n-gram matchers of senders and of boundaries, null while off.
    CNGramMatcher* GetSenderMatcher() const { return senderMatchers.get(); }
    CNGramMatcher* GetContentMatcher() const { return contentMatchers.get(); }
    // The pattern matcher, null while off.
    CSpamPatternMatcher* GetPatternMatcher() const { return patternMatcher.get(); }
    // The page downloader, null while URL downloads are off.
    CSpamURLDownloader* GetURLDownloader() const;
    // The pattern matcher's retraining and update thread, null while off.
    CEmailPatternMatchRetrainUpdateThread* GetRetrainThread() const { return retrainThread.get(); }
    // Whether the pattern matchers are built (taken under the component lock).
    bool MatchersBuilt();
    // Whether an update file is being kept fresh by the updater.
    bool FetchesUpdates() const { return updateFiles[0] != nullptr; }

private:
    void BuildCheckLists(const CConfig& config, CXMLElement* root);
    void ConfigureUpdateFiles();
    void ReadUpdateLists();
    // The zones of linked hosts into the URL block list, made or emptied;
    // without zones it is deleted.
    void ConfigureURLBlockList();
    void ConfigureParts();
    // With a user database and an administration password, the web user
    // "Administrator" (the first administrator address, the others as its
    // aliases, that password) when the database has none.
    void AddAdministratorUser();
    void LogSettings();
    // LookupURLs after the first call: asks again for the lookups and the
    // downloads still pending, as hostText ("URLHosts") and linkText
    // ("URLs") call for.
    int LookupURLsAgain(CEmail& email, const std::string& hostText, const std::string& linkText);
    // The part of maker kept in part while on, deleted when off; a part that
    // refuses the settings is deleted too.
    template <typename Part>
    void KeepPart(std::unique_ptr<Part>& part, std::unique_ptr<Part> (*maker)(CSpamBlocker&), bool on);

    CUserDatabase* userDB;
    CWebPageHost* webPages;
    const SpamBlockerMakers makers;
    const ClockSource clock;
    CSpamBlockerSettings settings;
    CSpamContext context;
    CSpamHeaderWriter headerWriter{settings};
    CProperNameSet nameStopList;
    CDomainList domainList;
    CSZList urlDomainExceptions;
    CEnglishDictionary dictionary;
    CIPStatistics ipStatistics;
    CLog spamLog;
    CNamedCounters counters;
    std::unique_ptr<CSpamCheck> checks[kCheckListCount];
    std::unique_ptr<CRuleExpr> updateExpressions[kUpdateFileCount];
    CHTTPCachedFile* updateFiles[kUpdateFileCount] = {};  // owned by the updater
    CHTTPFileCacheUpdater* updater = nullptr;
    std::unique_ptr<CDNSBlockList> urlBlockList;
    CSpamQuarantine quarantine;
    CSpamHives hives;
    CSpamChallenge challenge;
    CSpamAlerts alerts;
    std::unique_ptr<CSpamBlockerPart> urlDownloader;
    std::unique_ptr<CNGramMatcher> senderMatchers;
    std::unique_ptr<CNGramMatcher> contentMatchers;
    std::unique_ptr<CSpamPatternMatcher> patternMatcher;
    std::unique_ptr<CEmailPatternMatchRetrainUpdateThread> retrainThread;
    std::unique_ptr<CSpamBlockerPart> pages;
    bool matchersBuilt = false;  // guarded by the component lock
    CEmailStore* processStore = nullptr;
    CEmailStore* inStore = nullptr;
    CIPLocation* ipLocator = nullptr;
    std::unique_ptr<CIPPatternList> alwaysAllowedIPs;
    std::unique_ptr<CIPPatternList> relayAllowedIPs;
    std::unique_ptr<CIPPatternList> geolocateWhiteIPs;
    CEmailStore* retrainStore = nullptr;
    CEmailProcessor* processor = nullptr;
};
