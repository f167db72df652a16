// The index writer's checkpoints on a thread of their own.
#include "archivestore/index_checkpointer.h"

#include "archivestore/store_result.h"
#include "core/logs/log.h"

#include <sqlite3.h>

#include <algorithm>

// Moves the write-ahead log's pages into the database either on a background thread or within the
// committing call. SQLite calls OnCommit after a commit on the hooked connection, and Committed
// chooses by log length: do nothing, wake Run, or checkpoint at once. The mutex lock guards the
// request flag and the counters, while checkpointing keeps the two checkpoint paths apart; where
// both are held, checkpointing is taken first.
void CIndexCheckpointer::ConnectionCloser::operator()(sqlite3* db) const
{
    sqlite3_close_v2(db);
}

CIndexCheckpointer::CIndexCheckpointer() = default;

CIndexCheckpointer::~CIndexCheckpointer()
{
    Stop();
}

int CIndexCheckpointer::Start(sqlite3* hooked, const std::string& path, CLog* failures, int pages)
{
    Stop();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // SQLite usually hands back a connection even when opening fails, and it must be closed too,
    // so it is owned before rc is tested.
    own.reset(db);
    sqlite3_busy_timeout(db, 5000);
    // A first read opens the log, which the checkpoints work on.
    if (rc != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA synchronous = FULL; SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
        own.reset();
        return kStoreIOError;
    }
    log = failures;
    writer = hooked;
    threshold = pages;
    {
        std::lock_guard<std::mutex> guard(lock);
        wanted = false;
        counts = {};
    }
    thread = std::make_unique<CThread>("Checkpointer");
    if (thread->StartBody([this](std::stop_token stop) { Run(stop); }) != 1) {
        thread.reset();
        own.reset();
        return kStoreIOError;
    }
    // Hooked last, when thread, connection and threshold are ready, so no commit reaches a
    // half-started object.
    sqlite3_wal_hook(writer, &CIndexCheckpointer::OnCommit, this);
    return kStoreOk;
}

void CIndexCheckpointer::Stop()
{
    if (!thread)
        return;
    // Unhooked first, so no later commit wakes a thread that is ending; the connection goes last
    // because Run uses it.
    sqlite3_wal_hook(writer, nullptr, nullptr);
    writer = nullptr;
    thread->Stop();
    thread.reset();
    own.reset();
}

CIndexCheckpointer::Counts CIndexCheckpointer::GetCounts() const
{
    std::lock_guard<std::mutex> guard(lock);
    return counts;
}

int CIndexCheckpointer::OnCommit(void* self, sqlite3* writer, const char*, int pages)
{
    static_cast<CIndexCheckpointer*>(self)->Committed(writer, pages);
    // The commit is made whatever the checkpoint did.
    return SQLITE_OK;
}

void CIndexCheckpointer::Committed(sqlite3* db, int pages)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        counts.largestLog = std::max<int64_t>(counts.largestLog, pages);
        counts.lastLog = pages;
        if (pages < threshold)
            return;
        // With the default threshold, 8191 pages return above, 8192 to 32767 ask the thread, and
        // from 32768 the writer copies itself and withdraws a pending request.
        wanted = pages < threshold * kHardLimitFactor;
    }
    if (pages < threshold * kHardLimitFactor) {
        wake.notify_one();
        return;
    }
    std::lock_guard<std::mutex> guard(checkpointing);
    Checkpoint(db, &Counts::inlined);
}

void CIndexCheckpointer::Run(std::stop_token stop)
{
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(lock);
            wake.wait(guard, stop, [this] { return wanted; });
            if (stop.stop_requested())
                return;
            // Cleared before the checkpoint, so a commit made during it can ask for another.
            wanted = false;
        }
        std::lock_guard<std::mutex> guard(checkpointing);
        Checkpoint(own.get(), &Counts::background);
    }
}

void CIndexCheckpointer::Checkpoint(sqlite3* db, int64_t Counts::*count)
{
    int logged = 0, copied = 0;
    int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &copied);
    // The low byte is the primary code, so extended busy codes count as busy too.
    bool busy = (rc & 0xff) == SQLITE_BUSY;
    bool failed = rc != SQLITE_OK && !busy;
    {
        std::lock_guard<std::mutex> guard(lock);
        ++(counts.*count);
        counts.busy += busy ? 1 : 0;
        counts.failures += failed ? 1 : 0;
    }
    if (failed && log)
        log->Printf(kLogError, kLogCritical, "The index's log could not be copied into %s: %s",
                    sqlite3_db_filename(db, "main"), sqlite3_errmsg(db));
}
