// Opening paths only beneath a folder: openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS, so that the check and the open cannot race, and a
// file opened that way that is deleted only through its folder's descriptor
// once the device and inode still match what was opened.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

// Opens path (relative, no step a link, none leading out) beneath the folder
// open as root, with open(2) flags and mode; the descriptor, or -1 with
// errno set.
int OpenBeneath(int root, const std::string& path, uint64_t flags, mode_t mode = 0);

// Whether name can stand as one entry of a folder: not empty, not "." or
// "..", no '/' and no NUL, at most 255 bytes.
bool IsSingleFileName(std::string_view name);

// Whether every step of relative is a single file name (so no step is
// empty, "." or ".."); relative itself is not empty and not absolute.
bool IsPlainRelativePath(std::string_view relative);

// A file opened beneath a folder.
class CConfinedFile {
public:
    CConfinedFile() = default;
    CConfinedFile(CConfinedFile&& other) noexcept;
    CConfinedFile& operator=(CConfinedFile&& other) noexcept;
    CConfinedFile(const CConfinedFile&) = delete;
    CConfinedFile& operator=(const CConfinedFile&) = delete;
    ~CConfinedFile();

    int fd = -1;         // open for reading
    int folderFd = -1;   // the folder holding it (O_PATH)
    std::string name;    // its name in that folder
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = 0;

    // Opens relative (IsPlainRelativePath) beneath root for reading: true
    // when it is a regular file of at most maxSize bytes reached without a
    // link; false (and nothing open) otherwise, errno ENOENT when a step
    // is missing, EFBIG for a regular file larger than maxSize.
    bool Open(int root, std::string_view relative, int64_t maxSize);
    // Unlinks the file when the name still refers to the same inode;
    // kPlatformOk when removed, kPlatformFailed otherwise.
    int RemoveIfUnchanged() const;
    void Close();
};
