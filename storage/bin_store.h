// The single-instance file store: files (in practice attachments) kept once
// per content under a root folder, with a ".meta" side file per content
// that lists its instances, and "binstore.dat" with the totals. Every
// instance has an opaque id (see bin_store_id.h) by which it is found again.
//
// A file joins a stored content only when its bytes equal that content's
// (size and checksum merely propose the candidate); a different file whose
// size, checksum and extension collide is stored as a content of its own,
// a variant with "-<n>" after the extension in its names.
//
// Durability: an add or removal answers once its content, ".meta" file and
// the folders naming them are durable, each synced once; inside a batch
// (BeginBatch .. CommitBatch) those syncs wait for CommitBatch, which makes
// every file the batch wrote durable together. A ".meta" file is replaced
// in one step through a durable temporary file, so a crash leaves the old
// or the new one, never a torn one. A crash inside a batch may leave a
// ".meta" file whose content is cut short: the next add of those bytes
// puts the content back. "binstore.dat" only holds totals: it is written
// without a sync, and counted anew from the ".meta" files when unreadable.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/system/lock_holder.h"
#include "storage/bin_store_entry.h"
#include "storage/bin_store_id.h"
#include "storage/bin_store_query.h"
#include "storage/file_sync_pool.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class CBinStore : public CLockHolder {
public:
    static constexpr int32_t kMaxVariants = 64;
    static constexpr uint64_t kNoZipBelow = 1024;

    struct FileInfo {
        std::string contentPath;
        std::string contentType;
        uint64_t size = 0;
        int64_t modified = 0;      // the instance's source modification time
        std::string name;
        std::string text;
        std::string sourcePath;    // where the instance came from
    };

    CBinStore();
    ~CBinStore() override;

    // With a non-zero flag and no lock yet, the store makes its own.
    void CreateLock(int flag);
    // The installation's secret for instance ids (see bin_store_secret.h);
    // without one of at least 16 bytes no id is made or accepted.
    void SetIdSecret(const std::string& secret) { ids = CBinStoreId(secret); }

    // Creates root and work folders ("\" read as "/"); a new root starts the
    // totals anew. Reads "binstore.dat". kStorageOk or kBinFileFailed.
    int32_t Open(const char* root, const char* work);
    // Adds the file at sourcePath (taken away on success) as an instance
    // named name: kStorageOk for a new content, kBinExisting when its bytes
    // equal a stored content's, or kBinNoSource, kBinMissing (unreadable
    // source), kBinFileFailed, kBinBadId (an id was asked for without a
    // usable secret). zip stores a new content zipped unless it is small or
    // already compressed. Outputs (each optional): the instance id, the
    // source name, the source size, the entry.
    int32_t AddFile(const char* name, const char* sourcePath, const char* contentType, const char* text,
                    std::string* id, std::string* outName, uint64_t* outSize, bool zip,
                    CBinStoreEntry* outEntry = nullptr);
    // Opens a batch: the adds and removals until the matching CommitBatch
    // answer before their files are durable, so ids they give must not be
    // handed out before CommitBatch succeeded. Batches nest.
    void BeginBatch();
    // Starts syncing, on the store's own threads, every file and folder
    // written so far, so that the caller's own work goes on meanwhile.
    void SyncAhead();
    // Ends a batch; the outermost one syncs every file and folder written
    // since BeginBatch, all at once, and waits for the syncs SyncAhead
    // started: kStorageOk, or kBinFileFailed when one could not be synced.
    int32_t CommitBatch();
    // The instance of an id: kStorageOk, kBinBadId, kBinMissing, kBinBadMeta
    // or kBinNoInstance (also for a removed instance).
    int32_t GetFileInfo(const char* id, FileInfo& out);
    int32_t GetFileInfoShort(const char* id, std::string& contentPath, std::string& contentType,
                             std::string& name);
    // Removes an instance. final takes the instance out for good (the last
    // one of the list is dropped; one before others is marked removed so that
    // later ids keep their place), otherwise it is marked removed. When no
    // live instance remains: with folder, the content file is moved there
    // first (while other instances live it stays where they find it); final
    // then deletes the content and ".meta" files, otherwise the content is
    // marked as having none. A non-zero addedBefore leaves an instance added
    // at or after that time (seconds since 1970) alone and answers
    // kBinNoInstance: an id read some time ago may have been taken again.
    // The totals lose what the ".meta" file lost.
    int32_t RemoveFile(const char* id, const char* folder, bool final, int64_t addedBefore = 0);
    // Fills query.results: kStorageOk, or kBinNoInstance for a query without
    // criteria.
    int32_t Search(CBinStoreQuery& query);
    // The id of instance index of an entry (as ForEachEntry and Search give
    // them); empty without a usable secret.
    std::string InstanceId(const CBinStoreEntry& entry, int32_t index) const;
    // Calls back once per readable ".meta" file with its entry. The entry is
    // read under the lock and handed over without it: adds and removals on
    // other threads go on meanwhile.
    int32_t ForEachEntry(const std::function<void(CBinStoreEntry&)>& callback);
    // The same until callback answers false.
    int32_t ForEachEntryWhile(const std::function<bool(CBinStoreEntry&)>& callback);
    // Starts the totals anew; with a non-empty text nothing is deleted and the
    // answer is kBinNotCleared, otherwise every content goes (kBinFileFailed
    // when that failed).
    int32_t Clear(const char* text);
    // Appends the statistics as "<stat name=... value=.../>" lines.
    void StatXML(CStr& out);
    // 1 when read (or written), else 0. SaveTotals writes the file in place
    // without a sync.
    int32_t LoadTotals();
    int32_t SaveTotals();

    // The totals, read under the lock.
    int64_t Files() const;
    int64_t Live() const;
    int64_t SizeKB() const;
    int64_t StartTime() const;
    const std::string& Root() const { return root; }

private:
    std::string root;
    std::string work;
    std::string totalsPath;
    CBinStoreId ids;
    int64_t files = 0;
    int64_t live = 0;
    int64_t sizeKB = 0;
    int64_t startTime = 0;
    int64_t lastAdd = 0;
    // Written since the last sync: contents and ".meta" files, and the
    // folders whose entries changed. Guarded by the lock.
    std::vector<std::string> pendingFiles;
    std::vector<std::string> pendingFolders;
    int32_t batchDepth = 0;
    // Syncs what SyncAhead hands it.
    CFileSyncPool syncs;

    // Decodes an id and reads its ".meta" file (up to the instance, or all).
    int32_t Lookup(const char* id, CBinStoreEntry& entry, bool allInstances);
    // True when the file at path holds the same bytes as the entry's content.
    bool SameContent(const CBinStoreEntry& entry, const std::string& path) const;
    // True when the content file still holds the size (and, unzipped, the
    // checksum) its ".meta" file records.
    bool ContentIntact(const CBinStoreEntry& entry) const;
    int32_t PlaceContent(CBinStoreEntry& entry, bool zip);
    // Creates the content folder's missing levels, noting the folders that
    // gained an entry.
    bool MakeContentFolder(const CBinStoreEntry& entry);
    void NoteWritten(const std::string& file);
    // Outside a batch: syncs what is pending. result, or kBinFileFailed when
    // a sync failed.
    int32_t Settle(int32_t result);
    int32_t SyncPending();
    // Counts the totals from the ".meta" files.
    void RebuildTotals();
    // Takes a removal out of the totals, as RebuildTotals would count it:
    // one live instance less when the removed one was live, and dropped
    // instances (of the entry's size each) gone from its ".meta" file.
    // Under the lock.
    void CountRemoval(const CBinStoreEntry& entry, bool wasLive, int64_t dropped);
    // Reads each ".meta" file below the root whose path matches filePattern
    // (empty: all) under the lock and hands its entry to visit until that
    // answers false.
    void WalkMeta(const std::string& filePattern, const std::function<bool(CBinStoreEntry&)>& visit);
};
