// One mail folder of a user's mailbox on disk: the message index
// "refmap.dat" (UIDs, flag bytes, sizes, attributes and the first entry of
// each message), the message entry store holding the messages' text, the
// UID validity and the folder's access-control list. Sequence numbers are
// 1-based positions in the live list; UIDs are 24-bit.
//
// Thread safety: every public operation takes the folder lock (a recursive
// one, so callers that hold it may call on).
#pragma once

#include "users/mailfolder/data_acl.h"
#include "users/mailfolder/folder_message.h"
#include "users/mailfolder/message_cache_entry.h"
#include "users/mailfolder/message_entry_store.h"
#include "users/mailfolder/refmap_list.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CEmail;
class CEmailStore;
class CThread;

class CMailFolderStore {
public:
    CMailFolderStore();
    virtual ~CMailFolderStore();
    CMailFolderStore(const CMailFolderStore&) = delete;
    CMailFolderStore& operator=(const CMailFolderStore&) = delete;

    // --- Set-up and persistence ---
    // Names the folder and its directory ('\' becomes '/', a trailing '/' is
    // added). With create, a missing directory is made (UID validity and last
    // change time now) and an existing one gives its creation time as UID
    // validity; without, an unset UID validity takes the directory's
    // creation time when it exists. Loads the access-control list.
    void SetFolder(const char* path, const char* name, bool subscribed, bool create, int compress);
    void SetName(const char* name);
    // Loads "refmap.dat" once, then renumbers when "uidvalid.dat" asks for
    // it. kFolderOk; kFolderIndexShort when the file ended before its counts
    // (the whole records before the end are kept, the folder is marked for
    // compaction and repair); later calls answer kFolderOk.
    int32_t Open();
    // Opens the entry store: kFolderOk, or kFolderStoreOpen when it is open.
    int32_t OpenEntryStore();
    // Writes the index when loaded and changed (entries not yet written go
    // first, so the index never names an entry that is not on disk). true
    // when nothing needed writing or the write succeeded; on failure the
    // changed flag stays set so the next save tries again.
    bool SaveMap();
    // Flushes the entry store when entries were added since its last flush,
    // SaveMap, then saves a changed access-control list.
    bool SaveMapNow();
    // Saves the access-control list and the index, then drops the loaded
    // index and entry store (the next operation loads them again).
    void Close();
    void Save() { Close(); }
    void ReleaseStores();
    CDataACL* GetACL();
    std::string GetPath();
    std::string GetName();
    bool IsSubscribed() const { return subscribed; }
    void SetSubscribed(bool on) { subscribed = on; }
    // Writes "uidvalid.dat" into a folder directory: its next index load
    // renumbers the messages. false when the file cannot be written.
    static bool RequestUIDRemap(const std::string& folderPath);
    // Opens the folder directory at path as "Debug Folder" without creating
    // it, loads its index (which carries out a requested UID remap) and
    // closes it again: Open's result, or kFolderBadArgument for an empty
    // path or one that is not a directory.
    static int32_t OpenDebugFolder(const std::string& path);
    void SetNextUID(uint32_t uid);
    void SortMap();
    uint32_t GetNextUID();
    uint32_t GetUIDValidity();
    void SetUIDValidity(uint32_t validity);
    uint32_t GetIndexVersion();
    uint32_t GetLastAddedUID();
    time_t GetLastChangeTime();
    // Set when an entry could not be read or the index was damaged; the
    // next maintenance pass compacts (or repairs) the folder.
    bool CompactionRequested();
    bool IndexDamaged();

    // --- Counting and listing ---
    int32_t GetCount();
    // UID at a sequence number, 0 when out of range.
    uint32_t GetMessageRef(int32_t seq);
    uint32_t GetMaxUID();
    // Every message's UID (byUid) or sequence number, at most room of them:
    // the number written, or kFolderBadArgument.
    int32_t ListMessages(bool byUid, int32_t room, uint32_t* out);
    // The same for messages without the seen flag.
    int32_t ListUnseen(bool byUid, int32_t room, uint32_t* out);
    // Messages whose flag byte holds every bit of mask.
    int32_t CountWithFlags(uint8_t mask);
    int32_t CountRecent() { return CountWithFlags(kRecentFlag); }
    // Messages without the seen flag; *first: the first one's sequence number (0: none).
    int32_t CountUnseen(int32_t* first);
    // Messages and bytes without the deleted flag, and all bytes.
    int32_t GetLiveCount();
    int64_t GetLiveSize();
    int64_t GetTotalSize();
    // 1-based position of a UID, 0 when absent.
    int32_t GetSequenceNumber(uint32_t uid);
    // Position of the first message whose UID is at least uid; the last
    // position when none is; 1 for an empty folder.
    int32_t SequenceFromUID(uint32_t uid);
    int64_t GetMemorySize();

    // --- Per-message values (kFolderNotFound when absent) ---
    int64_t GetSize(int32_t seq);
    int64_t GetSizeByUID(uint32_t uid);
    int64_t GetValue(int32_t seq);
    int64_t GetValueByUID(uint32_t uid);
    int32_t GetFlags(int32_t seq);
    int32_t GetFlagsByUID(uint32_t uid);
    int32_t SetValueByUID(uint32_t uid, uint32_t value);
    // These change the index in memory; the next SaveMap writes it.
    int32_t SetFlags(int32_t seq, uint8_t flags);
    int32_t SetFlagsByUID(uint32_t uid, uint8_t flags);
    int32_t AddFlags(int32_t seq, uint8_t flags);
    int32_t AddFlagsByUID(uint32_t uid, uint8_t flags);
    int32_t ClearFlags(int32_t seq, uint8_t flags);
    int32_t ClearFlagsByUID(uint32_t uid, uint8_t flags);
    // These write the index at once.
    int32_t MarkDeleted(uint32_t uid);
    int32_t Undelete(uint32_t uid);
    int32_t MarkSeenByUID(uint32_t uid);
    int32_t ClearRecent();
    int32_t UndeleteAll();

    // --- Messages ---
    // Stores the message as a chain of entries and appends its record with
    // the next UID: flags, plus recent unless notRecent; receivedTime 0 is
    // now. With save the entries and the index are written durably before
    // the call returns. kFolderOk; kFolderBadArgument (no message);
    // kFolderWriteFailed when the entry store is full (no record is added)
    // or, with save, when the writes failed (the record stays and the next
    // save writes it).
    int32_t AddEmail(time_t receivedTime, const SFolderMessage* message, uint8_t flags, bool save, bool notRecent);
    int32_t AddEmailSimple(const SFolderMessage* message, uint8_t flags, bool save, bool notRecent)
    {
        return AddEmail(0, message, flags, save, notRecent);
    }
    // AddEmail of what the folder stores of an e-mail (FolderMessageOf).
    int32_t AddEmail(time_t receivedTime, CEmail* email, uint8_t flags, bool save, bool notRecent);
    // The first entry of the message at a sequence number (1 to the count)
    // or of a UID: kFolderNotFound when out of range, and also when the
    // entry cannot be read (the folder is then marked for compaction).
    int32_t GetEntry(int32_t seq, std::unique_ptr<CMessageCacheEntry>& out);
    int32_t GetEntryByUID(uint32_t uid, std::unique_ptr<CMessageCacheEntry>& out);
    // GetEntryByUID that also clears the message's recent flag in memory
    // only (the index is not marked changed).
    int32_t OpenMessage(uint32_t uid, std::unique_ptr<CMessageCacheEntry>& out);
    // The continuation of next when it holds an entry, else of entry:
    // kFolderOk and next replaced, or kFolderNotFound at the end of the
    // chain or when it cannot be read. With scan, an unreadable continuation
    // is looked for block by block after the expected place.
    int32_t ReadEntry(const CMessageCacheEntry& entry, std::unique_ptr<CMessageCacheEntry>& next, bool scan);
    // The message's raw text from its first entry on. With a content-type
    // prefix ("text/") reading stops once a piece holds the header of the
    // part after the first part of that type. A broken chain ends the text early.
    void LoadMessageText(const CMessageCacheEntry& first, const char* contentTypePrefix, CStr& out);
    // An e-mail in memory (unique id "memtemp") over LoadMessageText's text,
    // with the entry's sender and received time as its envelope.
    std::unique_ptr<CEmail> LoadEmail(const CMessageCacheEntry& first, const char* contentTypePrefix);
    // The same kept in a message store as a cached message file named
    // MakeLoadName(prefix, folder name) and the number: a file of that name
    // already there is returned as it is; otherwise, with first given, the
    // e-mail is made and stored there. Null when neither gives one. Without
    // a store, the e-mail in memory.
    std::unique_ptr<CEmail> LoadEmail(CEmailStore* store, const char* prefix, uint32_t number,
                                      const CMessageCacheEntry* first, const char* contentTypePrefix);
    // prefix, then "." folder name "." when a folder name is given, as
    // base64 made safe as a file name (every character but letters and
    // digits becomes '_').
    static void MakeLoadName(const char* prefix, const char* folderName, CStr& out);
    // Copies a message (its entries and record) into target: keepUid keeps
    // the UID (raising the target's next UID above it) and the whole flag
    // byte, else only the flags. kFolderOk, kFolderNotFound, or
    // kFolderWriteFailed as for AddEmail.
    int32_t CopyMessage(uint32_t uid, CMailFolderStore* target, bool save, bool keepUid);
    // Moves a record to the removed list and writes the index.
    int32_t RemoveMessage(uint32_t uid);
    int32_t RemoveBySequence(int32_t seq);
    // Removes every message with the deleted flag and writes the index;
    // *count and *list (when given) receive the sequence numbers in the order
    // an IMAP server reports expunges (each counted after earlier removals).
    int32_t Expunge(int32_t* count, std::vector<uint32_t>* list);

    // Records of the removed list (for compaction).
    size_t RemovedCount();

    // --- Compaction, repair and export (mail_folder_compaction.cpp) ---
    // A compaction is due when one was requested (an unreadable entry or a
    // damaged index) or the removed list holds 10 records or more whose
    // sizes add up to more than 1 MiB.
    bool NeedsCompaction();
    // Copies the live messages, UIDs, flag bytes and attribute words kept,
    // into "<folder>compact/" and swaps it in for the folder ("<folder>backup/"
    // holds the old one meanwhile). The folder stays usable: its lock is let
    // go after each message (thread's Wait throttles, size / 1024 + 10 ms), and
    // whatever changed meanwhile (messages added, flags, removals) is carried
    // over under the lock at the end. Nothing is done unless due or forced.
    // The bytes copied; 0 when nothing was done, the folder was empty (its
    // files are then deleted, its next UID and UID validity kept), the thread
    // asked to stop (the copy is deleted), another compaction runs, or the
    // swap failed (the old folder stays).
    int64_t Compact(CThread* thread, bool force);
    bool IsBeingCompacted();
    // Rebuilds the folder from its entry store alone: each chain of entries
    // becomes a message again, with new UIDs from 1, a new UID validity, the
    // recent flag only and no access-control lines. Runs under the folder lock.
    void Repair();
    // Writes every message out: asEml, as files "<seq>.eml" in path
    // (created when missing), "<clean name>_<seq>.eml" with prefixWithName;
    // otherwise as message files of a store "folder" at path/<folder name>,
    // only when that directory does not exist yet. The number written, or
    // kFolderNotFound when the folder cannot be read, kFolderWriteFailed
    // when the target cannot be made.
    int32_t Export(const std::string& path, bool prefixWithName, bool asEml);

private:
    static constexpr uint8_t kRecentFlag = 2;
    static constexpr int32_t kTidyEvery = 33;

    std::recursive_mutex folderLock;
    std::mutex compactionLock;
    std::string name;
    std::string path;
    int compress = 1;
    time_t lastChange = 0;
    uint32_t uidValidity = 0;
    int64_t cachedSize = -1;
    int32_t cachedCount = -1;
    bool subscribed = false;
    std::unique_ptr<CDataACL> acl;
    std::unique_ptr<CRefMapList> live;
    std::unique_ptr<CRefMapList> removed;
    bool changed = false;
    uint32_t nextUid = 1;
    uint32_t lastAddedUid = 0;
    uint32_t version = 2;
    std::unique_ptr<CMessageEntryStore> entries;
    bool entriesPending = false;   // entries added since the last flush
    bool compactionRequested = false;
    bool compacting = false;       // guarded by compactionLock
    bool indexDamaged = false;
    int32_t entryAccesses = 0;

    int32_t OpenLocked();
    bool SaveMapLocked();
    void ClearCaches() { cachedSize = -1; cachedCount = -1; }
    void RemapUIDs();
    SRefMapRecord* RecordBySeq(int32_t seq);
    SRefMapRecord* RecordByUid(uint32_t uid);
    // Writes the flag byte of record (a live record) into the index file
    // in place; false when the file does not hold the record where the
    // live list does, or the write failed.
    bool WriteFlagsInPlace(const SRefMapRecord& record);
    void CountEntryAccess();
    std::unique_ptr<CMessageCacheEntry> ReadEntryAt(uint64_t id);
    uint32_t TakeNextUid();
    // Adds one piece of a message's chain, linked to the next unless last: its id.
    uint64_t AddChainEntry(CMessageCacheEntry& entry, bool last);
    // Appends the record of a message just stored; writes everything with
    // save: kFolderOk or kFolderWriteFailed.
    int32_t AppendRecord(const SRefMapRecord& record, bool save);
    void RemoveAt(size_t index);
    void CompactEmptyLocked();
    // Brings target in line with the live list: missing messages copied,
    // flag bytes and attribute words taken over, records it alone has dropped.
    void CarryOverLocked(CMailFolderStore& target);
    // Puts work in place of the folder's directory, keeping the old one in
    // backup until work is in place. false when the folder stayed as it was.
    bool SwapDirectoryLocked(const std::string& work, const std::string& backup);
    std::string WorkDirectory(const char* word) const;
    // Appends the copied entries and the record of a message copied in.
    int32_t InsertCopy(const SRefMapRecord& record, const std::vector<std::unique_ptr<CMessageCacheEntry>>& chain,
                       bool save, bool keepUid);
    // Applies change to the record of a UID or sequence number.
    template <typename Change>
    int32_t ChangeByUid(uint32_t uid, bool writeNow, Change change);
    template <typename Change>
    int32_t ChangeBySeq(int32_t seq, Change change);
};
