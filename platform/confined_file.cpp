// Confined opening of paths beneath a folder.
#include "platform/confined_file.h"
#include "platform/platform_result.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Calls openat2 through syscall and leaves the confinement to the kernel during the lookup itself:
// an absolute path, a step out of root or a link at any step makes the open fail.
int OpenBeneath(int root, const std::string& path, uint64_t flags, mode_t mode)
{
    struct open_how how {};
    how.flags = flags;
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    // EAGAIN can mean that a concurrent rename or mount kept the kernel from proving that a ".."
    // step stayed beneath root, and EINTR that a signal cut in; the same call may succeed when
    // repeated.
    do {
        fd = syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    } while (fd < 0 && (errno == EAGAIN || errno == EINTR));
    return static_cast<int>(fd);
}

bool IsSingleFileName(std::string_view name)
{
    // The explicit length 2 keeps the NUL in the searched set; a NUL in a name would cut the path
    // short at c_str().
    return !name.empty() && name.size() <= NAME_MAX && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool IsPlainRelativePath(std::string_view relative)
{
    if (relative.empty() || relative.front() == '/')
        return false;
    // The bound is <= so that a trailing slash yields one last, empty step: "a/" reaches start 2,
    // equal to its size, and is refused, while "a/b" passes.
    for (size_t start = 0; start <= relative.size();) {
        size_t end = std::min(relative.find('/', start), relative.size());
        if (!IsSingleFileName(relative.substr(start, end - start)))
            return false;
        start = end + 1;
    }
    return true;
}

CConfinedFile::CConfinedFile(CConfinedFile&& other) noexcept
{
    *this = std::move(other);
}

CConfinedFile& CConfinedFile::operator=(CConfinedFile&& other) noexcept
{
    // Self-assignment would otherwise close the descriptors that are to be kept.
    if (this != &other) {
        Close();
        fd = other.fd;
        folderFd = other.folderFd;
        name = std::move(other.name);
        device = other.device;
        inode = other.inode;
        size = other.size;
        other.fd = other.folderFd = -1;
    }
    return *this;
}

CConfinedFile::~CConfinedFile()
{
    Close();
}

void CConfinedFile::Close()
{
    if (fd >= 0)
        close(fd);
    if (folderFd >= 0)
        close(folderFd);
    fd = folderFd = -1;
}

int CConfinedFile::RemoveIfUnchanged() const
{
    struct stat info {};
    if (folderFd < 0 || fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return kPlatformFailed;
    // While fd stays open its inode number cannot be reused, so a file newly created under the
    // name does not match.
    if (info.st_dev != device || info.st_ino != inode)
        return kPlatformFailed;
    return unlinkat(folderFd, name.c_str(), 0) == 0 ? kPlatformOk : kPlatformFailed;
}

bool CConfinedFile::Open(int root, std::string_view relative, int64_t maxSize)
{
    Close();
    if (root < 0 || !IsPlainRelativePath(relative)) {
        errno = EINVAL;
        return false;
    }
    // "a/b/c.dat" splits into "a/b" and "c.dat"; a bare "c.dat" gets "." as its folder.
    size_t cut = relative.rfind('/');
    std::string folderPart = cut == std::string_view::npos ? "." : std::string(relative.substr(0, cut));
    std::string leaf(cut == std::string_view::npos ? relative : relative.substr(cut + 1));
    int folder = OpenBeneath(root, folderPart, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    // The name alone, beneath its own folder: no link is followed.
    int opened = OpenBeneath(folder, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) {
        close(folder);
        return false;
    }
    // Stored before the checks, so that Close releases both descriptors when one fails.
    fd = opened;
    folderFd = folder;
    name = std::move(leaf);
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxSize) {
        // Worked out first because errno has to be set after Close, which may change it. If fstat
        // failed, info is still zero and the result is EINVAL.
        const bool tooLarge = S_ISREG(info.st_mode) && info.st_size > maxSize;
        Close();
        errno = tooLarge ? EFBIG : EINVAL;
        return false;
    }
    device = info.st_dev;
    inode = info.st_ino;
    size = info.st_size;
    return true;
}
