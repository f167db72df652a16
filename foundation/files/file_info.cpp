/*
 * Answers questions about a path by asking the system afresh on each call; nothing is cached, so
 * an answer can be outdated as soon as it is returned. The size, kind and time queries go through
 * GetFileStat or GetPathStat into StatDiskPath, which fills one FileStat, and turn a failure into
 * false or 0. The read-only, lock and disk-space functions make their own system calls.
 */
#include "foundation/files/file_info.h"

#include "foundation/files/disk_path.h"
#include "foundation/foundation_result.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// Follows symbolic links, so the record describes the link's target. A null record makes this a
// plain existence test.
int StatDiskPath(const std::string& path, FileStat* record)
{
    struct statx info;
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return kFoundationFailed;
    if (record) {
        record->mode = info.stx_mode;
        record->size = static_cast<int64_t>(info.stx_size);
        record->accessTime = info.stx_atime.tv_sec;
        record->modifiedTime = info.stx_mtime.tv_sec;
        // The mask tells whether the file system supplied a birth time; without that bit the field
        // means nothing.
        record->createdTime = (info.stx_mask & STATX_BTIME) ? info.stx_btime.tv_sec : -1;
    }
    return 0;
}

// Turns the -1 of an unknown time into the 0 callers expect; times before 1970 become 0 too.
int64_t KnownTime(int64_t time)
{
    return time < 0 ? 0 : time;
}

}  // namespace

int GetFileStat(const char* path, FileStat* record)
{
    if (!path)
        return kFoundationFailed;
    return StatDiskPath(DiskPath(path), record);
}

int GetPathStat(const char* path, FileStat* record)
{
    if (PathIsEmpty(path))
        return kFoundationFailed;
    std::string diskPath = DiskPath(path);
    // With a slash at the end, the system refuses a regular file. "a/b/" becomes "a/b", while the
    // size test keeps the root "/" whole.
    if (diskPath.size() > 1 && diskPath.back() == '/')
        diskPath.pop_back();
    return StatDiskPath(diskPath, record);
}

bool FileExists(const char* path)
{
    return !PathIsEmpty(path) && GetFileStat(path, nullptr) == 0;
}

bool FileReadable(const char* path)
{
    return path && access(DiskPath(path).c_str(), R_OK) == 0;
}

bool RegularFileExists(const char* path)
{
    FileStat record;
    return !PathIsEmpty(path) && GetFileStat(path, &record) == 0 &&
           (record.mode & kFileModeKindMask) == kFileModeRegular;
}

bool IsDirectory(const char* path)
{
    FileStat record;
    return GetPathStat(path, &record) == 0 && (record.mode & kFileModeKindMask) == kFileModeFolder;
}

int64_t GetFileLength(const char* path)
{
    FileStat record;
    return GetFileStat(path, &record) == 0 ? record.size : 0;
}

int64_t GetFileModifiedTime(const char* path)
{
    FileStat record;
    if (PathIsEmpty(path) || GetFileStat(path, &record) != 0)
        return 0;
    return KnownTime(record.modifiedTime);
}

int64_t GetPathModifiedTime(const char* path)
{
    FileStat record;
    if (GetPathStat(path, &record) != 0)
        return 0;
    return KnownTime(record.modifiedTime);
}

int64_t GetPathCreatedTime(const char* path)
{
    FileStat record;
    if (GetPathStat(path, &record) != 0)
        return 0;
    return KnownTime(record.createdTime);
}

int SetFileModifiedTime(const char* path, int64_t time)
{
    if (PathIsEmpty(path))
        return kFoundationFailed;
    // The first entry is the access time, the second the modification time; both get whole
    // seconds.
    timespec times[2] = {{static_cast<time_t>(time), 0}, {static_cast<time_t>(time), 0}};
    return utimensat(AT_FDCWD, DiskPath(path).c_str(), times, 0) == 0 ? kFoundationOk : kFoundationFailed;
}

bool TouchFile(const char* path)
{
    FileStat record;
    if (GetFileStat(path, &record) != 0 || record.size == 0)
        return false;
    // Null times mean the current time, for access as well as modification.
    return utimensat(AT_FDCWD, DiskPath(path).c_str(), nullptr, 0) == 0;
}

int TestFileOpen(const char* path)
{
    if (PathIsEmpty(path))
        return kTestOpenNotFound;
    int descriptor = open(DiskPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        switch (errno) {
        case ENOENT:
        // ENOTDIR means that a part of the path before the last is not a folder, so the file
        // cannot exist.
        case ENOTDIR:
            return kTestOpenNotFound;
        case EACCES:
        case EPERM:
            return kTestOpenAccessDenied;
        default:
            return kTestOpenFailed;
        }
    }
    // There are no sharing modes here; a file is "in use" when another holder
    // keeps an advisory lock on it.
    int result = kTestOpenOk;
    // LOCK_NB returns at once instead of waiting. Since an exclusive lock is requested, a shared
    // lock held elsewhere also reports the file as in use. Closing the descriptor drops the lock
    // again.
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0)
        result = errno == EWOULDBLOCK ? kTestOpenInUse : kTestOpenFailed;
    close(descriptor);
    return result;
}

bool SetReadOnly(const char* path, int readOnly)
{
    struct stat info;
    std::string diskPath = DiskPath(path);
    if (PathIsEmpty(path) || stat(diskPath.c_str(), &info) != 0)
        return false;
    // Drops the file kind bits and keeps the permissions with the set-id and sticky bits.
    mode_t permissions = info.st_mode & 07777;
    // Setting and clearing is no round trip: 0664 becomes 0444, then 0644, since only the owner's
    // write bit returns.
    permissions = readOnly ? (permissions & ~kWriteBits) : (permissions | S_IWUSR);
    return chmod(diskPath.c_str(), permissions) == 0;
}

bool IsReadOnly(const char* path)
{
    struct stat info;
    if (PathIsEmpty(path) || stat(DiskPath(path).c_str(), &info) != 0)
        return false;
    // Looks at the bits alone, not at what this process may do.
    return (info.st_mode & kWriteBits) == 0;
}

bool HasUTCFileTimes(const char*)
{
    return true;
}

bool GetDiskSpaceKB(const char* folder, int64_t* totalKB, int64_t* usedKB, int64_t* availableKB)
{
    struct statvfs info;
    if (PathIsEmpty(folder) || statvfs(DiskPath(folder).c_str(), &info) != 0)
        return false;
    // Block counts are in units of f_frsize; f_bsize stands in when that is 0. For example, 1000
    // blocks of 4096 bytes give 4000 KB.
    uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
    uint64_t total = (static_cast<uint64_t>(info.f_blocks) * unit) >> 10;
    uint64_t free = (static_cast<uint64_t>(info.f_bfree) * unit) >> 10;
    // f_bavail leaves out blocks reserved for privileged users, which f_bfree includes, so used
    // plus available can be less than total.
    uint64_t available = (static_cast<uint64_t>(info.f_bavail) * unit) >> 10;
    if (totalKB)
        *totalKB = static_cast<int64_t>(total);
    if (usedKB)
        *usedKB = static_cast<int64_t>(total - free);
    if (availableKB)
        *availableKB = static_cast<int64_t>(available);
    return true;
}
