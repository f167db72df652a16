// The Attachments process: copies each attachment of the messages that match
// its storage criteria once into the single-instance store, hands an index
// record per stored attachment to the archive store's "xml" index, and, when
// detaching is on and the message matches the detach criteria, replaces
// attachments by links to the web interface (links in the text bodies with
// a summary attachment, or one Internet-shortcut part per attachment). It
// never consumes a message.
//
// Its administration verbs list (through the archive store's index), fetch,
// delete and count stored attachments; its download page shows one stored
// entry. Runs on the main loop thread; the store takes its own lock. The
// hourly expiry pass over the store runs on a thread of its own.
#pragma once

#include "host/admin_verbs.h"
#include "mailcore/app/multiplexer_owner.h"
#include "mailcore/archiveclient/ostrel_client.h"
#include "mailcore/attachments/attach_criteria.h"
#include "mailcore/attachments/attach_expiry.h"
#include "mailcore/attachments/attach_links.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CAttachDownloadPage;
class CWebPageHost;
class CBinStore;
class CEmail;
class CMimeMessage;
class CSZList;
class CStatistic;

enum AttachAction : int32_t {
    kAttachStoreOnly = 0,
    kAttachStoreAndDetach = 1,
};

enum AttachLinkType : int32_t {
    kAttachLinksTextSummary = 0,
    kAttachLinksHTMLSummary = 1,
    kAttachLinksShortcut = 2,
};

class CAttachments : public COstrelClient, public CMultiplexerOwner, public CAdminVerbSource {
public:
    static constexpr const char* kTempFolder = "temp/attachments/";
    static constexpr const char* kIndexFolder = "temp/attachxml/";

    // Settings; the values before the first configuration.
    CStr storePath{"data/attachments"};
    int32_t action = kAttachStoreOnly;
    int32_t linkType = kAttachLinksTextSummary;
    int32_t linkPosition = kAttachLinksAtStart;
    CStr linkText{"\r\n\r\nLink to <filename>:\r\n<link>\r\n"};
    CStr linkHTML{"\r\n<br><br>Link to <a target=\"wndAttach\" title=\"<filename>\" href=\"<link>\"><filename></a><br>\r\n"};
    int downloadPageLinks = 0;           // "download" links instead of "binfile"
    int64_t storeMinSize = 16 * 1024;    // bytes
    int64_t detachMinSize = 32 * 1024;   // bytes
    int64_t detachMinTotalSize = 128;    // KB
    int storeCompress = 1;
    CAttachCriteria storeCriteria;
    CAttachCriteria detachCriteria;
    std::unique_ptr<CSZList> storeTypes, storeExcludeTypes, detachTypes, detachExcludeTypes;
    std::unique_ptr<CWildList> storeNames, storeNamesExcluded, detachNames, detachNamesExcluded;
    // Expiry of stored instances and the store's alert levels.
    int32_t expireAction = kAttachExpireNone;
    int64_t expirySeconds = 120960000;
    CStr expireFormat;                   // read for the administration tool only
    CStr expireTo{"temp/expired"};
    CStr expireAddress;                  // read for the administration tool only
    int64_t alertSizeGB = 200;           // 0: no alert
    int64_t alertCount = 100000000;      // 0: no alert
    static constexpr int64_t kExpiryInterval = 3600;  // seconds between expiry passes

    CAttachments();
    ~CAttachments() override;

    // The web interface the links lead to: its server URL ("" when it has
    // none configured); without a call, or after SetWebInterface(nullptr),
    // there is no web interface and detaching stays off.
    void SetWebInterface(const char* serverURL);
    // Where the download page is mounted (not owned; null: the process
    // keeps the page itself). Given, its public URL is the web interface's
    // at each configuration (SetWebInterface).
    void SetWebPages(CWebPageHost* host) { webPages = host; }

    // The base's configuration, then the store (opened at the first
    // configuration) and the settings above. Always the base's result.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    // The nine counters of the process.
    void RegisterCounters() override;
    // Stores and detaches the message's attachments as configured.
    void ProcessInPlace(CEmailStore* workStore, CEmail& email) override;
    bool MayTakeMessage() const override { return false; }
    // GETATTACHSTORESTATISTICS, ATTACHQUERYLIST, ATTACHGETFILE, ATTACHEMPTY
    // (kAdminInternal when the store could not be listed or emptied),
    // ATTACHDELETE, ATTACHSEND.
    CAdminVerbSource* VerbSource() override { return this; }
    void AddVerbs(CAdminVerbs& verbs) override;
    // The component's log as a locked log.
    CLog* CreateLog() override;
    int64_t GetMemoryUsage(CStr& report) override;
    // The job client that carries the index records to the archive store.
    CMultiplexerOwner* MultiplexerOwner() override { return this; }
    std::vector<CMultiplexer*> Multiplexers() override;

    // Hands the index record of every live instance of the store to the
    // "xml" index again, one file per content in the index folder; the
    // number of records queued. files (when given) receives the files.
    int32_t Reindex(std::vector<std::string>* files = nullptr);
    // The base's work, then, at most every kExpiryInterval seconds, starts
    // the expiry pass on its own thread (unless the last one still runs);
    // returns without waiting for it.
    int IdleWork(int idlePasses) override;
    // Removes, as expireAction says, every live instance added more than
    // expirySeconds before now: Delete takes the instance out for good (the
    // content goes with its last live instance); Move does the same but first
    // moves the content file into expireTo when its last live instance
    // expires. Counts them in "AttachExpired", then logs a critical warning
    // when the store reaches alertCount live files or alertSizeGB. Runs on
    // the calling thread, after a pass on the expiry thread has ended. The
    // number of instances expired.
    int32_t Expire(int64_t now);
    // True while an expiry pass that IdleWork started runs.
    bool ExpiryRunning() const { return expiry && expiry->Running(); }
    // Stops a running expiry pass and waits for it, then the base's Stop.
    void Stop() override;

    // The store (null before the first configuration) and the download page
    // (null until detaching was first enabled).
    CBinStore* Store() const { return store.get(); }
    CAttachDownloadPage* DownloadPage() const { return downloadPage; }

private:
    struct Walk;
    // Stores one attachment and, when it qualifies, detaches it.
    void HandleAttachment(CEmail& email, CMimeMessage& part, Walk& walk);
    void Detach(CEmail& email, CMimeMessage& part, const std::string& id, uint64_t storedSize, Walk& walk);
    // Makes the download page: mounted in webPages, else kept here.
    void MountDownloadPage();
    // Writes the message's index records into the index folder and queues
    // the file.
    void QueueIndexText(CEmail& email, const std::string& text);
    std::string FolderPath(const char* relative) const;
    // The expiry settings as they are now, for one pass.
    AttachExpirySettings ExpirySettings() const;
    void ReadSettings(CConfig* config, CXMLElement* root);
    int32_t StoreStatistics(CHTTPRequest* request, CAdminReply* reply);
    int32_t AttachQueryList(CHTTPRequest* request, CAdminReply* reply);
    int32_t AttachGetFile(CHTTPRequest* request, CAdminReply* reply);
    int32_t AttachEmpty(CHTTPRequest* request, CAdminReply* reply);
    int32_t AttachDelete(CHTTPRequest* request, CAdminReply* reply);
    int32_t AttachSend(CHTTPRequest* request, CAdminReply* reply);

    std::unique_ptr<CBinStore> store;
    // Passes over store: made with it, and gone before it.
    std::unique_ptr<CAttachExpiry> expiry;
    CWebPageHost* webPages = nullptr;
    CAttachDownloadPage* downloadPage = nullptr;  // webPages's, else unhostedPage
    std::unique_ptr<CAttachDownloadPage> unhostedPage;
    bool hasWebInterface = false;
    CStr webServerURL;
    CStatistic* processed = nullptr;  // counters: not owned
    CStatistic* stored = nullptr;
    CStatistic* storedKB = nullptr;
    CStatistic* savedKB = nullptr;
    CStatistic* detached = nullptr;
    CStatistic* detachedKB = nullptr;
    CStatistic* expired = nullptr;
    int64_t nextExpiry = 0;
};
