#include "users/mailfolder/mail_folder_store.h"

#include "users/mailfolder/mailfolder_result.h"
#include "users/mailfolder/refmap_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kRefMapName = "refmap.dat";
constexpr const char* kRemapName = "uidvalid.dat";

// Creation time of a directory (its status change time where the file
// system does not keep one); 0 when it does not exist.
uint32_t DirectoryBirthTime(const std::string& path)
{
    struct statx info {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_CTIME, &info) != 0)
        return 0;
    if (info.stx_mask & STATX_BTIME)
        return static_cast<uint32_t>(info.stx_btime.tv_sec);
    return static_cast<uint32_t>(info.stx_ctime.tv_sec);
}

}  // namespace

CMailFolderStore::CMailFolderStore() = default;

CMailFolderStore::~CMailFolderStore()
{
    Close();
}

void CMailFolderStore::SetFolder(const char* folderPath, const char* folderName, bool subscribedFlag, bool create,
                                 int compressFlag)
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    name = folderName ? folderName : "";
    path = folderPath ? folderPath : "";
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty() || path.back() != '/')
        path += '/';
    std::error_code error;
    bool exists = std::filesystem::is_directory(path, error);
    if (create) {
        if (exists) {
            uidValidity = DirectoryBirthTime(path);
        } else {
            uidValidity = static_cast<uint32_t>(time(nullptr));
            lastChange = time(nullptr);
            std::filesystem::create_directories(path, error);
        }
    } else if (uidValidity == 0 && exists) {
        uidValidity = DirectoryBirthTime(path);
    }
    subscribed = subscribedFlag;
    compress = compressFlag;
    acl.reset();
    GetACL();
}

void CMailFolderStore::SetName(const char* folderName)
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    name = folderName ? folderName : "";
}

int32_t CMailFolderStore::OpenDebugFolder(const std::string& path)
{
    std::error_code error;
    if (path.empty() || !std::filesystem::is_directory(path, error))
        return kFolderBadArgument;
    CMailFolderStore folder;
    folder.SetFolder(path.c_str(), "Debug Folder", false, false, 1);
    int32_t result = folder.Open();
    folder.Close();
    return result;
}

int32_t CMailFolderStore::Open()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    return OpenLocked();
}

int32_t CMailFolderStore::OpenLocked()
{
    if (live)
        return kFolderOk;
    live = std::make_unique<CRefMapList>(CRefMapList::Order::kByUid);
    removed = std::make_unique<CRefMapList>(CRefMapList::Order::kByEntryId);
    SRefMapImage image;
    RefMapRead read = ReadRefMapFile(path + kRefMapName, image);
    int32_t result = kFolderOk;
    if (read != RefMapRead::kMissing) {
        version = image.version;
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
            std::lock_guard<std::mutex> compaction(compactionLock);
            compactionRequested = true;
            result = kFolderIndexShort;
        }
        for (const SRefMapRecord& record : image.live)
            nextUid = std::max(nextUid, record.Uid() + 1);
    }
    changed = false;
    ClearCaches();
    std::string remap = path + kRemapName;
    if (access(remap.c_str(), F_OK) == 0) {
        RemapUIDs();
        unlink(remap.c_str());
    }
    return result;
}

void CMailFolderStore::RemapUIDs()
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

int32_t CMailFolderStore::OpenEntryStore()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    if (entries)
        return kFolderStoreOpen;
    entries = std::make_unique<CMessageEntryStore>();
    entries->Open(path.c_str());
    return kFolderOk;
}

bool CMailFolderStore::SaveMap()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    return SaveMapLocked();
}

bool CMailFolderStore::SaveMapLocked()
{
    if (!live || !changed)
        return true;
    if (entries && entriesPending) {
        if (entries->Flush() != 0)
            return false;
        entriesPending = false;
    }
    SRefMapImage image;
    image.version = version;
    image.uidValidity = uidValidity;
    image.nextUid = nextUid;
    image.live = live->Records();
    image.removed = removed->Records();
    if (!WriteRefMapFile(path + kRefMapName, image))
        return false;
    changed = false;
    return true;
}

bool CMailFolderStore::SaveMapNow()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    bool saved = true;
    // A flush makes the store durable (a sync of its header even when no
    // entry waits), so it is left out when nothing was added since the last.
    if (entries && entriesPending) {
        saved = entries->Flush() == 0;
        if (saved)
            entriesPending = false;
    }
    saved = SaveMapLocked() && saved;
    if (acl && acl->IsChanged())
        saved = acl->Save() && saved;
    return saved;
}

void CMailFolderStore::Close()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    if (acl && acl->IsChanged())
        acl->Save();
    SaveMapLocked();
    ReleaseStores();
}

void CMailFolderStore::ReleaseStores()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    if (entries && entriesPending)
        entries->Flush();
    entriesPending = false;
    // An index with changes that could not be written stays loaded, so the
    // next save tries again.
    if (!changed) {
        live.reset();
        removed.reset();
    }
    entries.reset();
}

CDataACL* CMailFolderStore::GetACL()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    if (!acl) {
        acl = std::make_unique<CDataACL>(path);
        acl->Load();
    }
    return acl.get();
}

std::string CMailFolderStore::GetPath()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    return path;
}

std::string CMailFolderStore::GetName()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    return name;
}

bool CMailFolderStore::RequestUIDRemap(const std::string& folderPath)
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

void CMailFolderStore::SetNextUID(uint32_t uid)
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    OpenLocked();
    if (nextUid != uid) {
        nextUid = uid;
        changed = true;
    }
}

void CMailFolderStore::SortMap()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    OpenLocked();
    live->Sort();
}

uint32_t CMailFolderStore::GetNextUID()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    OpenLocked();
    return nextUid;
}

uint32_t CMailFolderStore::GetUIDValidity()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    OpenLocked();
    return uidValidity;
}

void CMailFolderStore::SetUIDValidity(uint32_t validity)
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    OpenLocked();
    if (uidValidity != validity) {
        uidValidity = validity;
        changed = true;
    }
}

uint32_t CMailFolderStore::GetIndexVersion()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    OpenLocked();
    return version;
}

uint32_t CMailFolderStore::GetLastAddedUID()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    return lastAddedUid;
}

time_t CMailFolderStore::GetLastChangeTime()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    return lastChange;
}

bool CMailFolderStore::CompactionRequested()
{
    std::lock_guard<std::mutex> hold(compactionLock);
    return compactionRequested;
}

bool CMailFolderStore::IndexDamaged()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    return indexDamaged;
}

int32_t CMailFolderStore::GetCount()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    OpenLocked();
    return static_cast<int32_t>(live->Count());
}

uint32_t CMailFolderStore::GetMessageRef(int32_t seq)
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    SRefMapRecord* record = RecordBySeq(seq);
    return record ? record->Uid() : 0;
}

uint32_t CMailFolderStore::GetMaxUID()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    OpenLocked();
    live->Sort();
    return live->Count() ? live->At(live->Count() - 1).Uid() : 0;
}

int32_t CMailFolderStore::ListMessages(bool byUid, int32_t room, uint32_t* out)
{
    if (room <= 0 || !out)
        return kFolderBadArgument;
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    OpenLocked();
    live->Sort();
    int32_t written = 0;
    for (size_t i = 0; i < live->Count() && written < room; ++i)
        out[written++] = byUid ? live->At(i).Uid() : static_cast<uint32_t>(i + 1);
    return written;
}

int32_t CMailFolderStore::ListUnseen(bool byUid, int32_t room, uint32_t* out)
{
    if (room <= 0 || !out)
        return kFolderBadArgument;
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    OpenLocked();
    live->Sort();
    int32_t written = 0;
    for (size_t i = 0; i < live->Count() && written < room; ++i)
        if (!(live->At(i).Flags() & kMessageSeen))
            out[written++] = byUid ? live->At(i).Uid() : static_cast<uint32_t>(i + 1);
    return written;
}

int32_t CMailFolderStore::CountWithFlags(uint8_t mask)
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    OpenLocked();
    return static_cast<int32_t>(std::count_if(live->Records().begin(), live->Records().end(),
                                              [mask](const SRefMapRecord& r) { return (r.Flags() & mask) == mask; }));
}

int32_t CMailFolderStore::CountUnseen(int32_t* first)
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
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

int32_t CMailFolderStore::GetLiveCount()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    OpenLocked();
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

int64_t CMailFolderStore::GetLiveSize()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    GetLiveCount();
    return cachedSize;
}

int64_t CMailFolderStore::GetTotalSize()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    OpenLocked();
    int64_t total = 0;
    for (const SRefMapRecord& record : live->Records())
        total += record.Size();
    return total;
}

int32_t CMailFolderStore::GetSequenceNumber(uint32_t uid)
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    OpenLocked();
    int64_t index = live->Find(uid & 0xFFFFFF);
    return index < 0 ? 0 : static_cast<int32_t>(index + 1);
}

int32_t CMailFolderStore::SequenceFromUID(uint32_t uid)
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    OpenLocked();
    live->Sort();
    if (live->Count() == 0)
        return 1;
    for (size_t i = 0; i < live->Count(); ++i)
        if (live->At(i).Uid() >= uid)
            return static_cast<int32_t>(i + 1);
    return static_cast<int32_t>(live->Count());
}

int64_t CMailFolderStore::GetMemorySize()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    int64_t bytes = 568 + static_cast<int64_t>(name.size() + path.size());
    if (live)
        bytes += 16 * static_cast<int64_t>(live->Count() + removed->Count());
    else
        bytes -= 48;
    if (entries)
        bytes += entries->CacheBytes();
    else
        bytes -= 360;
    return bytes;
}

size_t CMailFolderStore::RemovedCount()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    OpenLocked();
    return removed->Count();
}

SRefMapRecord* CMailFolderStore::RecordBySeq(int32_t seq)
{
    OpenLocked();
    live->Sort();
    if (seq < 1 || static_cast<size_t>(seq) > live->Count())
        return nullptr;
    return &live->At(static_cast<size_t>(seq - 1));
}

SRefMapRecord* CMailFolderStore::RecordByUid(uint32_t uid)
{
    OpenLocked();
    int64_t index = live->Find(uid & 0xFFFFFF);
    return index < 0 ? nullptr : &live->At(static_cast<size_t>(index));
}

bool CMailFolderStore::WriteFlagsInPlace(const SRefMapRecord& record)
{
    const std::vector<SRefMapRecord>& records = live->Records();
    size_t index = static_cast<size_t>(&record - records.data());
    return WriteRefMapFlags(path + kRefMapName, version, records.size(), index, record, record.Flags());
}
