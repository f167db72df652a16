// The Archiver: the e-mail process that copies passing SMTP mail (and the
// messages that Exchange journal reports carry) into the archive, and the
// archive store's client that hands the archive's files to the store's
// index. It owns the archive's two working stores under "archive/" of the
// working folder: Input (messages waiting to be handed over) and Queue
// (files posted to the store's index and not yet taken by it), the
// restriction rules that decide what is archived, the import sources that
// configuration selects, and the archive page of the web interface.
//
// Threads: configuration, SMTP archiving and the posts to the store run on
// the main loop thread; import sources run on threads of their own and use
// the restriction tests (restriction lock), readiness and the hand-over
// (archiver lock). No path takes one lock while holding the other, except
// configuration, which takes the archiver lock first. The main loop never
// waits for an import thread's pause: the pause of archiver:nice is taken
// between messages with no lock held, and a hand-over made on an import
// thread leaves its post (and a status request) to the main loop's next
// pass.
#pragma once

#include "archive/archiver_handover.h"
#include "archive/archiver_smtp.h"
#include "archive/archive_restrictions.h"
#include "archive/archive_source_factory.h"
#include "archive/archive_store_access.h"
#include "host/admin_verbs.h"
#include "mailcore/pipeline/mail_store_user.h"
#include "users/directory/ldap_directory.h"
#include "mailcore/app/multiplexer_owner.h"
#include "mailcore/archiveclient/ostrel_client.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CArchiveImportSource;
class CArchiverCommands;
class CThread;
class CWebPage;
class CWebPageHost;

class CArchiver : public COstrelClient, public CMultiplexerOwner, public CAdminVerbSource, public CMailStoreUser {
public:
    // Readiness: fewer files than this in Queue, an index queue below
    // kReadyIndexQueue, and a disk-space figure outside 0..kLowDiskSpace.
    static constexpr int32_t kReadyQueueFiles = 512;
    static constexpr int32_t kReadyIndexQueue = 2048;
    static constexpr double kLowDiskSpace = 51200;
    // Seconds between two status requests while the store is not ready or
    // refuses files.
    static constexpr time_t kStatusInterval = 600;

    // Settings; the values before the first configuration.
    int resendExternal = 0;
    CStr resendSubject{"[Archived] "};
    int webUIEnable = 0;
    // Seconds the archive page trusts a web session's checked right to the
    // archive before it reads the user record again; 0: at every request.
    int32_t webUIRightCheck = 5;
    CStr exportFolder{"./export/"};  // EXPORT writes beneath it only
    LdapSecurity directorySecurity;   // how EXCHANGEJOURNALENABLE reaches the directory

    // sourceFactory makes the import sources and the archive page.
    explicit CArchiver(CArchiveSourceFactory sourceFactory = CArchiveSourceFactory());
    ~CArchiver() override;

    // How long a held message, or a copy left in Input, waits for its next
    // try while Input or Queue refuses files
    // (CArchiveFolderRefusal::kRetryPeriod unless set).
    void SetRefusalRetryPeriod(std::chrono::milliseconds period);

    // The archive-store client's configuration, then (when it succeeded)
    // the stores, the Queue's files posted again, the restrictions, the
    // SMTP and journal settings and the import sources; always the resend
    // and web settings and the archive page. The client's result.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    // After an unclean end, before anything writes: deletes the temporary
    // files of the copies into Input and Queue that the end cut off.
    void CrashRecovery() override;
    // Asks the import source to set up its mailbox list.
    void Start() override;
    // Stops the import sources (waiting for them), then the base's Stop.
    void Stop() override;
    // Asks both import threads to stop; does not wait.
    void StopImports();
    // The component's log as a locked log (import threads write to it).
    CLog* CreateLog() override;
    // The base's work, then the posts and status request that import
    // threads left to the main loop, the SMTP copies held for a post,
    // while the store refuses files for want of disk space a status
    // request every kStatusInterval, and while Queue refuses files the next
    // try of the copies waiting in Input when it is due. 0.
    int IdleWork(int idlePasses) override;
    int64_t GetMemoryUsage(CStr& report) override;
    // The job client that carries the posts and status requests.
    CMultiplexerOwner* MultiplexerOwner() override { return this; }
    std::vector<CMultiplexer*> Multiplexers() override;
    // The base's reading of a store answer, under the archiver lock.
    bool ReadAnswer(int status, std::string_view body) override;
    // The store has room again: the Queue's files are posted.
    void OnStoreTakesAgain() override;
    // Logged; a Queue file too large for the store is moved to the error
    // folder, counted for the status and reported to the administrators
    // by an alert.
    void OnFileRefused(const std::string& path, ArchiveRefusal reason, int64_t limit) override;
    // While Input or Queue refuses files, while the store refuses new
    // files for want of disk space, and while files it refused as too
    // large wait in the error folder.
    std::vector<std::string> StatusWarnings() override;

    // Archives the message (or the message a journal report from a journal
    // source carries) when SMTP archiving takes its direction and the
    // restrictions pass: a copy goes into Input and from there, by name,
    // into Queue; what else waits in Input is handed over. When this is the
    // processor's last process, the copy joins its release batch and comes
    // into Input when the batch is flushed. The copies are posted together:
    // when CArchiverHandOver::kHandOverLimit wait, when no more mail waits
    // in the processor (the owner), when the first waited
    // CArchiverHandOver::kPostHold (copies waiting for the batch are waited
    // for), and at the main loop's idle work. Null when the intake's
    // blackholeSmtp is 1 and the copy was stored (the message is deleted
    // from workStore); otherwise the message itself, to go on. A message whose copy could not be stored is held
    // back (CEmailProcessOwner::HoldBack): it goes on only once its copy is
    // stored, never before.
    std::unique_ptr<CEmail> ProcessEmail(CEmailStore* workStore, std::unique_ptr<CEmail> email) override;
    // 0 for a message this process held back while Input refuses copies
    // and the next try is not yet due (one held message a retry period
    // goes ahead to try); 1 for every other message.
    int ReadyForEmail(CEmail* email) override;
    // The reason to refuse a message of this envelope before its data: the
    // refusal of Input while SMTP archiving is on and takes the envelope's
    // direction (its sender against each recipient); empty otherwise.
    std::string RefusesIntake(CEmail& envelope) override;
    // While SMTP archiving is on and the store has said its file limit: that
    // limit less the queued copy's framing (its header and room for its
    // envelope), so that SMTP refuses a message the store would; else 0.
    int64_t LargestMessageKept() override;

    // The restriction test of a whole message, in order size (raw bytes /
    // 1024), sender (envelope sender unwrapped, else From:), recipients
    // (envelope recipients, else To: then Cc:; one passing recipient is
    // enough; none at all passes), subject (decoded). 1 archive, 0 skip.
    int CheckMessage(CEmail& email);
    // The mailbox and folder tests alone, for import sources. 1 pass.
    int CheckMailbox(const char* mailbox);
    int CheckFolder(const char* folder);
    // The rules a mailbox export is restricted by, read under the
    // restriction lock.
    ArchiveExportRules ExportRules();
    // 1 when the store can take more now: the last status said ready and
    // not refusing for want of disk space, Queue holds fewer than
    // kReadyQueueFiles files (recounted), the index queue is below
    // kReadyIndexQueue and the disk space is outside 0..kLowDiskSpace.
    // Otherwise 0, and a status request is sent when the
    // last status is more than kStatusInterval seconds old (on another
    // thread than the main loop's, at the main loop's next pass).
    int IsArchiveStoreReady();
    // The store's maxfile from its last answer (0 unknown), under the
    // archiver lock.
    int64_t StoreFileLimit();
    // Writes the restrictions into a file of path (section "Archiver") and
    // saves it.
    void WriteRestrictionsFile(const char* path);

    // Posts every file of the Queue folder again
    // (CArchiverHandOver::RequeueAll).
    using COstrelClient::RequeueForIndex;
    void RequeueForIndex();
    // The hand-over of Input and Queue to the store's index, and the SMTP
    // intake.
    CArchiverHandOver& HandOver() { return handOver; }
    CArchiverSmtp& Smtp() { return smtp; }

    // The archive's administration verbs (archiver_commands.h).
    CAdminVerbSource* VerbSource() override { return this; }
    void AddVerbs(CAdminVerbs& verbs) override;
    // The processor's work store and user database, where resent and
    // forwarded messages are made.
    CMailStoreUser* MailStoreUser() override { return this; }
    void ConnectStores(CMailStores& stores, CEmailProcessor* processor) override;
    // The verbs' owner (made at first use).
    CArchiverCommands& Commands();
    // Where the store answers queries and fetches now, for a worker.
    CArchiveStoreAccess StoreAccess() const;
    // A query (CArchiveStoreAccess::Query) and a fetch
    // (FetchArchivedMessage: 1 when the whole message was written, else 0)
    // on the store as configured now; both block.
    int Query(CArchiveQuery& query) const;
    int FetchMessage(const char* ref, CStream* stream, int header) const;

    // Where the archive page goes once the web interface exists (null: none).
    void SetWebPages(CWebPageHost* host) { webPages = host; }

    // What the stores and sources are now; for the owner's checks.
    CArchiveImportSource* ImportSource() const { return importSource.get(); }
    CArchiveImportSource* PstImport() const { return pstImport.get(); }
    CWebPage* ArchivePage() const { return archivePage; }
    std::string ArchiveFolder() const;

private:
    // Steps of Configure.
    void ConfigurePstScan(CConfig& config, CXMLElement* root, std::unique_lock<std::recursive_mutex>& archiverHeld,
                          std::unique_lock<std::recursive_mutex>& restrictionHeld);
    void ConfigureImportSource(CConfig& config, CXMLElement* root, std::unique_lock<std::recursive_mutex>& archiverHeld,
                               std::unique_lock<std::recursive_mutex>& restrictionHeld);
    void ReadResendAndWeb(CConfig* config, CXMLElement* root);
    // Deletes a source with both locks released (restriction lock first).
    void DeleteSource(std::unique_ptr<CArchiveImportSource>& source, std::unique_lock<std::recursive_mutex>& archiverHeld,
                      std::unique_lock<std::recursive_mutex>& restrictionHeld);

    // On the main loop: the posts and status request left by import threads.
    void RunLeftWork();
    void SendStatusRequest();
    // Sends a status request when the store refuses files for want of disk
    // space and the last status is more than kStatusInterval seconds old.
    void AskStatusWhileRefused();
    bool OnMainLoop() const { return std::this_thread::get_id() == mainLoop; }
    std::string PathIn(const char* relative) const;

    CArchiveSourceFactory factory;
    CArchiveRestrictions restrictions;
    std::unique_ptr<CArchiveImportSource> importSource;
    std::unique_ptr<CArchiveImportSource> pstImport;
    CWebPageHost* webPages = nullptr;  // not owned
    CWebPage* archivePage = nullptr;   // owned by webPages
    std::unique_ptr<CArchiverCommands> commands;  // made with the first AddVerbs
    std::recursive_mutex archiverLock;     // Input, Queue, hand-over, store status, left work
    std::recursive_mutex restrictionLock;  // restrictions
    bool statusWanted = false;             // a status request left to the main loop
    std::thread::id mainLoop;              // the thread that configured
    CEmailStore* alertStore = nullptr;     // the processor's work store, for alerts; not owned
    CArchiverHandOver handOver{*this};
    CArchiverSmtp smtp{*this};

    // The hand-over and the SMTP intake work under the archiver's lock and
    // in its name.
    friend class CArchiverHandOver;
    friend class CArchiverSmtp;
};
