// A mail folder's messages: the message entry store holding their text as
// chains of entries, with adding, reading, copying, loading as e-mails,
// removing, expunging and exporting them. Every public operation takes the
// folder lock.
#pragma once

#include "users/mailfolder/folder_message.h"
#include "users/mailfolder/message_cache_entry.h"
#include "users/mailfolder/message_entry_store.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

class CEmail;
class CEmailStore;
class CMailFolderStore;
struct SRefMapRecord;

class CMailFolderMessages {
public:
    explicit CMailFolderMessages(CMailFolderStore& folder) : folder(folder) {}
    CMailFolderMessages(const CMailFolderMessages&) = delete;
    CMailFolderMessages& operator=(const CMailFolderMessages&) = delete;

    // Opens the entry store: kFolderOk, or kFolderStoreOpen when it is open.
    int32_t OpenEntryStore();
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
    // Writes every message out: asEml, as files "<seq>.eml" in path
    // (created when missing), "<clean name>_<seq>.eml" with prefixWithName;
    // otherwise as message files of a store "folder" at path/<folder name>,
    // only when that directory does not exist yet. The number written, or
    // kFolderNotFound when the folder cannot be read, kFolderWriteFailed
    // when the target cannot be made.
    int32_t Export(const std::string& path, bool prefixWithName, bool asEml);

private:
    friend class CMailFolderStore;
    friend class CMailFolderIndex;
    friend class CMailFolderCompaction;

    static constexpr int32_t kTidyEvery = 33;

    CMailFolderStore& folder;
    std::unique_ptr<CMessageEntryStore> entries;
    bool entriesPending = false;   // entries added since the last flush
    int32_t entryAccesses = 0;

    // The rest runs under the folder lock.
    // Flushes the entry store when entries were added since its last flush:
    // false when that flush failed.
    bool FlushPending();
    // Flushes what waits (a failure is left alone) and closes the entry store.
    void Release();
    void CountEntryAccess();
    std::unique_ptr<CMessageCacheEntry> ReadEntryAt(uint64_t id);
    // Adds one piece of a message's chain, linked to the next unless last: its id.
    uint64_t AddChainEntry(CMessageCacheEntry& entry, bool last);
    // Appends the record of a message just stored; writes everything with
    // save: kFolderOk or kFolderWriteFailed.
    int32_t AppendRecord(const SRefMapRecord& record, bool save);
    // Appends the copied entries and the record of a message copied in.
    int32_t InsertCopy(const SRefMapRecord& record, const std::vector<std::unique_ptr<CMessageCacheEntry>>& chain,
                       bool save, bool keepUid);
};
