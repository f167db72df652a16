// Compaction, repair and export of every folder of a mailbox, and which
// folder is being compacted (guarded by the mailbox lock): DeleteFolder and
// Unload leave that folder alone.
#pragma once

#include <cstdint>
#include <string>

class CMailFolderStore;
class CThread;
class CUserMailbox;

class CMailboxCompaction {
public:
    explicit CMailboxCompaction(CUserMailbox& mailbox) : mailbox(mailbox) {}
    CMailboxCompaction(const CMailboxCompaction&) = delete;
    CMailboxCompaction& operator=(const CMailboxCompaction&) = delete;

    bool NeedsCompaction();
    // Compacts each folder in list order while thread (may be null) has no
    // stop request; the mailbox lock is let go while a folder compacts, and
    // that folder is marked so DeleteFolder and Unload leave it alone. The
    // last folder's result (0 when nothing was due and force is not set).
    int64_t Compact(CThread* thread, bool force);
    void RepairAll();
    // Exports every folder: into path/<folder name> each with
    // perFolderDirectory (the name cleaned as a file name; with cleanNames
    // off '/' keeps making subfolders, but no component may leave path),
    // else all into path with names prefixed by the folder's. The number of
    // messages written.
    int32_t ExportAll(const std::string& path, bool perFolderDirectory, bool asEml, bool cleanNames);
    // Whether folder (any folder for null) is being compacted.
    bool IsCompacting(const CMailFolderStore* folder);
    // The name of the folder being compacted ("" when none).
    std::string CompactingFolderName();

private:
    CUserMailbox& mailbox;
    const CMailFolderStore* compacting = nullptr;
};
