#include "foundation/files/file_ops.h"

#include "foundation/text/binstr.h"
#include "foundation/files/disk_path.h"
#include "foundation/files/file_info.h"
#include "foundation/files/folders.h"
#include "foundation/files/temp_file.h"
#include "platform/sleep_ms.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kReplaceRetries = 6;
constexpr int32_t kReplaceRetryMs = 2;
constexpr int kRenameRetries = 25;
constexpr int32_t kRenameRetryMs = 10;
constexpr int kMoveFolderMode = 0700;

// The folder part of a disk path, up to its last '/'; "" when it has none.
std::string FolderPart(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool CreateTargetFolder(const std::string& target, int folderMode)
{
    std::string folder = FolderPart(target);
    if (folder.empty() || FileReadable(folder.c_str()))
        return true;
    return CreateDirectoryTree(folder.c_str(), folderMode);
}

void ClearReadOnlyTarget(const char* target)
{
    if (IsReadOnly(target))
        SetReadOnly(target, 0);
}

// Copies the content and permissions of a file; the target is created
// exclusively unless overwrite is set. The modification time goes along, as
// a copy keeps it on the platform the data files come from. 0 or an errno.
int CopyRegularFile(const std::string& source, const std::string& target, bool overwrite)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::copy_file(source, target, overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none,
                  error);
    if (error)
        return error.value() ? error.value() : EIO;
    struct stat info;
    if (stat(source.c_str(), &info) == 0) {
        timespec times[2] = {info.st_atim, info.st_mtim};
        utimensat(AT_FDCWD, target.c_str(), times, 0);
    }
    return 0;
}

// A file that moves to another file system is copied, then the source is
// removed. A replacing move copies to a temporary file beside the target and
// renames that over it, so the target is whole at every moment. Folders and
// links do not cross file systems. 0 or an errno.
int MoveAcross(const std::string& source, const std::string& target, bool replace)
{
    struct stat info;
    if (lstat(source.c_str(), &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode))
        return EXDEV;
    if (replace) {
        std::string folder = FolderPart(target);
        CStr temp;
        int descriptor = CreateTempFile(folder.empty() ? "./" : folder.c_str(), &temp);
        if (descriptor < 0)
            return errno ? errno : EIO;
        close(descriptor);
        int error = CopyRegularFile(source, temp.data, true);
        if (!error && rename(temp.data, target.c_str()) != 0)
            error = errno;
        if (error) {
            unlink(temp.data);
            return error;
        }
    } else {
        int error = CopyRegularFile(source, target, false);
        if (error)
            return error;
    }
    return unlink(source.c_str()) == 0 ? 0 : errno;
}

// 0 or an errno; EEXIST when the target exists.
int RenameNoReplace(const std::string& source, const std::string& target)
{
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    int error = errno;
    if (error == EXDEV)
        return MoveAcross(source, target, false);
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
        return error;
    // The file system cannot refuse to replace in a rename. A hard link can:
    // it fails on an existing name.
    if (link(source.c_str(), target.c_str()) == 0)
        return unlink(source.c_str()) == 0 ? 0 : errno;
    if (errno == EEXIST)
        return EEXIST;
    // No hard links either (folders, some file systems): test, then rename.
    struct stat info;
    if (lstat(target.c_str(), &info) == 0)
        return EEXIST;
    return rename(source.c_str(), target.c_str()) == 0 ? 0 : errno;
}

// 0 or an errno.
int RenameReplacing(const std::string& source, const std::string& target)
{
    if (rename(source.c_str(), target.c_str()) == 0)
        return 0;
    int error = errno;
    return error == EXDEV ? MoveAcross(source, target, true) : error;
}

}  // namespace

bool RemoveFileIfExists(const char* path)
{
    return FileExists(path) && unlink(DiskPath(path).c_str()) == 0;
}

bool DeleteFileSafe(const char* path, int)
{
    return !PathIsEmpty(path) && unlink(DiskPath(path).c_str()) == 0;
}

bool CopyFileWithOptions(const char* source, const char* target, int createFolder, int clearReadOnly,
                         int overwrite, int folderMode)
{
    if (PathIsEmpty(source) || PathIsEmpty(target))
        return false;
    std::string diskTarget = DiskPath(target);
    if (createFolder && !CreateTargetFolder(diskTarget, folderMode))
        return false;
    if (clearReadOnly)
        ClearReadOnlyTarget(target);
    int error = CopyRegularFile(DiskPath(source), diskTarget, overwrite != 0);
    return error == 0 || (!overwrite && error == EEXIST);
}

bool MoveFileWithOptions(const char* source, const char* target, int createFolder, int clearReadOnly,
                         int replace)
{
    if (PathIsEmpty(source) || PathIsEmpty(target))
        return false;
    std::string diskTarget = DiskPath(target);
    if (createFolder && !CreateTargetFolder(diskTarget, kMoveFolderMode))
        return false;
    if (clearReadOnly)
        ClearReadOnlyTarget(target);
    if (replace)
        return RenameReplacing(DiskPath(source), diskTarget) == 0;
    int error = RenameNoReplace(DiskPath(source), diskTarget);
    return error == 0 || error == EEXIST;
}

int RenameFile(const char* oldPath, const char* newPath)
{
    if (PathIsEmpty(oldPath) || PathIsEmpty(newPath))
        return 0;
    return RenameNoReplace(DiskPath(oldPath), DiskPath(newPath)) == 0;
}

bool MoveFileReplace(const char* oldPath, const char* newPath)
{
    if (PathIsEmpty(oldPath) || PathIsEmpty(newPath))
        return false;
    std::string source = DiskPath(oldPath);
    std::string target = DiskPath(newPath);
    for (int attempt = 0;; ++attempt) {
        int error = RenameReplacing(source, target);
        if (error == 0)
            return true;
        if (attempt >= kReplaceRetries || (error != EBUSY && error != ETXTBSY))
            return false;
        SleepMs(kReplaceRetryMs);
    }
}

bool RenameFileRetry(const char* oldPath, const char* newPath)
{
    if (PathIsEmpty(oldPath) || PathIsEmpty(newPath))
        return false;
    for (int attempt = 0;; ++attempt) {
        if (RenameFile(oldPath, newPath))
            return true;
        if (attempt >= kRenameRetries)
            return false;
        SleepMs(kRenameRetryMs);
    }
}
