// The WebDAV file operations of a web folder.
#include "web/dav/web_folder_files.h"

#include "foundation/files/atomic_file.h"
#include "foundation/files/dir_list.h"
#include "foundation/files/file_ops.h"
#include "foundation/files/folders.h"
#include "platform/confined_file.h"
#include "platform/confined_listing.h"
#include "web/dav/dav_status.h"
#include "web/dav/web_folder.h"
#include "web/dav/web_folder_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// Where a mapped path lies: its parent folder, opened beneath the web
// folder's directory, and what its last step names there.
class CPlace {
public:
    CPlace() = default;
    // Copying is deleted because the destructor closes parent; a copy would close the same
    // descriptor twice.
    CPlace(const CPlace&) = delete;
    CPlace& operator=(const CPlace&) = delete;
    ~CPlace()
    {
        if (parent >= 0)
            close(parent);
    }

    // Opens the parent of mapped.relative (not empty) beneath rootFd and
    // looks at its last step. 0; kDavConflict when the parent is missing
    // or not a folder; kDavForbidden when it cannot be reached without a
    // link, or the step is a link or neither a file nor a folder.
    int Locate(int rootFd, const WebFolderPath& mapped)
    {
        // Kept beside the descriptor because Bytes and Remove hand whole trees to functions that
        // take a path on disk.
        local = mapped.local;
        // For "a/b/c.txt" the parent is "a/b" and the leaf "c.txt"; for plain "c.txt" there is no
        // '/', so the web folder's own directory is the parent. That one is opened anew as ".",
        // giving a descriptor the destructor can close without closing rootFd.
        const size_t slash = mapped.relative.rfind('/');
        leaf = slash == std::string::npos ? mapped.relative : mapped.relative.substr(slash + 1);
        parent = slash == std::string::npos
                     ? openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                     : OpenBeneath(rootFd, mapped.relative.substr(0, slash), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0)
            return errno == ENOENT || errno == ENOTDIR ? kDavConflict : kDavForbidden;
        // A missing last step is no refusal: exists stays false and 0 is returned, so Put and
        // Mkcol can create the name. AT_SYMLINK_NOFOLLOW describes a link itself rather than its
        // target, which makes it fail the type test below.
        if (fstatat(parent, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? 0 : kDavForbidden;
        exists = true;
        folder = S_ISDIR(status.st_mode);
        return folder || S_ISREG(status.st_mode) ? 0 : kDavForbidden;
    }
    // Bytes of the file, or of every file below the folder; 0 when nothing is there.
    int64_t Bytes() const
    {
        if (!exists)
            return 0;
        if (!folder)
            return status.st_size;
        int64_t bytes = 0;
        GetDirectoryTotals(local.c_str(), 1, nullptr, nullptr, &bytes);
        return bytes;
    }
    // Deletes the file, or the folder with its tree; true when it is gone.
    bool Remove() const
    {
        // Callers test exists first; with nothing there the unlinkat branch would run and fail. A
        // file goes through the parent descriptor, a tree through its path.
        return folder ? DeleteDirectoryTree(local.c_str()) : unlinkat(parent, leaf.c_str(), 0) == 0;
    }

    // Owned by this object; -1 until Locate has opened it.
    int parent = -1;
    std::string leaf;
    std::string local;
    bool exists = false;
    bool folder = false;
    // Filled by Locate and meaningful only while exists is true. Neither it nor exists is
    // refreshed after later changes, so both tell what was there before the operation.
    struct stat status {};
};

// Whether size more KB keep folder below its quota (none: always).
bool FitsQuota(CWebFolder& folder, int64_t growthKB)
{
    // Quota and sizes are in KB and the sum must stay strictly below: with quota 1024 and size
    // 1000, growth 23 fits (1023) and growth 24 does not (1024). Growth may be negative when a
    // file shrinks, but the result is still held against the quota.
    return folder.quota == 0 || folder.GetSizeKB() + growthKB < folder.quota;
}

// Copies the folder relative (beneath rootFd; local on disk) to target,
// which is made; its contents too unless shallow. Files are copied without
// following links; links are not copied.
bool CopyFolder(int rootFd, const std::string& relative, const std::string& local, const std::string& target,
                bool shallow)
{
    if (!MakeDir(target.c_str()))
        return false;
    if (shallow)
        return true;
    // relative and local name the same folder and grow by the same step at each level: the first
    // serves the listing beneath rootFd, the second the file copy. The first failure ends the
    // whole copy and leaves what was already made in target.
    std::vector<BeneathEntry> entries;
    if (!ListBeneath(rootFd, relative, entries))
        return false;
    for (const BeneathEntry& entry : entries) {
        const std::string from = local + "/" + entry.name;
        const std::string to = target + "/" + entry.name;
        const bool copied = entry.folder ? CopyFolder(rootFd, relative + "/" + entry.name, from, to, false)
                                         : CopyFileWithOptions(from.c_str(), to.c_str(), 0, 1, 1, 0);
        if (!copied)
            return false;
    }
    return true;
}

}  // namespace

CWebFolderFiles::CWebFolderFiles(CWebFolder& owner) : folder(owner)
{
    // The result is not looked at here. Each method asks root.IsOpen() instead and answers in its
    // own terms: 409 from Put and Mkcol, 404 from Delete and CopyMove.
    root.Open(folder.LocalPath(), false);
}

int CWebFolderFiles::Put(std::string_view path, std::string_view body)
{
    WebFolderPath mapped;
    if (!MapPath(folder, path, mapped))
        return kDavForbidden;
    if (mapped.relative.empty())
        return kDavMethodNotAllowed;
    if (!root.IsOpen())
        return kDavConflict;
    CPlace place;
    if (const int refused = place.Locate(root.Descriptor(), mapped))
        return refused;
    if (place.folder)
        return kDavMethodNotAllowed;
    const int64_t old = place.exists ? place.status.st_size : 0;
    // Only the difference to the replaced file counts, in whole KB rounded toward zero: 5000 bytes
    // over 2000 grow by 3000 / 1024 = 2, and 1000 over 5000 give -4000 / 1024 = -3.
    const int64_t growthKB = (static_cast<int64_t>(body.size()) - old) / 1024;
    if (!FitsQuota(folder, growthKB))
        return kDavForbidden;
    // The new file is begun in place.parent, the folder Locate opened, so the path is not walked a
    // second time. The cached size changes only after Commit has succeeded.
    CAtomicFile file;
    if (!file.BeginAt(place.parent, place.leaf, 0644) || !file.Write(body) ||
        !file.Commit(kAtomicSyncData | kAtomicKeepMode))
        return kDavForbidden;
    folder.AddSizeKB(static_cast<int32_t>(growthKB));
    return place.exists ? kDavOK : kDavCreated;
}

int CWebFolderFiles::Delete(std::string_view path)
{
    WebFolderPath mapped;
    if (!MapPath(folder, path, mapped) || mapped.relative.empty())
        return kDavForbidden;
    if (!root.IsOpen())
        return kDavNotFound;
    CPlace place;
    // Locate's 409 means the parent is missing; for a deletion that just means there is nothing to
    // delete, hence 404.
    if (const int refused = place.Locate(root.Descriptor(), mapped))
        return refused == kDavConflict ? kDavNotFound : refused;
    if (!place.exists)
        return kDavNotFound;
    // Measured first, since nothing is left to measure once Remove has run. The cached size drops
    // by whole KB: 1500 bytes take off 1.
    const int64_t bytes = place.Bytes();
    if (!place.Remove())
        return kDavForbidden;
    folder.AddSizeKB(static_cast<int32_t>(-(bytes / 1024)));
    return kDavOK;
}

int CWebFolderFiles::Mkcol(std::string_view path)
{
    WebFolderPath mapped;
    if (!MapPath(folder, path, mapped))
        return kDavForbidden;
    if (mapped.relative.empty())
        return root.IsOpen() ? kDavMethodNotAllowed : kDavConflict;
    if (!root.IsOpen())
        return kDavConflict;
    CPlace place;
    if (const int refused = place.Locate(root.Descriptor(), mapped))
        return refused;
    if (place.exists)
        return kDavMethodNotAllowed;
    // The new folder holds no files yet, so the cached size is left as it is.
    return mkdirat(place.parent, place.leaf.c_str(), 0755) == 0 ? kDavCreated : kDavForbidden;
}

int CWebFolderFiles::CopyMove(std::string_view path, CWebFolder& target, std::string_view targetPath, bool copy,
                              bool overwrite, bool shallow)
{
    WebFolderPath from;
    WebFolderPath to;
    if (!MapPath(folder, path, from) || !MapPath(target, targetPath, to) || from.relative.empty() ||
        to.relative.empty())
        return kDavForbidden;
    if (!root.IsOpen())
        return kDavNotFound;
    // Declared out here because targetRoot may point to it and its descriptor is needed until the
    // target has been located. Within one web folder the open root serves both sides.
    CConfinedFolder otherRoot;
    const CConfinedFolder* targetRoot = &root;
    if (&target != &folder) {
        if (!otherRoot.Open(target.LocalPath(), false))
            return kDavConflict;
        targetRoot = &otherRoot;
    }
    CPlace source;
    // A missing parent is 404 on the source side, but stays 409 for the target below.
    if (const int refused = source.Locate(root.Descriptor(), from))
        return refused == kDavConflict ? kDavNotFound : refused;
    if (!source.exists)
        return kDavNotFound;
    CPlace place;
    if (const int refused = place.Locate(targetRoot->Descriptor(), to))
        return refused;
    // This has to come before an existing target is removed, or overwriting a file with itself
    // would delete it. The added '/' keeps siblings apart: "/srv/ab" is not inside "/srv/a", while
    // "/srv/a/b" is.
    if (from.local == to.local || (source.folder && to.local.starts_with(from.local + "/")))
        return kDavForbidden;
    if (place.exists && !overwrite)
        return kDavPreconditionFailed;
    // Both sizes are taken before anything is touched; the accounting at the end relies on them
    // after the files have moved or gone.
    const int64_t bytes = source.Bytes();
    const int64_t replaced = place.Bytes();
    const bool between = &target != &folder;
    // A move within one web folder adds no bytes to it, so the quota is not asked. Otherwise the
    // target grows by the difference: 5000 bytes replacing 3000 count as 2000 / 1024 = 1 KB.
    if ((copy || between) && !FitsQuota(target, (bytes - replaced) / 1024))
        return kDavInsufficientStorage;
    if (place.exists && !place.Remove())
        return kDavForbidden;
    bool done;
    if (copy) {
        done = source.folder ? CopyFolder(root.Descriptor(), from.relative, from.local, to.local, shallow)
                             : CopyFileWithOptions(from.local.c_str(), to.local.c_str(), 0, 1, 1, 0);
    } else {
        done = renameat(source.parent, source.leaf.c_str(), place.parent, place.leaf.c_str()) == 0;
        // EXDEV means that source and target lie on different file systems, where a rename is
        // impossible. The move becomes a full copy, and the source is removed only when that copy
        // succeeded.
        if (!done && errno == EXDEV) {
            done = source.folder ? CopyFolder(root.Descriptor(), from.relative, from.local, to.local, false)
                                 : CopyFileWithOptions(from.local.c_str(), to.local.c_str(), 0, 1, 1, 0);
            done = done && source.Remove();
        }
    }
    // Booked before done is looked at, because the replaced target is already gone even if the
    // copy or move then failed. With no earlier target, replaced is 0.
    target.AddSizeKB(static_cast<int32_t>(-(replaced / 1024)));
    if (!done)
        return kDavForbidden;
    // A copy adds to the target only; a move between two web folders adds to the target and takes
    // the same KB from the source; a move within one folder changes neither.
    if (copy || between)
        target.AddSizeKB(static_cast<int32_t>(bytes / 1024));
    if (!copy && between)
        folder.AddSizeKB(static_cast<int32_t>(-(bytes / 1024)));
    return place.exists ? kDavNoContent : kDavCreated;
}
