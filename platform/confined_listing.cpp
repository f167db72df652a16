// Listing a folder beneath a confining folder.
#include "platform/confined_listing.h"

#include "platform/confined_file.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool ListBeneath(int root, std::string_view relative, std::vector<BeneathEntry>& entries)
{
    entries.clear();
    int fd;
    if (relative.empty()) {
        // IsPlainRelativePath refuses an empty path, so root itself is opened as "."; the new
        // descriptor has its own read position, and closing it leaves root open.
        fd = openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        if (!IsPlainRelativePath(relative)) {
            errno = EINVAL;
            return false;
        }
        fd = OpenBeneath(root, std::string(relative), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0)
        return false;
    // On success the stream owns fd and closedir closes it; only a failed fdopendir leaves that to
    // this function.
    DIR* folder = fdopendir(fd);
    if (!folder) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return false;
    }
    errno = 0;
    while (const dirent* entry = readdir(folder)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // The stat did not follow links, so a link is dropped here like a socket or pipe, even
        // when it points to a file.
        if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))
            continue;
        entries.push_back(BeneathEntry{std::string(name), S_ISDIR(info.st_mode), static_cast<int64_t>(info.st_size),
                                       info.st_mtime});
        errno = 0;
    }
    // Saved before closedir can change it. After a read failure the entries gathered so far stay
    // in the list, sorted, though the result is false.
    const int failure = errno;
    closedir(folder);
    std::sort(entries.begin(), entries.end(),
              [](const BeneathEntry& a, const BeneathEntry& b) { return a.name < b.name; });
    errno = failure;
    return failure == 0;
}
