// An index's input folder for local adds: a path from a request is opened
// only beneath it (openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS, so
// that check and open cannot race), must be a regular file within the size
// limit, and is deleted only through its folder's descriptor once the
// device and inode still match what was read.
#pragma once

#include "archivestore/store_result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

// A file opened beneath the input folder.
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

    // Unlinks the file when the name still refers to the same inode; 0 when
    // removed, -1 otherwise.
    int RemoveIfUnchanged() const;
    void Close();
};

class CInputFolder {
public:
    CInputFolder() = default;
    CInputFolder(const CInputFolder&) = delete;
    CInputFolder& operator=(const CInputFolder&) = delete;
    ~CInputFolder();

    // Opens folder (made when missing), relative to the working folder or
    // absolute; its canonical path is kept. kStoreOk or kStoreIOError.
    int Open(const std::string& folder);
    const std::string& Path() const { return canonical; }

    // Opens the absolute path if it lies beneath the folder: kStoreOk, or
    // kStoreRefused (outside, a symbolic link or ".." on the way, not a
    // regular file, larger than maxSize, missing).
    int OpenFile(std::string_view absolute, int64_t maxSize, CConfinedFile& file) const;

private:
    int rootFd = -1;
    std::string canonical;
};
