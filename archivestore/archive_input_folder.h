// An index's input folder for local adds: a path from a request is opened
// only beneath it (see platform/confined_folder.h), must be a regular file
// within the size limit, and is deleted only through its folder's
// descriptor once the device and inode still match what was read.
#pragma once

#include "archivestore/store_result.h"
#include "platform/confined_folder.h"

#include <cstdint>
#include <string>
#include <string_view>

class CInputFolder {
public:
    // Opens folder (made when missing), relative to the working folder or
    // absolute; its canonical path is kept. kStoreOk or kStoreIOError.
    int Open(const std::string& folder);
    const std::string& Path() const { return folder.Path(); }

    // Opens the absolute path if it lies beneath the folder: kStoreOk,
    // kStoreTooLarge for a regular file larger than maxSize, or
    // kStoreRefused (outside, a symbolic link or ".." on the way, not a
    // regular file, missing).
    int OpenFile(std::string_view absolute, int64_t maxSize, CConfinedFile& file) const;

private:
    CConfinedFolder folder;
};
