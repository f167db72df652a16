// A folder held open for confined opening.
#include "platform/confined_folder.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

CConfinedFolder::~CConfinedFolder()
{
    Close();
}

void CConfinedFolder::Close()
{
    if (fd >= 0)
        close(fd);
    fd = -1;
    canonical.clear();
}

bool CConfinedFolder::Open(const std::string& folder, bool create)
{
    Close();
    if (folder.empty() || folder.find('\0') != std::string::npos)
        return false;
    // A failure here is not decisive: realpath and open below determine whether the folder can be
    // used.
    if (create) {
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
    }
    // Links in the folder's own path are resolved here, once; the ban on links applies only
    // beneath it.
    char resolved[PATH_MAX];
    if (!realpath(folder.c_str(), resolved))
        return false;
    fd = open(resolved, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    canonical = resolved;
    return true;
}

bool CConfinedFolder::OpenFile(std::string_view relative, int64_t maxSize, CConfinedFile& file) const
{
    // On a closed folder fd is -1, which CConfinedFile::Open refuses with EINVAL after closing
    // what file held.
    return file.Open(fd, relative, maxSize);
}

BeneathKind CConfinedFolder::Look(std::string_view relative) const
{
    if (fd < 0 || !IsPlainRelativePath(relative))
        return BeneathKind::kRefused;
    // O_PATH needs no read permission on the folder itself; O_DIRECTORY makes a regular file fail
    // with ENOTDIR, hence kRefused.
    int found = OpenBeneath(fd, std::string(relative), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (found >= 0) {
        close(found);
        return BeneathKind::kFolder;
    }
    return errno == ENOENT ? BeneathKind::kMissing : BeneathKind::kRefused;
}

BeneathKind CConfinedFolder::LookBeneath(const std::string& root, const std::string& path)
{
    std::string base = root;
    // Stops at one character so that a root of "/" is kept.
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string rest = path;
    while (rest.size() > 1 && rest.back() == '/')
        rest.pop_back();
    if (rest.compare(0, base.size(), base) != 0)
        return BeneathKind::kRefused;
    rest.erase(0, base.size());
    // A shared prefix is not enough: with root "/data", "/database" leaves "base" and is refused,
    // while "/data/x" leaves "x". A root of "/" has already taken the separator with it.
    if (!rest.empty() && base != "/") {
        if (rest.front() != '/')
            return BeneathKind::kRefused;
        rest.erase(0, 1);
    }
    int rootFd = open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // A root that does not exist gives kMissing, another failure kRefused. Without O_NOFOLLOW in
    // the open, root may itself be a link.
    if (rootFd < 0)
        return errno == ENOENT ? BeneathKind::kMissing : BeneathKind::kRefused;
    BeneathKind kind = BeneathKind::kFolder;
    if (!rest.empty()) {
        if (!IsPlainRelativePath(rest)) {
            kind = BeneathKind::kRefused;
        } else {
            int found = OpenBeneath(rootFd, rest, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            kind = found >= 0 ? BeneathKind::kFolder : errno == ENOENT ? BeneathKind::kMissing : BeneathKind::kRefused;
            if (found >= 0)
                close(found);
        }
    }
    close(rootFd);
    return kind;
}
