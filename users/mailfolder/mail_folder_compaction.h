// A mail folder's compaction and repair: whether one is due, the copy of
// the live messages into a fresh directory swapped in for the folder, and
// the rebuild of a folder from its entry store alone.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class CMailFolderStore;
class CThread;

class CMailFolderCompaction {
public:
    explicit CMailFolderCompaction(CMailFolderStore& folder) : folder(folder) {}
    CMailFolderCompaction(const CMailFolderCompaction&) = delete;
    CMailFolderCompaction& operator=(const CMailFolderCompaction&) = delete;

    // Marks the folder for compaction (an entry could not be read or the
    // index was damaged); the next maintenance pass compacts or repairs it.
    void Request();
    bool CompactionRequested();
    // A compaction is due when one was requested or the removed list holds
    // 10 records or more whose sizes add up to more than 1 MiB.
    bool NeedsCompaction();
    // Copies the live messages, UIDs, flag bytes and attribute words kept,
    // into "<folder>compact/" and swaps it in for the folder ("<folder>backup/"
    // holds the old one meanwhile). The folder stays usable: its lock is let
    // go after each message (thread's Wait throttles, size / 1024 + 10 ms), and
    // whatever changed meanwhile (messages added, flags, removals) is carried
    // over under the lock at the end. Nothing is done unless due or forced.
    // The bytes copied; 0 when nothing was done, the folder was empty (its
    // files are then deleted, its next UID and UID validity kept), the thread
    // asked to stop (the copy is deleted), another compaction runs, or the
    // swap failed (the old folder stays).
    int64_t Compact(CThread* thread, bool force);
    bool IsBeingCompacted();
    // Rebuilds the folder from its entry store alone: each chain of entries
    // becomes a message again, with new UIDs from 1, a new UID validity, the
    // recent flag only and no access-control lines. Runs under the folder lock.
    void Repair();

private:
    CMailFolderStore& folder;
    std::mutex compactionLock;
    bool compactionRequested = false;  // guarded by compactionLock
    bool compacting = false;           // guarded by compactionLock

    // The rest runs under the folder lock.
    void CompactEmptyLocked();
    // Brings target in line with the live list: missing messages copied,
    // flag bytes and attribute words taken over, records it alone has dropped.
    void CarryOverLocked(CMailFolderStore& target);
    // Puts work in place of the folder's directory, keeping the old one in
    // backup until work is in place. false when the folder stayed as it was.
    bool SwapDirectoryLocked(const std::string& work, const std::string& backup);
    std::string WorkDirectory(const char* word) const;
};
