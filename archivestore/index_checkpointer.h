// The index writer's checkpoints, taken off its path: a thread with a
// connection of its own copies the write-ahead log back into the database
// while the writer goes on committing.
//
// Hooked to the writer's commits (which replaces SQLite's own automatic
// checkpoint on that connection), it is woken after each commit that
// leaves the log at threshold pages or more, and runs a PASSIVE
// checkpoint, which never waits for the writer or a reader. The log starts
// again from its beginning only when a write transaction begins with every
// frame copied and no reader on it; a writer that keeps committing while
// the thread copies rarely meets that, so the log is bounded by the writer
// itself: a commit that leaves it at the hard limit or more checkpoints
// inline, after the thread's checkpoint in hand (the two never run at
// once), as the automatic checkpoint did. Durability is SQLite's: commits
// still sync the log, and a checkpoint is safe to interrupt at any point.
// A checkpoint that finds the log busy (the writer in the middle of a
// commit, or another process checkpointing) has only come too early: it is
// counted, not logged, and the next commit past the threshold asks again.
// A failed checkpoint is logged and counted; it never fails a commit.
#pragma once

#include "platform/thread.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <stop_token>

class CLog;
struct sqlite3;

class CIndexCheckpointer {
public:
    // The automatic checkpoint's own setting of the index writer, in pages.
    static constexpr int kDefaultThreshold = 8192;
    // The hard limit, in thresholds: the writer then copies only what was
    // committed since the thread's last checkpoint began, so a higher one
    // saves it little and makes the log larger.
    static constexpr int kHardLimitFactor = 4;

    struct Counts {
        int64_t background = 0;  // checkpoints run by the thread
        int64_t inlined = 0;     // run by the writer at the hard limit
        int64_t busy = 0;        // either, finding the log busy
        int64_t failures = 0;    // either, ending in an error
        int64_t largestLog = 0;  // the most pages a commit left in the log
        int64_t lastLog = 0;     // the pages the last commit left there
    };

    CIndexCheckpointer();
    CIndexCheckpointer(const CIndexCheckpointer&) = delete;
    CIndexCheckpointer& operator=(const CIndexCheckpointer&) = delete;
    // Stops.
    ~CIndexCheckpointer();

    // Opens a connection of its own to the database at path (in WAL mode,
    // open on writer), starts the thread and hooks writer's commits, with
    // the hard limit at kHardLimitFactor thresholds. Failures are written
    // to log when given. kStoreOk, or kStoreIOError with nothing started
    // and the writer left as it was.
    int Start(sqlite3* writer, const std::string& path, CLog* log, int threshold = kDefaultThreshold);
    // Unhooks the writer, ends the thread after the checkpoint in hand and
    // closes the connection; a checkpoint asked for and not begun is left
    // to the next one (or to the writer's close). Call before the writer
    // closes; from the writer's thread, or while it does not commit.
    void Stop();
    bool Started() const { return thread != nullptr; }

    Counts GetCounts() const;

private:
    // SQLite's commit hook of the writer: pages is the log's length.
    static int OnCommit(void* self, sqlite3* writer, const char* name, int pages);
    void Committed(sqlite3* writer, int pages);
    void Run(std::stop_token stop);
    // Runs a PASSIVE checkpoint on db and counts it; the caller holds
    // checkpointing.
    void Checkpoint(sqlite3* db, int64_t Counts::*count);

    struct ConnectionCloser {
        void operator()(sqlite3* db) const;
    };

    CLog* log = nullptr;
    sqlite3* writer = nullptr;  // hooked while started; owned by the index
    std::unique_ptr<sqlite3, ConnectionCloser> own;
    int threshold = kDefaultThreshold;
    std::unique_ptr<CThread> thread;
    // Held by whoever checkpoints, the thread or the writer.
    std::mutex checkpointing;
    mutable std::mutex lock;
    std::condition_variable_any wake;
    bool wanted = false;    // guarded by lock
    Counts counts;          // guarded by lock
};
