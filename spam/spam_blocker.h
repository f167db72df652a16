// The SPAM Blocker component: the e-mail process that checks every message
// for spam, with the check lists, the per-IP statistics, the quarantine (the
// junk store), the downloadable expression lists and the parts its
// configuration creates; it answers the JUNKCOUNT and HIVEMERGE
// administration verbs, files, forwards, releases and deletes quarantined
// messages (also for the store command on the store "spam") and saves its
// honeypot hive in idle passes.
#pragma once

#include "foundation/time/clock_source.h"
#include "host/admin_verbs.h"
#include "mailcore/app/multiplexer_owner.h"
#include "mailcore/pipeline/email_process.h"
#include "mailcore/pipeline/mail_store_user.h"
#include "mailcore/stores/store_owner.h"
#include "net/file_cache_user.h"
#include "spam/network/ip_statistics.h"
#include "spam/spam_alerts.h"
#include "spam/settings/spam_blocker_settings.h"
#include "spam/spam_challenge.h"
#include "spam/spam_check_lists.h"
#include "spam/spam_check_parts.h"
#include "spam/spam_context.h"
#include "spam/spam_counters.h"
#include "spam/spam_feature_parts.h"
#include "spam/spam_header_writer.h"
#include "spam/learning/spam_hives.h"
#include "spam/spam_quarantine.h"
#include "spam/spam_sender_ips.h"
#include "spam/spam_word_lists.h"
#include "storage/email_header_store.h"

#include <ctime>
#include <memory>
#include <string>
#include <vector>

class CHTTPFileCacheUpdater;
class CHTTPRequest;
class CIPLocation;
class CAdminReply;
class CEmail;
class CSZList;
class CUserDatabase;
class CWebPageHost;

class CSpamBlocker : public CEmailProcess,
                     public CAdminVerbSource,
                     public CMailStoreUser,
                     public CFileCacheUser,
                     public CStoreOwner,
                     public CMultiplexerOwner {
public:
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

    // What the check's stages work with.
    const SpamCheckParts& GetCheckParts() const { return parts; }
    CUserDatabase* GetUserDatabase() const { return userDB; }
    // Where the blocker's web pages go (borrowed; null without one).
    CWebPageHost* GetWebPages() const { return webPages; }
    const CSpamBlockerSettings& GetSettings() const { return settings; }
    // The IP location table for the country code of mail not received by
    // SMTP (borrowed; may be null).
    void SetIPLocator(CIPLocation* table) { parts.ipLocator = table; }

private:
    // With a user database and an administration password, the web user
    // "Administrator" (the first administrator address, the others as its
    // aliases, that password) when the database has none.
    void AddAdministratorUser();
    void LogSettings();
    // LookupURLs after the first call: asks again for the lookups and the
    // downloads still pending, as hostText ("URLHosts") and linkText
    // ("URLs") call for.
    int LookupURLsAgain(CEmail& email, const std::string& hostText, const std::string& linkText);

    CUserDatabase* userDB;
    CWebPageHost* webPages;
    const SpamBlockerMakers makers;
    const ClockSource clock;
    CSpamBlockerSettings settings;
    CSpamContext context;
    CSpamHeaderWriter headerWriter{settings};
    CSpamWordLists words;
    CIPStatistics ipStatistics;
    CLog spamLog;
    CSpamCounters counters;
    CSpamCheckLists lists;
    CSpamSenderIPs senderIPs;
    CSpamQuarantine quarantine;
    CSpamHives hives;
    CSpamChallenge challenge;
    CSpamAlerts alerts;
    CSpamFeatureParts features;
    SpamCheckParts parts;
};
