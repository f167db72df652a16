// One message store: a folder of message files (a CDocumentFileStore) and,
// when it mirrors its headers, a row per message in the header database,
// kept current by the store's "EmailStore" thread and used for listings,
// counts and retention. Deleted messages of a mirrored store keep their
// files until a retention pass removes file and row together.
//
// Two threads use a mirrored store: the main loop (adds, moves, deletes,
// listings) and the store's own thread (mirror and retention). The store's
// lock is taken before the header database's lock, never after it.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/time/clock_source.h"
#include "message/store_email.h"
#include "platform/critical_section.h"
#include "storage/document_file_store.h"
#include "storage/email_header_store.h"
#include "storage/email_store_mirror.h"
#include "storage/email_store_retention.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CConfig;
class CLog;
class CSZList;
class CSZListBase;
class CXMLElement;

// Results of the e-mail store beside the file store's own.
enum : int32_t {
    kEmailStoreOk = 0,
    kEmailStoreFailed = -1,       // a listing or lookup failed or found nothing
    kEmailStoreNoList = -2,       // QueryHeadersByIds without a list or without mirror
    kEmailStoreNothingNew = -8,   // StatusXML: nothing changed since the caller's time
    kEmailStoreNoMessage = -9,    // Export: no message of that name
    kEmailStoreTooLarge = -10,    // Export: the message file is too large
    kEmailStoreNoMirror = -12,    // a header query on a store that does not mirror
};

// What StatusXML lists.
struct EmailStoreListing {
    // 0x10: this store only (else every mirrored store); the low four bits:
    // the row state; 0x200: normalised subjects for spam stores.
    int32_t flags = 0;
    CStr* out = nullptr;                      // receives the listing
    const CSZListBase* recipients = nullptr;  // envelope recipients or patterns
    int64_t changedSince = -1;                // -1: always list
    int32_t first = -1;
    int32_t span = -1;
    const char* filterText = nullptr;
    int32_t filterFlags = 0;
    int32_t* result = nullptr;                // optional; set to 0
    const char* sortKeys = nullptr;
};

class CEmailStore : private CMirrorSource {
public:
    // headerName names the store in the header database ("error", "sent");
    // headers stays owned by the caller and outlives the store.
    explicit CEmailStore(const char* headerName = nullptr, bool mirror = false,
                         CEmailHeaderStore& headers = CEmailHeaderStore::Global(), ClockSource clock = SystemSeconds);
    CEmailStore(const CEmailStore&) = delete;
    CEmailStore& operator=(const CEmailStore&) = delete;
    // Stops the mirror thread and waits for it.
    ~CEmailStore() override;

    // --- Setting up ---
    // Folder and display name (the files' prefix), the cache size of the
    // header database (unless -1) and the mirror flag; registers with the
    // header database and, the first time, scans and starts the mirror. The
    // scan's result, or 0.
    int Open(const char* displayName, const char* folder, bool mirror, int32_t cacheSize);
    void SetUseHeaderStore(bool mirror);
    // With mirror: hands the cache size to the header database and finds or
    // creates the store's row there.
    void RegisterWithHeaderStore();
    // storemax, storereap, storereapage and storepurgeage of
    // "<section>:<prefix>..."; the file store's maximum becomes 200000. 1.
    int Configure(const CConfig& config, CXMLElement* root, const char* section, const char* prefix);
    // Scans the folder; with mirror, the first call starts the mirror
    // thread 30 seconds later (QUARN_MIRROR_DELAY_MS in the environment
    // gives another delay in milliseconds). The scan's result.
    int Rescan();
    // The mirror thread's first delay and its pauses after retention passes
    // (30000, 30000 and 300000 ms); for tests.
    void SetMirrorTiming(int32_t initialDelayMs, int32_t busyMs, int32_t idleMs);
    int32_t GetMirrorState() { return mirror->GetState(); }
    int64_t GetStoreId() { return retention.GetStoreId(); }
    // The age in seconds after which active messages become deleted, and
    // the one after which deleted messages are purged; -1 when off.
    int64_t GetReapAge() { return retention.GetReapAge(); }
    int64_t GetPurgeAge() { return retention.GetPurgeAge(); }
    bool Mirrors();
    CDocumentFileStore& Files() { return files; }
    // The store's short name in the header database ("" when it has none).
    const std::string& GetHeaderName() const { return headerName; }

    // --- Messages ---
    // Stores the message (after making room under the maximum and purging up
    // to four messages); with mirror its row is written. The file store's result.
    int Add(CEmail* email);
    // Stores a copy of the message as Add does; the message itself stays
    // with its own file, marked modified so that it is written again
    // wherever it goes next. Add's result.
    int AddCopy(CEmail* email);
    // Moves the message into target; its row moves along, or is written anew
    // with reinsert (or when only the target mirrors). The move's result.
    int Move(CEmail* email, CEmailStore& target, bool reinsert);
    // Move, with the syncs of both folders appended to folderSyncs for the
    // caller to run (CDocumentFileStore::MoveLeavingSyncs).
    int MoveLeavingSyncs(CEmail* email, CEmailStore& target, std::vector<std::string>& folderSyncs);
    // Move as one of a batch whose Flush syncs the new files into place and
    // the folders once, and then deletes the source files
    // (CDocumentFileStore::MoveLeavingSource).
    int MoveLeavingSource(CEmail* email, CEmailStore& target, CReleaseBatch& batch);
    // Add as one of a batch: the file comes into place with the batch's
    // Flush (CDocumentFileStore::StoreCommittingLater).
    int AddCommittingLater(CEmail* email, CReleaseBatch& batch);
    // Without mirror the file goes at once; with mirror the row is marked to
    // purge and the file goes with the next retention pass. 0.
    int Delete(CEmail* email);
    // Delete, but without mirror the file's path is appended to removals for
    // the caller to delete (CDocumentFileStore::RemoveLater). 0.
    int DeleteLater(CEmail* email, std::vector<std::string>& removals);
    // Deletes the named file and, with mirror, its row. The file store's result.
    int RemoveByName(const char* name);
    // With mirror every row of the store goes; then the files (older than
    // time, or all for -1).
    void Clear(int64_t time);
    // Files whose id matches the wildcard pattern are removed by name.
    void RemoveMatching(const char* pattern);
    // Without target the rows are marked deleted; with one each message is moved.
    void MoveMessages(const CSZListBase& names, CEmailStore* target);
    int CopyFilesTo(CEmailStore& other);

    // The first and next e-mail of the folder, loaded; other documents are
    // skipped. Every e-mail of a store is a CStoreEmail (the document
    // factory makes them), so the getters give that type.
    std::unique_ptr<CStoreEmail> GetFirst();
    std::unique_ptr<CStoreEmail> GetNext();
    // The same for e-mails whose file time is before time.
    std::unique_ptr<CStoreEmail> FirstOlderThan(int64_t time, bool loadNow);
    std::unique_ptr<CStoreEmail> NextOlderThan(int64_t time, bool loadNow);
    // The message in the file called fileName in the store's folder, as a
    // walk would give it (CDocumentFileStore::GetNamed): null when no such
    // file is there now, or it holds no e-mail.
    std::unique_ptr<CStoreEmail> GetNamed(std::string_view fileName);
    // The named message; a mirrored row whose file is gone is deleted. Null
    // when there is no such message.
    std::unique_ptr<CStoreEmail> FindByName(const char* name);
    std::unique_ptr<CStoreEmail> FindByShortcode(const char* shortCode);
    // The message of the row when one of its recipients matches; the
    // matching address into address.
    std::unique_ptr<CStoreEmail> FindForRecipient(const char* rowId, const CSZListBase& recipients, CStr& address);
    // The store that holds the message named by id ("<store>@#<name>" or
    // the name alone). 0, or kEmailStoreFailed.
    int FindStoreOf(const char* id, CStr& storeName, CStr& name);
    // Replaces the row ids of ids by the names of the rows one of whose
    // recipients matches. 0, or kEmailStoreFailed when none matched.
    int FilterByRecipients(CSZList& ids, const CSZListBase& recipients);
    // Writes the message's whole file, content cut to maxLength, into out.
    // 0, kEmailStoreNoMessage, or kEmailStoreTooLarge when the file reaches
    // twice maxLength.
    int Export(const char* name, CStr& out, int32_t maxLength);

    // --- Row states (0; only through the header database) ---
    int MarkDeleted(CEmail* email);
    int MarkDeletedList(const CSZListBase& names);
    int MarkDeletedByName(const char* name);
    int RestoreList(const CSZListBase& names);
    int RestoreByName(const char* name);
    int MarkPurgeList(const CSZListBase& names);
    int MarkPurgeByName(const char* name);
    // Every deleted row of the store becomes a row to purge.
    int PurgeDeleted();

    // --- Header queries (kEmailStoreNoMirror without mirror) ---
    int MirrorHeader(CEmail* email);
    int QueryHeaders(std::unique_ptr<CEmailHeaderQuery>* cursor, const char* name, const char* shortCode);
    int CountHeaders(int32_t state, const CSZListBase* recipients, int32_t limit, int64_t* count);
    int QueryHeadersByIds(const CSZListBase* names, std::unique_ptr<CEmailHeaderQuery>* cursor);
    int SearchHeaders(int32_t state, std::unique_ptr<CEmailHeaderQuery>* cursor, const CSZListBase* recipients,
                      int32_t offset, int32_t count, const char* filterText, int32_t filterFlags,
                      const char* sortKeys);
    // Marks the store's live rows that match deleted; with a target the
    // messages are moved there (files and rows) and marked deleted there.
    // With neither recipients, target nor filter text, Clear.
    int UpdateMessages(const char* filterText, int32_t filterFlags, int64_t time, const CSZListBase* recipients,
                       CEmailStore* target);
    // Appends <store total=".." ready="..">rows</store> to the listing's out.
    // kEmailStoreNoMirror, kEmailStoreNothingNew, kEmailStoreFailed or 0.
    int StatusXML(const EmailStoreListing& listing);
    // "Store Total: ..." at level 5 when the log writes it and has type bit 8.
    void LogTotals(CLog& log);
    // Commits and closes the header database, then vacuums it.
    void ReleaseDatabases();

private:
    int EnforceMaximum();
    int MoveSyncing(CEmail* email, CEmailStore& target, bool reinsert, std::vector<std::string>* folderSyncs,
                    CReleaseBatch* batch);
    int AddSyncing(CEmail* email, CReleaseBatch* batch);
    int ApplyRetention(time_t now, int32_t max);
    std::unique_ptr<CStoreEmail> NextEmail(bool first, int64_t before, bool loadNow);

    bool WalkOlderThan(bool first, time_t before, std::string& name, time_t& fileTime);
    // The folder as the mirror walks it.
    bool FirstOlderThan(time_t before, std::string& name, time_t& fileTime) override;
    bool NextOlderThan(time_t before, std::string& name, time_t& fileTime) override;
    bool ReadRow(const std::string& name, EmailHeaderRow& row) override;
    void SetCount(int32_t count) override;
    void RemoveFile(const char* name) override;

    CCriticalSection lock;  // the store lock: settings, the walk, file and row together
    CEmailHeaderStore& headers;
    CDocumentFileStore files;
    std::string headerName;
    bool mirrorOn;
    int32_t cacheSize = 102400;
    int32_t initialDelay;
    ClockSource clock;
    CEmailStoreRetention retention;
    std::unique_ptr<CEmailStoreMirror> mirror;
};
