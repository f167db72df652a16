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

#include "archive/archive_folder_refusal.h"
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
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CArchiveImportSource;
class CArchiverCommands;
class CIPPatternList;
class CThread;
class CWebPage;
class CWebPageHost;

class CArchiver : public COstrelClient, public CMultiplexerOwner, public CAdminVerbSource, public CMailStoreUser {
public:
    // At most so many messages move from Input to Queue per hand-over, and
    // so many paths go into one post of the Queue's files.
    static constexpr int32_t kHandOverLimit = 512;
    // Readiness: fewer files than this in Queue, an index queue below
    // kReadyIndexQueue, and a disk-space figure outside 0..kLowDiskSpace.
    static constexpr int32_t kReadyQueueFiles = 512;
    static constexpr int32_t kReadyIndexQueue = 2048;
    static constexpr double kLowDiskSpace = 51200;
    // Seconds between two status requests while the store is not ready or
    // refuses files.
    static constexpr time_t kStatusInterval = 600;
    // The longest an SMTP copy handed over to Queue waits for its post while
    // more mail waits in the processor.
    static constexpr std::chrono::milliseconds kPostHold{1000};

    // Settings; the values before the first configuration.
    int enableSmtp = 0;
    int enableSmtpInbound = 0;
    int enableSmtpOutbound = 0;
    int enableSmtpInternal = 0;
    int32_t blackholeSmtp = 0;  // only 1 takes archived messages out of the mail flow
    int resendExternal = 0;
    CStr resendSubject{"[Archived] "};
    int webUIEnable = 0;
    // Seconds the archive page trusts a web session's checked right to the
    // archive before it reads the user record again; 0: at every request.
    int32_t webUIRightCheck = 5;
    CStr exportFolder{"./export/"};  // EXPORT writes beneath it only
    LdapSecurity directorySecurity;   // how EXCHANGEJOURNALENABLE reaches the directory
    int32_t messagePause = 0;  // ms between two messages of an import thread's hand-over
    time_t firstSmtpArchive = 0;  // when archive/smtpproxy.stat was written; 0: not yet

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
    // when kHandOverLimit wait, when no more mail waits in the processor
    // (the owner), when the first waited kPostHold (copies waiting for the
    // batch are waited for), and at the main loop's idle work. Null when blackholeSmtp is 1 and the copy was
    // stored (the message is deleted from workStore); otherwise the message
    // itself, to go on. A message whose copy could not be stored is held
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

    // Moves up to kHandOverLimit messages from Input to Queue and posts
    // their paths; an import thread passes itself, so that its stop request
    // ends the hand-over and it pauses messagePause between messages. The
    // post's result (1 when a request was queued or, on an import thread,
    // left to the main loop).
    int QueueInputForIndex(CThread* thread);
    // Posts every file of the Queue folder again, kHandOverLimit per post
    // (the copies waiting for their post among them).
    using COstrelClient::RequeueForIndex;
    void RequeueForIndex();
    // Places the message file at path into Input under its own name:
    // copied (through a temporary file that is synced and renamed into
    // place) or moved. 1 done, 0 failed.
    int AddFileToInput(const char* path, bool copy);
    // Moves the file to "archive/error/<name>" (the folder made 0700 when
    // missing); the Queue's count falls when it moved. Nothing for an
    // empty path.
    void MoveToErrorFolder(const char* path);
    // "V1.0" into archive/smtpproxy.stat the first time (firstSmtpArchive
    // 0); reading the file's time into firstSmtpArchive; moving it to a
    // folder.
    void MarkFirstSmtpArchive();
    void ReadSmtpProxyStat();
    void MoveSmtpProxyStat(const char* folder);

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
    CEmailStore& Input() { return *input; }
    CEmailStore& Queue() { return *queue; }
    CArchiveImportSource* ImportSource() const { return importSource.get(); }
    CArchiveImportSource* PstImport() const { return pstImport.get(); }
    CWebPage* ArchivePage() const { return archivePage; }
    std::string ArchiveFolder() const;

private:
    struct JournalSources;
    // Steps of Configure.
    void OpenStores();
    void ReadSmtpSettings(CConfig& config, CXMLElement* root);
    void ConfigurePstScan(CConfig& config, CXMLElement* root, std::unique_lock<std::recursive_mutex>& archiverHeld,
                          std::unique_lock<std::recursive_mutex>& restrictionHeld);
    void ConfigureImportSource(CConfig& config, CXMLElement* root, std::unique_lock<std::recursive_mutex>& archiverHeld,
                               std::unique_lock<std::recursive_mutex>& restrictionHeld);
    void ReadResendAndWeb(CConfig* config, CXMLElement* root);
    // Deletes a source with both locks released (restriction lock first).
    void DeleteSource(std::unique_ptr<CArchiveImportSource>& source, std::unique_lock<std::recursive_mutex>& archiverHeld,
                      std::unique_lock<std::recursive_mutex>& restrictionHeld);

    // Whether a journal report may be unwrapped: its client address is on
    // archiver:journalsources. A login is no source: any user could
    // otherwise have a forged report archived with the envelope it claims.
    bool FromJournalSource(CEmail& email);
    // Whether SMTP archiving takes mail of one of the direction bits.
    bool ArchivesDirection(int32_t direction) const;
    // The SMTP archiving of ProcessEmail, without the posts.
    std::unique_ptr<CEmail> ArchiveSmtp(CEmailStore* workStore, std::unique_ptr<CEmail> email);
    // A copy in Input waiting for its hand-over: its path and the id it
    // takes in Queue.
    struct WaitingCopy {
        std::string path;
        std::string id;
    };
    // Copies the message into Input (its own path kept) and hands the copy
    // over to Queue: with the processor's release batch (unless the message
    // is leaving the work store now) once the batch is flushed, else at
    // once. kStorageOk, or the store's failure (Input's refusal noted).
    int CopyToInput(CEmail& email, bool leaving);
    // Hands over the copies that waited for the flush numbered flush (just
    // ended), and posts them when ProcessEmail's rule says so.
    void HandOverCommitted(uint64_t flush);
    // Renames the copy at inputPath to the Queue file of id, without loading
    // it again: the Queue path, "" when the rename failed (the copy stays
    // in Input).
    std::string HandOverCopy(const std::string& inputPath, const char* id);
    // Renames the copies from Input to Queue, holding them for a post, and
    // hands over what else waits in Input.
    void HandOver(const std::vector<WaitingCopy>& copies);
    // Whether Input holds files (counted again after a change).
    bool InputWaiting();
    // Notes the outcome of a move from Input into Queue: on failure Queue's
    // refusal, and the message named in the log once a refusal; the end of
    // a refusal is logged. Under the archiver lock.
    void NoteQueueMove(const std::string& name, int result, int errorNumber);
    // Keeps a Queue path for a later post (main loop).
    void HoldForPost(std::string path);
    // Posts the kept paths when all is set or ProcessEmail's rule says so.
    void PostHeld(bool all);
    // The decimal OR of the archive bits of the counting definitions.
    std::string ArchiveBits() const;
    // Posts paths (main loop), or keeps them for the main loop.
    int Post(std::vector<std::string> paths);
    // On the main loop: the posts and status request left by import threads.
    void RunLeftWork();
    void SendStatusRequest();
    // Sends a status request when the store refuses files for want of disk
    // space and the last status is more than kStatusInterval seconds old.
    void AskStatusWhileRefused();
    bool OnMainLoop() const { return std::this_thread::get_id() == mainLoop; }
    std::string PathIn(const char* relative) const;

    CArchiveSourceFactory factory;
    std::unique_ptr<CEmailStore> input;
    std::unique_ptr<CEmailStore> queue;
    CArchiveRestrictions restrictions;
    std::unique_ptr<CIPPatternList> journalSources;
    std::unique_ptr<CArchiveImportSource> importSource;
    std::unique_ptr<CArchiveImportSource> pstImport;
    CWebPageHost* webPages = nullptr;  // not owned
    CWebPage* archivePage = nullptr;   // owned by webPages
    std::unique_ptr<CArchiverCommands> commands;  // made with the first AddVerbs
    // Archive definitions: an id, a name, two flags and a mask; none is
    // ever added, so the archive bits are 0.
    struct ArchiveDefinition {
        int32_t id = 0;
        std::string name;
        int active = 0;
        int enabled = 0;
        uint32_t bits = 0;
    };
    std::vector<ArchiveDefinition> archiveDefinitions;
    std::recursive_mutex archiverLock;     // Input, Queue, hand-over, store status, left work
    std::recursive_mutex restrictionLock;  // restrictions
    std::vector<std::string> leftPosts;    // paths an import thread handed over
    std::vector<std::string> heldPosts;    // SMTP copies in Queue awaiting their post
    // SMTP copies awaiting their flush of the processor's batch, by the
    // number of that flush (a flush may be under way while the next fills).
    std::map<uint64_t, std::vector<WaitingCopy>> committing;
    CArchiveFolderRefusal inputRefusal;    // Input's refusal of SMTP copies
    CArchiveFolderRefusal queueRefusal;    // Queue's refusal of the copies in Input
    std::chrono::steady_clock::time_point heldSince;  // when the first of them came
    bool statusWanted = false;             // a status request left to the main loop
    std::thread::id mainLoop;              // the thread that configured
    CEmailStore* alertStore = nullptr;     // the processor's work store, for alerts; not owned
};
