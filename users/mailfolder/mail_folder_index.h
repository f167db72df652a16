// A mail folder's message index "refmap.dat" as loaded: the live records
// (UIDs, flag bytes, sizes, attributes and the first entry of each message),
// the removed records, the next UID and the UID validity, with the counts
// and lists read from it. Sequence numbers are 1-based positions in the live
// list; UIDs are 24-bit. Every operation loads the index when it is not
// loaded yet and takes the folder lock.
#pragma once

#include "users/mailfolder/refmap_list.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

class CMailFolderStore;

class CMailFolderIndex {
public:
    explicit CMailFolderIndex(CMailFolderStore& folder) : folder(folder) {}
    CMailFolderIndex(const CMailFolderIndex&) = delete;
    CMailFolderIndex& operator=(const CMailFolderIndex&) = delete;

    // Writes "uidvalid.dat" into a folder directory: its next index load
    // renumbers the messages. false when the file cannot be written.
    static bool RequestUIDRemap(const std::string& folderPath);

    // --- UIDs and the index's own values ---
    void SetNextUID(uint32_t uid);
    void SortMap();
    uint32_t GetNextUID();
    uint32_t GetUIDValidity();
    void SetUIDValidity(uint32_t validity);
    uint32_t GetIndexVersion();
    uint32_t GetLastAddedUID();
    time_t GetLastChangeTime();
    // Set when the index file ended before its counts.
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
    // Records of the removed list (for compaction).
    size_t RemovedCount();

private:
    friend class CMailFolderStore;
    friend class CMailFolderFlags;
    friend class CMailFolderMessages;
    friend class CMailFolderCompaction;

    static constexpr uint8_t kRecentFlag = 2;

    // Sets one of the index's own numbers, marking the index changed when it differs.
    void SetHeaderNumber(uint32_t& field, uint32_t value);
    // ListMessages, or ListUnseen when unseenOnly.
    int32_t ListWhere(bool byUid, int32_t room, uint32_t* out, bool unseenOnly);

    CMailFolderStore& folder;
    std::unique_ptr<CRefMapList> live;
    std::unique_ptr<CRefMapList> removed;
    bool changed = false;
    uint32_t nextUid = 1;
    uint32_t lastAddedUid = 0;
    uint32_t version = 2;
    uint32_t uidValidity = 0;
    time_t lastChange = 0;
    int64_t cachedSize = -1;
    int32_t cachedCount = -1;
    bool indexDamaged = false;

    // The rest runs under the folder lock.
    // Loads "refmap.dat" once, then renumbers when "uidvalid.dat" asks for
    // it: kFolderOk or kFolderIndexShort (see CMailFolderStore::Open).
    int32_t OpenLocked();
    // Writes the index when loaded and changed (see CMailFolderStore::SaveMap).
    bool SaveMapLocked();
    // Drops the loaded lists unless they hold changes not yet written.
    void Release();
    // Drops the loaded lists, changes and all.
    void Unload();
    void ClearCaches() { cachedSize = -1; cachedCount = -1; }
    void RemapUIDs();
    SRefMapRecord* RecordBySeq(int32_t seq);
    SRefMapRecord* RecordByUid(uint32_t uid);
    // Writes the flag byte of record (a live record) into the index file
    // in place; false when the file does not hold the record where the
    // live list does, or the write failed.
    bool WriteFlagsInPlace(const SRefMapRecord& record);
    uint32_t TakeNextUid();
    // Moves the live record at index to the removed list.
    void RemoveAt(size_t index);
};
