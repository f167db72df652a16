/*
 * Ties a mail folder's directory, name and access-control list to its index and entry store, and
 * decides when they are loaded, saved and dropped. SetFolder comes first, because the path it
 * normalizes is where the access-control list is loaded from; Open then loads the index. SaveMap
 * and SaveMapNow write changes while the folder stays in use, whereas Close saves and then
 * releases, and the destructor runs it as well. The folder lock is recursive, which lets SetFolder
 * call GetACL and Close call ReleaseStores while holding it.
 */
#include "users/mailfolder/mail_folder_store.h"

#include "users/mailfolder/mailfolder_result.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace {

// Creation time of a directory (its status change time where the file
// system does not keep one); 0 when it does not exist.
uint32_t DirectoryBirthTime(const std::string& path)
{
    struct statx info {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_CTIME, &info) != 0)
        return 0;
    // The call can succeed without a creation time; stx_mask tells which of the requested fields
    // were really filled in.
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
        // An existing directory overwrites a UID validity already held; without create, only a
        // value of 0 is replaced.
        if (exists) {
            index.uidValidity = DirectoryBirthTime(path);
        } else {
            index.uidValidity = static_cast<uint32_t>(time(nullptr));
            index.lastChange = time(nullptr);
            std::filesystem::create_directories(path, error);
        }
    } else if (index.uidValidity == 0 && exists) {
        index.uidValidity = DirectoryBirthTime(path);
    }
    subscribed = subscribedFlag;
    compress = compressFlag;
    // The old list belongs to the previous path. Dropping it makes GetACL load from the new one,
    // and ends the life of pointers GetACL gave out before.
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
    return index.OpenLocked();
}

bool CMailFolderStore::SaveMap()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    return index.SaveMapLocked();
}

bool CMailFolderStore::SaveMapNow()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    // Entries go to disk before the index that names them. Each later step stands left of its &&
    // so that it still runs after an earlier failure, while one failure is enough to make the
    // result false.
    bool saved = messages.FlushPending();
    saved = index.SaveMapLocked() && saved;
    if (acl && acl->IsChanged())
        saved = acl->Save() && saved;
    return saved;
}

void CMailFolderStore::Close()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    if (acl && acl->IsChanged())
        acl->Save();
    index.SaveMapLocked();
    ReleaseStores();
}

// Calls no save of its own, which is why Close saves the access-control list and the index first.
void CMailFolderStore::ReleaseStores()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    messages.Release();
    index.Release();
}

CDataACL* CMailFolderStore::GetACL()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    // Loaded on first use and kept; the folder owns the list and the caller only borrows the
    // pointer.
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

int64_t CMailFolderStore::GetMemorySize()
{
    std::lock_guard<std::recursive_mutex> hold(folderLock);
    int64_t bytes = 568 + static_cast<int64_t>(name.size() + path.size());
    // Only live is tested before removed is used too, so both lists must be loaded and dropped
    // together. Three live records and one removed add 64 bytes.
    if (index.live)
        bytes += 16 * static_cast<int64_t>(index.live->Count() + index.removed->Count());
    else
        bytes -= 48;
    if (messages.entries)
        bytes += messages.entries->CacheBytes();
    else
        bytes -= 360;
    return bytes;
}
