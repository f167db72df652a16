/*
 * Checks that the target may be replaced, then hands the bytes to WriteFileAtomic and returns the
 * full length or 0.
 */
#include "foundation/files/file_replace.h"

#include "foundation/files/atomic_file.h"
#include "foundation/files/disk_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

int32_t WriteFileReplace(const char* path, int32_t length, const void* data)
{
    if (!path || !*path || !data || length <= 0)
        return 0;
    std::string target = DiskPath(path);
    struct stat existing;
    bool exists = stat(target.c_str(), &existing) == 0;
    // A file marked read-only stays so, even for a process that could write it.
    if (exists && !S_ISREG(existing.st_mode)) {
        errno = EISDIR;
        return 0;
    }
    // A rename needs write permission on the folder, not on the old file, so the file's own
    // permission is tested here. access sets errno itself; the bit test must set it.
    if (exists && ((existing.st_mode & 0222) == 0 || access(target.c_str(), W_OK) != 0)) {
        if ((existing.st_mode & 0222) == 0)
            errno = EACCES;
        return 0;
    }
    const std::string_view bytes(static_cast<const char*>(data), static_cast<size_t>(length));
    if (!WriteFileAtomic(target, bytes, 0600, kAtomicSyncAll | kAtomicKeepMode)) {
        if (errno == 0)
            errno = EIO;
        return 0;
    }
    return length;
}
