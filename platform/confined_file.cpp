// Confined opening of local add paths.
#include "platform/confined_file.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int OpenBeneath(int root, const std::string& path, uint64_t flags)
{
    struct open_how how {};
    how.flags = flags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
        fd = syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EAGAIN);
    return static_cast<int>(fd);
}

}  // namespace

CConfinedFile::CConfinedFile(CConfinedFile&& other) noexcept
{
    *this = std::move(other);
}

CConfinedFile& CConfinedFile::operator=(CConfinedFile&& other) noexcept
{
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
        return -1;
    if (info.st_dev != device || info.st_ino != inode)
        return -1;
    return unlinkat(folderFd, name.c_str(), 0) == 0 ? 0 : -1;
}

CInputFolder::~CInputFolder()
{
    if (rootFd >= 0)
        close(rootFd);
}

int CInputFolder::Open(const std::string& folder)
{
    if (rootFd >= 0)
        close(rootFd);
    rootFd = -1;
    canonical.clear();
    std::string path = folder;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved))
        return kStoreIOError;
    rootFd = open(resolved, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return kStoreIOError;
    canonical = resolved;
    return kStoreOk;
}

int CInputFolder::OpenFile(std::string_view absolute, int64_t maxSize, CConfinedFile& file) const
{
    file.Close();
    if (rootFd < 0 || absolute.find('\0') != std::string_view::npos)
        return kStoreRefused;
    if (absolute.size() <= canonical.size() + 1 || absolute.compare(0, canonical.size(), canonical) != 0 ||
        (canonical != "/" && absolute[canonical.size()] != '/'))
        return kStoreRefused;
    std::string relative(absolute.substr(canonical == "/" ? 1 : canonical.size() + 1));
    // The client names files by their plain path: no step may be empty,
    // "." or "..", even one that would stay beneath the folder.
    for (size_t start = 0; start <= relative.size();) {
        size_t end = std::min(relative.find('/', start), relative.size());
        std::string_view step(relative.data() + start, end - start);
        if (step.empty() || step == "." || step == "..")
            return kStoreRefused;
        start = end + 1;
    }
    size_t cut = relative.rfind('/');
    std::string folderPart = cut == std::string::npos ? "." : relative.substr(0, cut);
    std::string name = cut == std::string::npos ? relative : relative.substr(cut + 1);
    if (name.empty() || name == "." || name == "..")
        return kStoreRefused;
    int folderFd = OpenBeneath(rootFd, folderPart, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return kStoreRefused;
    // The name alone, beneath its own folder: no link is followed.
    int fd = OpenBeneath(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        close(folderFd);
        return kStoreRefused;
    }
    file.fd = fd;
    file.folderFd = folderFd;
    file.name = name;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxSize) {
        file.Close();
        return kStoreRefused;
    }
    file.device = info.st_dev;
    file.inode = info.st_ino;
    file.size = info.st_size;
    return kStoreOk;
}
