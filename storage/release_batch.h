// Moves out of a store that share their syncs: each move leaves in one
// batch the files written under temporary names (to sync and rename into
// place), the folders whose entries must be durable, and the source files
// to delete once all that is. Flush syncs the new files together on the
// sync pool's threads, so that they reach the device as few flushes, renames
// them, syncs each folder once for the whole batch, and hands the sources
// to a thread of its own that deletes them and syncs their folders (an
// unlink may wait on the device: the caller goes on meanwhile). Until Flush
// a message stays in its source, so a crash in between brings it back (at
// worst to be handled again), never loses it.
#pragma once

#include "storage/file_sync_pool.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class CReleaseBatch {
public:
    CReleaseBatch() = default;
    CReleaseBatch(const CReleaseBatch&) = delete;
    CReleaseBatch& operator=(const CReleaseBatch&) = delete;
    // Flushes what is left.
    ~CReleaseBatch();

    // A file written whole under a temporary name in the folder of path,
    // to be synced and renamed to path first; that folder is synced after.
    void CommitFirst(const std::string& temporary, const std::string& path);
    // A folder whose entries are to be durable before any source goes.
    void SyncFirst(const std::string& folder);
    // A file to delete once the folders are synced; its folder is synced
    // after the deletes.
    void ReleaseAfter(const std::string& path);
    // Told at the end of the next Flush, with its result, in the order
    // given: for work that must wait until the new files are in place.
    using Flushed = std::function<void(bool flushed)>;
    void AfterFlush(Flushed told);
    // The source files waiting for Flush.
    size_t Waiting() const { return sources.size(); }
    // Whether a Flush has anything to do.
    bool Empty() const { return commits.empty() && sources.empty() && folders.empty() && tells.empty(); }

    // Syncs the new files and renames them into place, syncs the folders
    // (each once), then starts deleting the sources and syncing their
    // folders without waiting for that, and empties the batch. When a sync
    // or rename fails the sources are kept (and handled again after a
    // restart; a new file that was not renamed is removed): false, as when
    // the deletes of an earlier Flush failed. Then tells what AfterFlush was
    // given, with whether the new files are in place.
    bool Flush();
    // Waits until the sources of every Flush so far are deleted and their
    // folders synced: false when any of that failed since the last report.
    bool Settle();

private:
    bool FlushFiles();

    std::vector<std::pair<std::string, std::string>> commits;  // temporary, path
    std::vector<std::string> folders;
    std::vector<std::string> sources;
    std::vector<Flushed> tells;
    CFileSyncPool syncs;
    std::atomic<bool> deleteFailed{false};  // since the last report
    CFileSyncPool deletes;                  // the sources' deletes and folder syncs
};
