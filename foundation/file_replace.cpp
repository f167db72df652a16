/*
 * Replaces a file's content as a whole: the bytes go to a temporary file in the target's folder,
 * which takes the target's name only after writing, mode and sync have succeeded. On failure the
 * temporary file is removed, 0 is returned and errno tells the cause.
 */
#include "foundation/file_replace.h"

#include "foundation/binstr.h"
#include "foundation/disk_path.h"
#include "foundation/file_ops.h"
#include "foundation/temp_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

bool WriteAll(int descriptor, const char* data, int32_t length)
{
    // One write may take only part of the data, so the loop continues behind what was written.
    while (length > 0) {
        ssize_t written = write(descriptor, data, static_cast<size_t>(length));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        length -= static_cast<int32_t>(written);
    }
    return true;
}

}  // namespace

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
    if (exists && ((existing.st_mode & 0222) == 0 || access(target.c_str(), W_OK) != 0)) {
        // A failed access sets errno itself, but it can succeed for a file without write bits, for
        // instance as root; that case needs EACCES set here.
        if ((existing.st_mode & 0222) == 0)
            errno = EACCES;
        return 0;
    }
    size_t slash = target.rfind('/');
    // Staying in the target's folder keeps both names on one file system, which a plain rename
    // cannot leave.
    std::string folder = slash == std::string::npos ? "./" : target.substr(0, slash + 1);

    CStr temporary;
    int descriptor = CreateTempFile(folder.c_str(), &temporary);
    if (descriptor < 0)
        return 0;
    bool written = WriteAll(descriptor, static_cast<const char*>(data), length) &&
                   (!exists || fchmod(descriptor, existing.st_mode & 07777) == 0) &&
                   fsync(descriptor) == 0;
    // Saved at once, since close and unlink may change errno. A close error counts only when
    // nothing failed before it.
    int cause = written ? 0 : errno;
    if (close(descriptor) != 0 && written) {
        written = false;
        cause = errno;
    }
    if (written && !MoveFileReplace(temporary.data, target.c_str())) {
        written = false;
        cause = errno;
    }
    if (!written) {
        unlink(temporary.data);
        errno = cause ? cause : EIO;
        return 0;
    }
    return length;
}
