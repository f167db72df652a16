// A store of documents kept one file each in one folder: the folder of
// message files behind every message store. Files are named
// "<prefix>_<id>.twml" (message_file_name.h); the store keeps no index, only
// a count and byte total from one scan of the folder, and opens documents on
// demand through the document factory.
//
// A document is written to a temporary file in the folder, synced, and
// renamed into place, and the folder synced, so a crash never leaves half a
// file under a store name and a document reported stored stays stored. A
// store or move made as one of a release batch (release_batch.h) leaves the
// sync, the rename and the source's deletion to the batch's flush.
// Temporary files are dot files that walks and counts pass over.
//
// Every operation runs under the store's own re-entrant lock; the folder
// walk belongs to the store, so one walk at a time is supported.
#pragma once

#include "message/counted_document_store.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CReleaseBatch;

class CDocumentFileStore : public CCountedDocumentStore {
public:
    // Scan states.
    enum : int { kNotScanned = 0, kScanned = 1, kScanFailed = -1 };

    bool repairNames = true;     // iteration renames files named in the dotted form
    bool handleBadFiles = true;  // unreadable files go to the trash folder or are deleted

    explicit CDocumentFileStore(ClockSource clock = SystemSeconds);
    // Sets prefix, folder ('\' read as '/') and the repair-names flag.
    CDocumentFileStore(const char* prefix, const char* folder, bool repair, ClockSource clock = SystemSeconds);
    ~CDocumentFileStore() override;

    // Takes the first (next) document, loaded, out of the store: its file
    // is deleted, the document keeps reading the data it had open.
    std::unique_ptr<CStoredDocument> TakeFirst() override;
    std::unique_ptr<CStoredDocument> TakeNext() override;
    // The first (next) document of the folder walk; files of no known type
    // are skipped, unreadable ones handed to HandleBadFile. Null at the end.
    std::unique_ptr<CStoredDocument> GetFirst(int loadNow) override;
    std::unique_ptr<CStoredDocument> GetNext(int loadNow) override;
    // The document of the file called name in the folder, as a walk would
    // give it (a name a watch of the folder told, say); a walk's own is not
    // disturbed. Null when no such file is there now (quietly: it may have
    // been taken since it was named), for a temporary's name or one that is
    // no plain file name, and when the file is no document (an unreadable
    // one handed to HandleBadFile, as by a walk).
    std::unique_ptr<CStoredDocument> GetNamed(std::string_view name, int loadNow);
    // Advances the walk by count entries (-1: to the end); the steps taken,
    // the step that met the end included. 0 for 0, below -1, or when the
    // scan fails.
    int32_t Skip(int32_t count) override;
    // Advances the walk past the entries modified before time (-1: all).
    int32_t SkipOlderThan(int64_t time) override;
    std::unique_ptr<CFileStream> OpenForRead(const char* id) override;
    // Opens (or creates, never truncating) the id's file for update and
    // writes the header with the placeholder length.
    std::unique_ptr<CFileStream> CreateFile(const char* typeTag, const char* id) override;
    // Writes the document whole into its file: kStorageOk, kFileStoreFull,
    // kFileStoreWriteFailed or the scan's result. A new file is counted; a
    // file written again is not counted twice.
    int Store(CStoredDocument* document) override;
    // Deletes the id's file; the count falls when it was deleted. The scan's result.
    int RemoveById(const char* id) override;
    // Uncounts the document and deletes its file (its own path, else the id's).
    int Remove(CStoredDocument* document) override;
    // Remove, but the file's path is appended to removals for the caller to
    // delete (CFileSyncPool::StartRemoval): the document counts as gone now.
    int RemoveLater(CStoredDocument* document, std::vector<std::string>& removals);
    int ResetCounts() override;
    // Moves the document's file into another file store (renamed when the
    // document is unchanged, else written there whole) and reattaches it
    // there. kStorageOk, kFileStoreNoDocument, kFileStoreFull,
    // kFileStoreWriteFailed, kFileStoreReopenFailed or a scan result; a
    // target that is no file store receives nothing (kStorageOk).
    int Move(CStoredDocument* document, CDocumentStore* target) override;
    // Move, leaving the syncs of the two folders to the caller: they are
    // appended to folderSyncs instead of run here, so that the caller's
    // sync pool runs them (a document written whole is still synced here).
    int MoveLeavingSyncs(CStoredDocument* document, CDocumentStore* target, std::vector<std::string>& folderSyncs);
    // The first half of a move whose data need not be synced before it:
    // the document's file is renamed into target under its hand-off name
    // (HandOffName: a dot name target's readers pass over) and counted out
    // of this store; handOffPath receives that path, whose data and target's
    // folder the caller syncs. kFileStoreWriteFailed, with nothing moved,
    // when the rename fails (another file system among others).
    int MoveToHandOff(CStoredDocument* document, CDocumentFileStore& target, std::string& handOffPath);
    // The second half, on the target: the handed-off file is renamed to its
    // own name, counted and read from there. Its folder needs no sync
    // first: a file left under its hand-off name is put into place at the
    // next start (PlaceHandedOff).
    int PlaceHandOff(CStoredDocument* document);
    // Throws a handed-off file away (its hand-off failed).
    void RemoveHandOff(CStoredDocument* document);
    // Puts into place the files that were handed off but not yet placed
    // when the program ended; for a start, while no move runs. The number
    // placed.
    int32_t PlaceHandedOff();
    // Move as one of a batch: a renamed document leaves both folders''
    // syncs to the batch; a document written whole is written under a
    // temporary name in the target, which the batch's Flush syncs and
    // renames into place before it deletes the source file (counted in the
    // target and out of this store at once).
    int MoveLeavingSource(CStoredDocument* document, CDocumentStore* target, CReleaseBatch& batch);
    // Store as one of a batch: the document is written under a temporary
    // name, which the batch's Flush syncs and renames to the store's file
    // (counted at once).
    int StoreCommittingLater(CStoredDocument* document, CReleaseBatch& batch);
    // The id's document, loaded (the dotted name tried second), or null.
    std::unique_ptr<CStoredDocument> Load(const char* id) override;
    int IsFileStore() override { return 1; }
    int64_t GetChangeTime() override;

    // Moves the id's file to the trash folder, or deletes it without one.
    int TrashById(const char* id);
    // Renames the id's file to "Deleted_<id>.twml" in the same folder.
    int Delete(const char* id);
    // The store always guards itself with its own lock; kept for callers.
    void CreateLock(int flag);
    // Deletes every file (-1) or those modified before time; the number
    // deleted. The store is rescanned on next use.
    int32_t Purge(int64_t time);
    // Deletes the temporary files that writes of this store left when they
    // were cut off (".<prefix>_<id>.twml[.<n>].tmp"), whatever their age;
    // for a start after an unclean end, while no write of the store runs.
    // The number deleted.
    int32_t RemoveInterrupted();
    // Reads the folder once (creating it when missing): kStorageOk,
    // kFileStoreFolderFailed or kFileStoreNotSetUp.
    int Scan();
    // Scan state and count back to 0.
    void Invalidate();

    // Null is ignored; a changed folder invalidates the store.
    void SetFolder(const char* path);
    void SetPrefix(const char* text);
    // Null removes the trash folder.
    void SetTrashFolder(const char* path);
    const std::string& Folder() const { return folder_; }
    const std::string& Prefix() const { return prefix_; }
    // The file of id in this store; with keepDots the older dotted form.
    std::string GetPath(const char* id, bool keepDots);
    // The document's own path when it has one, else the path of its id.
    std::string GetPathForDocument(CStoredDocument* document, bool keepDots);

    // Copy or move every file of the folder tree to the same place under
    // other's folder (existing files replaced). kStorageOk; a scan's failure
    // when either folder cannot be used; kFileStoreWriteFailed when a file
    // could not be copied or moved.
    int CopyAllTo(CDocumentFileStore& other);
    int MoveAllTo(CDocumentFileStore& other);

private:
    std::unique_ptr<CStoredDocument> NextDocument(int loadNow, bool first);
    // What OpenDocument does with a file it cannot open: leaves it, or
    // hands it to HandleBadFile, which moves it to the trash folder (and
    // without one deletes it, or leaves it).
    enum class Unopened { kLeave, kTrash, kTrashOrDelete };
    // The document of the folder's file entry (its name repaired first);
    // null for a file that is no document. A file that cannot be read as
    // one is handed to HandleBadFile to be deleted; one that cannot be
    // opened as unopened says.
    std::unique_ptr<CStoredDocument> OpenDocument(const std::filesystem::path& entry, int loadNow,
                                                  Unopened unopened);
    std::unique_ptr<CStoredDocument> Take(std::unique_ptr<CStoredDocument> document);
    // The next walk entry that is a file of the store, or none at the end.
    std::optional<std::filesystem::path> NextEntry();
    bool StartWalk();
    std::filesystem::path RepairFileName(const std::filesystem::path& path);
    void HandleBadFile(const std::filesystem::path& path, bool deleteFile);
    // Writes the document to a temporary file and renames it to path,
    // syncing as the CAtomicFile flags say.
    bool WriteWhole(CStoredDocument* document, const std::string& path, unsigned syncs);
    // Store; with a batch the file's sync and rename and the folder's sync
    // are left to it, and the new file's temporary path goes to unsyncedAt
    // when given.
    int StoreSyncing(CStoredDocument* document, CReleaseBatch* batch, std::string* unsyncedAt);
    // Writes the document, unsynced, to a temporary file of its own beside
    // path: the file's path, "" on failure (nothing left behind).
    std::string WriteUnsynced(CStoredDocument* document, const std::string& path);
    int64_t FileTime(const std::filesystem::path& path) const;
    // Move; the folder syncs go to folderSyncs or the batch when given,
    // else run here.
    int MoveSyncing(CStoredDocument* document, CDocumentStore* target, std::vector<std::string>* folderSyncs,
                    CReleaseBatch* batch);

    std::recursive_mutex mutex_;
    std::string prefix_;
    std::string folder_;   // with '/' separators and a trailing '/'
    std::optional<std::string> trashFolder_;
    int scanState_ = kNotScanned;
    std::optional<std::filesystem::directory_iterator> walk_;
    std::optional<std::filesystem::path> pending_;  // an entry looked at but not passed
    uint64_t temporaries_ = 0;  // temporary files written for batches
};

// Makes the folder usable: '\' becomes '/', and one '/' ends it.
std::string StoreFolderPath(const char* path);
