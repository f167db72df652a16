// Whole-file writes that never leave a damaged or half-written file under
// the target's name: the bytes go to a temporary file beside the target
// (created new with O_EXCL and O_NOFOLLOW, so never through a link or an
// existing file), which is synced, renamed over the target and made durable
// by syncing the folder. Until Commit the target is as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

enum : unsigned {
    kAtomicSyncData = 1,    // fsync the new file before the rename
    kAtomicSyncFolder = 2,  // fsync the folder after the rename
    kAtomicSyncAll = kAtomicSyncData | kAtomicSyncFolder,
    kAtomicKeepMode = 4,    // an existing target's permission bits go to the new file
    // The regular file the rename replaces stays open for TakeReplaced, so
    // that freeing its blocks (a large file's take milliseconds) happens
    // when that descriptor is closed, where the caller chooses, and not
    // inside the rename.
    kAtomicHoldReplaced = 8,
};

class CAtomicFile {
public:
    CAtomicFile() = default;
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;
    // Removes the temporary file of a write not committed.
    ~CAtomicFile();

    // Starts a new version of name (a single file name) in the folder open
    // as folderFd (not owned; it must stay open until Commit), with
    // permission mode. temporaryName is the name the bytes go to first; empty
    // picks a fresh "qj<hex>.tmp" name. A leftover file (or link) of a given
    // temporary name is removed first; anything else in its place (a folder)
    // fails the write. false (errno set) when nothing could be created.
    bool BeginAt(int folderFd, const std::string& name, mode_t mode, const std::string& temporaryName = "");
    // The same for path: its folder is opened here and kept until the end.
    bool Begin(const std::string& path, mode_t mode, const std::string& temporaryName = "");

    // The new file, open for writing (-1 before Begin).
    int Descriptor() const { return fd; }
    // The temporary file's path: the folder as given to Begin and its name
    // ("" after BeginAt).
    const std::string& TemporaryPath() const { return temporaryPath; }
    // Appends bytes to the new file; false on a short write (the write then
    // fails at Commit as well).
    bool Write(std::string_view bytes);

    // Syncs as flags ask, closes and renames the new file over the target.
    // false (errno set; the temporary file removed, the target untouched)
    // when any step failed or Begin had not succeeded.
    bool Commit(unsigned flags = kAtomicSyncAll);
    // Drops the new file; the target stays as it was, errno as it was.
    void Abandon();
    // After a Commit with kAtomicHoldReplaced: the descriptor (read-only)
    // of the file that the new one replaced, now owned by the caller; -1
    // when there was none (or it was not a regular file). Not taken, it is
    // closed with this object or its next Begin.
    int TakeReplaced();

private:
    // Opens the target as it is, for TakeReplaced (-1 when it is missing
    // or not a regular file).
    void HoldTarget();
    void CloseReplaced();

    int fd = -1;
    int folderFd = -1;
    int ownedFolderFd = -1;
    int replaced = -1;
    bool failed = false;
    std::string target;
    std::string temporary;
    std::string temporaryPath;
};

// Writes bytes as the whole new content of path (see CAtomicFile); false on
// any failure (errno telling why), leaving the old file as it was.
bool WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode, unsigned flags = kAtomicSyncAll,
                     const std::string& temporaryName = "");
// The same for name in the folder open as folderFd.
bool WriteFileAtomicAt(int folderFd, const std::string& name, std::string_view bytes, mode_t mode,
                       unsigned flags = kAtomicSyncAll);
