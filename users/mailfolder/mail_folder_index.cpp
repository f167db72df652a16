/*
 * Keeps a folder's index in memory: the live messages, the records of removed ones, and the UID
 * counters. OpenLocked loads it on first use, changes set the changed flag, and SaveMapLocked
 * writes the file whole when that flag is set. The public queries take the folder lock themselves
 * and sort the live list before they rely on positions. The methods ending in Locked and the
 * record helpers near the end expect the caller to hold that lock.
 */
#include "users/mailfolder/mail_folder_index.h"

#include "users/mailfolder/mail_folder_store.h"
#include "users/mailfolder/mailfolder_result.h"
#include "users/mailfolder/refmap_file.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char* kRefMapName = "refmap.dat";
constexpr const char* kRemapName = "uidvalid.dat";

}  // namespace

// Leaves a marker file that OpenLocked looks for by existence alone. An index already in memory
// keeps its UIDs until it is unloaded and opened again.
bool CMailFolderIndex::RequestUIDRemap(const std::string& folderPath)
{
    std::string file = folderPath;
    if (file.empty() || file.back() != '/')
        file += '/';
    file += kRemapName;
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool written = write(fd, "UIDREMAP", 8) == 8;
    close(fd);
    return written;
}

// Returns at once when the lists are loaded, so only the call that does the loading can answer
// kFolderIndexShort; IndexDamaged() still tells of it later. When the file is missing, the lists
// start empty and the counters keep their present values.
int32_t CMailFolderIndex::OpenLocked()
{
    if (live)
        return kFolderOk;
    live = std::make_unique<CRefMapList>(CRefMapList::Order::kByUid);
    removed = std::make_unique<CRefMapList>(CRefMapList::Order::kByEntryId);
    SRefMapImage image;
    RefMapRead read = ReadRefMapFile(folder.path + kRefMapName, image);
    int32_t result = kFolderOk;
    if (read != RefMapRead::kMissing) {
        version = image.version;
        // Version 1 supplies no UID validity, so the value in memory stands.
        if (version > 1)
            uidValidity = image.uidValidity;
        nextUid = image.nextUid;
        for (const SRefMapRecord& record : image.live)
            live->Append(record);
        for (const SRefMapRecord& record : image.removed)
            removed->Append(record);
        if (read == RefMapRead::kShort) {
            // What the file lost can only come back from the entries: the
            // index is kept as far as it is whole and the folder is marked so
            // that maintenance rebuilds it. UIDs are never given out twice.
            indexDamaged = true;
            folder.Compaction().Request();
            result = kFolderIndexShort;
        }
        // The counter must lie above every live UID: if the file says 8 but a record has UID 12,
        // it becomes 13.
        for (const SRefMapRecord& record : image.live)
            nextUid = std::max(nextUid, record.Uid() + 1);
    }
    // Must come before the remap, which sets the flag again so that the new UIDs get saved.
    changed = false;
    ClearCaches();
    std::string remap = folder.path + kRemapName;
    if (access(remap.c_str(), F_OK) == 0) {
        RemapUIDs();
        unlink(remap.c_str());
    }
    return result;
}

// Sorting first keeps the messages in their order: UIDs 4, 9 and 20 become 1, 2 and 3, and nextUid
// becomes 3 + 2 = 5. The UID validity goes up because IMAP clients must then forget the UIDs they
// stored. Touch tells the list that its keys were changed directly.
void CMailFolderIndex::RemapUIDs()
{
    live->Sort();
    uint32_t uid = 1;
    for (SRefMapRecord& record : live->Records())
        record.SetUid(uid++);
    nextUid = static_cast<uint32_t>(live->Count()) + 2;
    changed = true;
    live->Touch();
    live->Sort();
    ++uidValidity;
    ClearCaches();
}

bool CMailFolderIndex::SaveMapLocked()
{
    if (!live || !changed)
        return true;
    // Pending messages go to disk before the index, so the file does not list messages whose text
    // was never written. If they cannot be flushed, the index stays marked as changed.
    if (!folder.Messages().FlushPending())
        return false;
    SRefMapImage image;
    image.version = version;
    image.uidValidity = uidValidity;
    image.nextUid = nextUid;
    image.live = live->Records();
    image.removed = removed->Records();
    if (!WriteRefMapFile(folder.path + kRefMapName, image))
        return false;
    changed = false;
    return true;
}

void CMailFolderIndex::Release()
{
    // An index with changes that could not be written stays loaded, so the
    // next save tries again.
    if (!changed)
        Unload();
}

// Discards unsaved changes, so call it only when they are saved or no longer wanted, as after a
// directory swap. The counters stay in memory until the next load replaces them.
void CMailFolderIndex::Unload()
{
    live.reset();
    removed.reset();
    changed = false;
}

// The index is opened before the comparison because loading overwrites the very fields passed in;
// a value set earlier would be lost. Setting the same number again causes no rewrite.
void CMailFolderIndex::SetHeaderNumber(uint32_t& field, uint32_t value)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    OpenLocked();
    if (field != value) {
        field = value;
        changed = true;
    }
}

void CMailFolderIndex::SetNextUID(uint32_t uid)
{
    SetHeaderNumber(nextUid, uid);
}

void CMailFolderIndex::SortMap()
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    OpenLocked();
    live->Sort();
}

uint32_t CMailFolderIndex::GetNextUID()
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    OpenLocked();
    return nextUid;
}

uint32_t CMailFolderIndex::GetUIDValidity()
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    OpenLocked();
    return uidValidity;
}

void CMailFolderIndex::SetUIDValidity(uint32_t validity)
{
    SetHeaderNumber(uidValidity, validity);
}

uint32_t CMailFolderIndex::GetIndexVersion()
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    OpenLocked();
    return version;
}

// Does not load the index: this value is not among those OpenLocked reads from the file.
uint32_t CMailFolderIndex::GetLastAddedUID()
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    return lastAddedUid;
}

time_t CMailFolderIndex::GetLastChangeTime()
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    return lastChange;
}

bool CMailFolderIndex::IndexDamaged()
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    return indexDamaged;
}

int32_t CMailFolderIndex::GetCount()
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    OpenLocked();
    return static_cast<int32_t>(live->Count());
}

uint32_t CMailFolderIndex::GetMessageRef(int32_t seq)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    SRefMapRecord* record = RecordBySeq(seq);
    return record ? record->Uid() : 0;
}

uint32_t CMailFolderIndex::GetMaxUID()
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    OpenLocked();
    live->Sort();
    return live->Count() ? live->At(live->Count() - 1).Uid() : 0;
}

// Stops when room is used up and returns how many were written. Sequence numbers count all live
// messages, even when only unseen ones are listed: for UIDs 4, 7 and 9 with 7 seen, the unseen
// list is 4, 9 by UID and 1, 3 by sequence.
int32_t CMailFolderIndex::ListWhere(bool byUid, int32_t room, uint32_t* out, bool unseenOnly)
{
    if (room <= 0 || !out)
        return kFolderBadArgument;
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    OpenLocked();
    live->Sort();
    int32_t written = 0;
    for (size_t i = 0; i < live->Count() && written < room; ++i)
        if (!unseenOnly || !(live->At(i).Flags() & kMessageSeen))
            out[written++] = byUid ? live->At(i).Uid() : static_cast<uint32_t>(i + 1);
    return written;
}

int32_t CMailFolderIndex::ListMessages(bool byUid, int32_t room, uint32_t* out)
{
    return ListWhere(byUid, room, out, false);
}

int32_t CMailFolderIndex::ListUnseen(bool byUid, int32_t room, uint32_t* out)
{
    return ListWhere(byUid, room, out, true);
}

// A message counts only if it has all bits of the mask: flags 5 match masks 4 and 5 but not 6. A
// mask of 0 counts every message.
int32_t CMailFolderIndex::CountWithFlags(uint8_t mask)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    OpenLocked();
    return static_cast<int32_t>(std::count_if(live->Records().begin(), live->Records().end(),
                                              [mask](const SRefMapRecord& r) { return (r.Flags() & mask) == mask; }));
}

// The sequence number of the first unseen message goes to first, or 0 when there is none; first
// may be null.
int32_t CMailFolderIndex::CountUnseen(int32_t* first)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    OpenLocked();
    live->Sort();
    int32_t count = 0;
    if (first)
        *first = 0;
    for (size_t i = 0; i < live->Count(); ++i) {
        if (live->At(i).Flags() & kMessageSeen)
            continue;
        if (count++ == 0 && first)
            *first = static_cast<int32_t>(i + 1);
    }
    return count;
}

int32_t CMailFolderIndex::GetLiveCount()
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    OpenLocked();
    // A negative count means not computed yet. One pass fills count and size together, leaving out
    // messages flagged deleted, which GetCount and GetTotalSize include.
    if (cachedCount < 0) {
        cachedCount = 0;
        cachedSize = 0;
        for (const SRefMapRecord& record : live->Records()) {
            if (record.Flags() & kMessageDeleted)
                continue;
            ++cachedCount;
            cachedSize += record.Size();
        }
    }
    return cachedCount;
}

int64_t CMailFolderIndex::GetLiveSize()
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    // Called for its side effect of filling cachedSize; the folder lock is recursive, so it can be
    // taken again.
    GetLiveCount();
    return cachedSize;
}

int64_t CMailFolderIndex::GetTotalSize()
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    OpenLocked();
    int64_t total = 0;
    for (const SRefMapRecord& record : live->Records())
        total += record.Size();
    return total;
}

int32_t CMailFolderIndex::GetSequenceNumber(uint32_t uid)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    OpenLocked();
    // Only the low 24 bits of a UID are looked up: 0x01000005 finds UID 5.
    int64_t index = live->Find(uid & 0xFFFFFF);
    return index < 0 ? 0 : static_cast<int32_t>(index + 1);
}

// Gives the position of the first UID not below the one asked for, or the last position if all are
// lower. With UIDs 4, 7 and 9, 5 gives 2 and 20 gives 3; an empty folder gives 1.
int32_t CMailFolderIndex::SequenceFromUID(uint32_t uid)
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    OpenLocked();
    live->Sort();
    if (live->Count() == 0)
        return 1;
    for (size_t i = 0; i < live->Count(); ++i)
        if (live->At(i).Uid() >= uid)
            return static_cast<int32_t>(i + 1);
    return static_cast<int32_t>(live->Count());
}

size_t CMailFolderIndex::RemovedCount()
{
    std::lock_guard<std::recursive_mutex> hold(folder.folderLock);
    OpenLocked();
    return removed->Count();
}

// The pointer leads into the live list and holds only until that list is sorted, changed or
// unloaded, so use it under the same hold of the lock.
SRefMapRecord* CMailFolderIndex::RecordBySeq(int32_t seq)
{
    OpenLocked();
    live->Sort();
    if (seq < 1 || static_cast<size_t>(seq) > live->Count())
        return nullptr;
    return &live->At(static_cast<size_t>(seq - 1));
}

SRefMapRecord* CMailFolderIndex::RecordByUid(uint32_t uid)
{
    OpenLocked();
    int64_t index = live->Find(uid & 0xFFFFFF);
    return index < 0 ? nullptr : &live->At(static_cast<size_t>(index));
}

bool CMailFolderIndex::WriteFlagsInPlace(const SRefMapRecord& record)
{
    const std::vector<SRefMapRecord>& records = live->Records();
    // The position comes from the address, so record must be an element of the live list itself,
    // never a copy.
    size_t index = static_cast<size_t>(&record - records.data());
    return WriteRefMapFlags(folder.path + kRefMapName, version, records.size(), index, record, record.Flags());
}

// Hands out the low 24 bits of the counter. It does not set changed, which is left to the caller.
uint32_t CMailFolderIndex::TakeNextUid()
{
    uint32_t uid = nextUid & 0xFFFFFF;
    ++nextUid;
    return uid;
}

// The record moves to the removed list, where NeedsCompaction counts its size; later messages move
// down one position.
void CMailFolderIndex::RemoveAt(size_t index)
{
    removed->Append(live->RemoveAt(index));
    changed = true;
    ClearCaches();
}
