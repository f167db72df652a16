// Syncs files and folders on a few threads of its own, so that the syncs
// that wait together reach the device as one flush while the caller works on.
// A caller that must not wait (the main loop) starts a batch and is told on
// the syncing thread when the batch is through; it may also hand the pool
// files to remove (an unlink may wait on the device, as a sync does).
#pragma once

#include "platform/thread.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CFileSyncPool {
public:
    static constexpr size_t kThreads = 8;  // the most the pool keeps

    CFileSyncPool();
    CFileSyncPool(const CFileSyncPool&) = delete;
    CFileSyncPool& operator=(const CFileSyncPool&) = delete;
    // Waits for the syncs under way and ends the threads.
    ~CFileSyncPool();

    // Starts syncing the data of files and the entries of folders, and
    // empties both lists. Threads are made when first needed; when none can
    // be had the syncs run here and now.
    void Start(std::vector<std::string>& files, std::vector<std::string>& folders);
    // Waits until every sync started so far has run: true when each one
    // succeeded since the last Wait (a file gone since counts as synced).
    bool Wait();

    // Told once a batch's syncs have all run: true when each succeeded.
    using BatchDone = std::function<void(bool synced)>;
    // Starts syncing the data of files and the entries of folders as one
    // batch and empties both lists; done runs once the last of them has
    // run, on the thread that ran it (here, for an empty batch or when no
    // thread can be had). Wait also waits for batches; a batch's failure is
    // its own and not Wait's.
    void StartBatch(std::vector<std::string>& files, std::vector<std::string>& folders, BatchDone done);

    // A batch's second stage, run on the syncing thread once every file of
    // the batch is synced: it changes what those files made durable (a
    // rename into place) and names the folders whose entries must then
    // reach the disk; false ends the batch as failed.
    using BatchStep = std::function<bool(std::vector<std::string>& folders)>;
    // Starts syncing files as one batch and empties the list; once all
    // succeeded, then runs and the folders it names join the batch (a sync
    // of one of them that has not begun yet serves this batch too). done
    // runs once the last sync has run: true when the files, then and the
    // folders all succeeded; a failed file sync skips then. Without files,
    // then runs here and now. So one wait covers data, rename and folder,
    // with no trip back to the caller between them.
    void StartBatchThen(std::vector<std::string>& files, BatchStep then, BatchDone done);
    // What a hand-off step names once its files are written out: the files
    // whose data, and the folders whose entries, must then reach the disk.
    using MoveStep = std::function<bool(std::vector<std::string>& files, std::vector<std::string>& folders)>;
    // For files moved into place before they are synced: their data are
    // written out to the device and waited for (no journal commit, no
    // cache flush), then moves them and names what must reach the disk, and
    // those syncs run as the batch's second stage, where one commit makes
    // the moved files' data and their new entries durable together (its
    // flush puts the data written out before it on the disk first). A crash
    // thus finds either the old entries, or the new ones with their whole
    // data. done as StartBatchThen's; a failed write-out skips then.
    void StartWrittenThenSync(std::vector<std::string>& files, MoveStep then, BatchDone done);
    // Removes the files one after another on one of the pool's threads,
    // then syncs each of their folders once, and empties files. done (may be
    // null) is told as StartBatch's: true when every folder sync succeeded
    // (a file already gone counts as removed). Wait also waits for it.
    void StartRemoval(std::vector<std::string>& files, BatchDone done);

    // What syncs one path (a folder when folder is set): true when it
    // succeeded. The system's data and folder syncs by default; a test
    // puts one in that fails. Set before the first sync starts.
    using Syncer = std::function<bool(const std::string& path, bool folder)>;
    void SetSyncer(Syncer syncer);

private:
    struct Batch {
        size_t remaining = 0;
        bool failed = false;
        BatchStep then;  // runs once the syncs so far are through, then cleared
        MoveStep move;   // likewise, after the write-outs of StartWrittenThenSync
        BatchDone done;
    };
    struct Job {
        std::string path;
        bool folder = false;
        bool forWait = false;  // a sync of Start, whose result goes to Wait
        // The batches waiting for this sync; one folder sync serves every
        // batch that asked for that folder before it began.
        std::vector<std::shared_ptr<Batch>> batches;
        // Files to remove before the folder syncs of a removal (the job's
        // path is then empty).
        std::vector<std::string> removals;
        bool writeOut = false;  // the file's data written out, not synced
    };
    // The batches whose syncs have all run, each with whether they all
    // succeeded.
    using Told = std::vector<std::pair<std::shared_ptr<Batch>, bool>>;

    // A thread's loop: jobs while there are any, else a sleep until a wake
    // is handed to it or the pool ends.
    void Work();
    // Runs one job: its sync, or its removals and their folders' syncs.
    bool Run(const Job& job);
    // Makes threads up to the work queued and wakes a sleeping one for each
    // of the added jobs; false when none can be had.
    bool Staff(size_t added);
    // Queues the jobs and makes threads for them; false when none can be had.
    bool Queue(std::vector<std::string>& files, std::vector<std::string>& folders,
               const std::shared_ptr<Batch>& batch);
    // Queues the jobs (guard holds the lock), or, when no thread can be
    // had, lets the lock go and syncs them here and now.
    void QueueOrRun(std::unique_lock<std::mutex>& guard, std::vector<std::string>& files,
                    std::vector<std::string>& folders, const std::shared_ptr<Batch>& batch);
    // Counts a job's result; the batches it was the last of, with their
    // results (carried on by the caller, outside the lock).
    Told Finish(const Job& job, bool ok);
    // Carries a batch whose syncs so far have all run (outside the lock):
    // runs its step and queues the folders it names, or tells its done.
    void Carry(const std::shared_ptr<Batch>& batch, bool synced);
    // What StartBatch and StartBatchThen share.
    void StartStaged(std::vector<std::string>& files, std::vector<std::string>& folders, BatchStep then,
                     BatchDone done);
    // Syncs jobs here and now, carrying their batches to the end: for a
    // pool that could not make a thread.
    void RunHere(std::deque<Job> jobs);

    std::mutex mutex;
    std::condition_variable wake;  // work arrived, or the end
    std::condition_variable idle;  // nothing queued or being synced
    std::deque<Job> queue;
    std::vector<std::unique_ptr<CThread>> workers;
    Syncer sync;
    size_t busy = 0;
    size_t sleeping = 0;  // threads waiting for work
    size_t wakes = 0;     // wakes handed to sleepers and not yet taken; never above sleeping
    bool failed = false;
    bool ending = false;  // the pool is going: threads end once the queue is empty
};
