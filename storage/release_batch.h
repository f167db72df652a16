// Moves out of a store that share their syncs: each move leaves in one
// batch the files written under temporary names (to sync and rename into
// place), the folders whose entries must be durable, and the source files
// to delete once all that is. A flush syncs the new files together on the
// sync pool's threads, so that they reach the device as few flushes, renames
// them, syncs each folder once for the whole batch, and hands the sources
// to a thread of its own that deletes them and syncs their folders (an
// unlink may wait on the device: the caller goes on meanwhile). Until its
// flush has ended a message stays in its source, so a crash in between
// brings it back (at worst to be handled again), never loses it.
//
// The new files are grouped by the source they are copies of: those added
// since the group began (StartGroup, or the last source given) belong to
// the next source given. A source goes only when every copy in its group
// came into place; one whose copy could not be renamed stays, to be handled
// again, while the sources whose copies all went are deleted, never to be
// handled twice.
//
// A flush may run while the caller goes on (Start): what is added meanwhile
// goes with the next flush, and each flush's after-flush work is told on
// the caller's thread (Collect) once that flush has ended, in the order the
// flushes were started.
#pragma once

#include "storage/file_sync_pool.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CReleaseBatch {
public:
    CReleaseBatch() = default;
    CReleaseBatch(const CReleaseBatch&) = delete;
    CReleaseBatch& operator=(const CReleaseBatch&) = delete;
    // Flushes what is left and waits for every flush under way.
    ~CReleaseBatch();

    // A file written whole under a temporary name in the folder of path,
    // to be synced and renamed to path first; that folder is synced after.
    // It is a copy of the source that ends its group (ReleaseAfter).
    void CommitFirst(const std::string& temporary, const std::string& path);
    // A folder whose entries are to be durable before any source goes.
    void SyncFirst(const std::string& folder);
    // A file to delete once the folders are synced and the copies of its
    // group are in place; its folder is synced after the deletes. Ends the
    // group: what is committed next belongs to the next source.
    void ReleaseAfter(const std::string& path);
    // Begins a new group: the files committed so far and not followed by a
    // source are copies of no source to come (a message that left its
    // source by rename, or stayed in it), so their failure keeps none.
    void StartGroup() { groupOpen = false; }
    // Told once the next flush has ended, with its result, in the order
    // given, on the thread that collects it: for work that must wait until
    // the new files are in place.
    using Flushed = std::function<void(bool flushed)>;
    void AfterFlush(Flushed told);
    // The number of the flush that what is added now goes with: flushes are
    // numbered from 1 in the order they are started.
    uint64_t NextFlush() const { return started + 1; }
    // The source files waiting for the next flush.
    size_t Waiting() const { return waiting; }
    // Whether the next flush has anything to do.
    bool Empty() const { return groups.empty() && folders.empty() && tells.empty(); }

    // Starts the flush of what was added (nothing when Empty) and returns
    // without waiting: the new files are synced and renamed into place, the
    // folders synced (each once), then the sources are deleted and their
    // folders synced. When a sync fails the sources are all kept (and
    // handled again after a restart; a new file that was not renamed is
    // removed); when a rename fails, the sources of the groups whose copies
    // did not all come into place are (the flush counts as failed), and the
    // rest go. ended, when set, is called on the syncing thread as each
    // flush ends (to wake the thread that collects).
    void Start();
    // Tells the after-flush work of the flushes that have ended, oldest
    // first, stopping at the first still under way. False when one of them
    // failed, or a delete of an earlier flush did, since the last report.
    bool Collect();
    // Whether a flush has ended and waits to be collected.
    bool Ended() const { return endedFlushes.load() > 0; }
    // Whether a started flush has not been collected yet.
    bool Flushing() const { return !running.empty(); }
    // Starts what was added and waits for every flush under way, collecting
    // them all (Collect's answer).
    bool Flush();
    // Waits until the sources of every flush so far are deleted and their
    // folders synced: false when any of that failed since the last report.
    bool Settle();
    // Called on the syncing thread whenever a flush ends; set before the
    // first Start.
    void SetEnded(std::function<void()> signal) { ended = std::move(signal); }
    // What syncs a path for the flushes and the deletes
    // (CFileSyncPool::SetSyncer); set before the first Start.
    void SetSyncer(const CFileSyncPool::Syncer& syncer)
    {
        syncs.SetSyncer(syncer);
        deletes.SetSyncer(syncer);
    }

private:
    // A source (empty when none follows) and the new files that are its copies.
    struct Group {
        std::vector<std::pair<std::string, std::string>> commits;  // temporary, path
        std::string source;
    };
    // One started flush: what it carries and, once ended, its result.
    struct Running {
        std::vector<Group> groups;
        std::vector<std::string> folders;
        std::vector<std::string> released;  // the sources whose copies are all in place
        std::vector<Flushed> tells;
        bool renamed = false;
        bool allRenamed = true;
        bool flushed = false;
        std::atomic<bool> done{false};
    };
    // The group that what is added now joins, begun when none is open.
    Group& OpenGroup();
    // Runs on the syncing thread once the flush's file syncs have run:
    // renames each group's copies into place, stopping a group at its first
    // failure (the rest of its new files are removed).
    static void RenameGroups(Running& flush);
    // Runs on the syncing thread once the flush's syncs have all run.
    void End(Running& flush, bool synced);

    std::vector<Group> groups;
    bool groupOpen = false;  // the last group takes the next commit
    size_t waiting = 0;      // groups with a source
    std::vector<std::string> folders;
    std::vector<Flushed> tells;
    uint64_t started = 0;
    std::deque<std::shared_ptr<Running>> running;  // oldest first
    std::atomic<int> endedFlushes{0};              // ended and not collected
    std::function<void()> ended;
    CFileSyncPool syncs;
    std::atomic<bool> deleteFailed{false};  // since the last report
    CFileSyncPool deletes;                  // the sources' deletes and folder syncs
};
