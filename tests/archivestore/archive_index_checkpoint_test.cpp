// The index writer's checkpointer: the log stays bounded while commits go
// on and every row reads back from a fresh connection; the thread copies
// the log with no help from the writer; one that finds the log busy is
// no failure and the next commit asks again; a reader holding an old snapshot
// past the hard limit stops neither the writer nor the log's restart once
// it ends; and a stop with a checkpoint asked for leaves the writer the
// last connection, whose close copies the log in and removes it.
#include "archivestore/archive_index.h"
#include "archivestore/index_checkpointer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace {

constexpr int kThreshold = 64;  // pages
constexpr int kHardLimit = kThreshold * CIndexCheckpointer::kHardLimitFactor;
constexpr int kPageSize = 4096;
constexpr int kRowsPerCommit = 8;  // of 3,000 bytes: a page each
// More than the pages one commit adds to the log.
constexpr int kCommitPagesAtMost = 32;

// A memory file system where there is one: the commits' syncs cost nothing.
std::filesystem::path CheckpointTestBase()
{
    std::error_code error;
    return std::filesystem::is_directory("/dev/shm", error) ? std::filesystem::path("/dev/shm")
                                                            : std::filesystem::temp_directory_path();
}

int64_t CountRowsOf(sqlite3* db)
{
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &count, nullptr);
    int64_t rows = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
    sqlite3_finalize(count);
    return rows;
}

// A table written by one connection in WAL mode, synchronous=FULL, its
// checkpoints taken by a checkpointer with a small threshold.
class CheckpointedWriter {
public:
    CheckpointedWriter() : folder(CheckpointTestBase()), path(folder.Path("index.db"))
    {
        EXPECT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
        EXPECT_EQ(Execute(writer, "PRAGMA page_size = 4096; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
                                  "CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)"),
                  SQLITE_OK);
        EXPECT_EQ(checkpointer.Start(writer, path, nullptr, kThreshold), kStoreOk);
    }
    ~CheckpointedWriter()
    {
        checkpointer.Stop();
        sqlite3_close(writer);
    }

    static int Execute(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

    // One transaction of kRowsPerCommit rows; true when it committed.
    bool Commit()
    {
        bool good = Execute(writer, "BEGIN IMMEDIATE") == SQLITE_OK;
        for (int i = 0; good && i < kRowsPerCommit; ++i)
            good = Execute(writer, "INSERT INTO t(v) VALUES(randomblob(3000))") == SQLITE_OK;
        good = good && Execute(writer, "COMMIT") == SQLITE_OK;
        committed += good ? kRowsPerCommit : 0;
        return good;
    }
    // Commits until the last commit left at least pages in the log (at
    // most limit commits); false when a commit fails or the limit is met.
    bool CommitUntilLogHolds(int pages, int limit = 1000)
    {
        for (int i = 0; i < limit; ++i)
            if (!Commit())
                return false;
            else if (checkpointer.GetCounts().lastLog >= pages)
                return true;
        return false;
    }
    // The rows a new connection reads.
    int64_t FreshCount() const
    {
        sqlite3* reader = nullptr;
        sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr);
        int64_t rows = CountRowsOf(reader);
        sqlite3_close(reader);
        return rows;
    }
    uintmax_t FileBytes(const char* suffix) const
    {
        std::error_code error;
        uintmax_t bytes = std::filesystem::file_size(path + suffix, error);
        return error ? 0 : bytes;
    }

    TempFolder folder;
    std::string path;
    sqlite3* writer = nullptr;
    CIndexCheckpointer checkpointer;
    int64_t committed = 0;
};

}  // namespace

TEST(IndexCheckpointer, CommitsKeepTheLogBoundedAndEveryRowReadable)
{
    CheckpointedWriter table;
    int restarts = 0;
    int64_t before = 0;
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(table.Commit());
        int64_t now = table.checkpointer.GetCounts().lastLog;
        restarts += now < before ? 1 : 0;
        before = now;
    }
    CIndexCheckpointer::Counts counts = table.checkpointer.GetCounts();
    // 300 commits make far more than the hard limit of log: it started
    // again, never growing past the limit by more than a commit.
    EXPECT_GE(restarts, 2);
    EXPECT_LT(counts.largestLog, kHardLimit + kCommitPagesAtMost);
    EXPECT_LE(table.FileBytes("-wal"), 32u + static_cast<uintmax_t>(counts.largestLog) * (kPageSize + 24));
    EXPECT_EQ(counts.failures, 0);
    EXPECT_EQ(table.FreshCount(), table.committed);
}

TEST(IndexCheckpointer, TheThreadCopiesTheLogIntoTheDatabase)
{
    CheckpointedWriter table;
    uintmax_t empty = table.FileBytes("");
    ASSERT_TRUE(table.CommitUntilLogHolds(kThreshold));
    ASSERT_TRUE(WaitUntil([&] { return table.checkpointer.GetCounts().background >= 1; }));
    // The pages are in the database file, copied by the thread alone.
    EXPECT_GE(table.FileBytes(""), empty + static_cast<uintmax_t>(kThreshold / 2) * kPageSize);
    EXPECT_EQ(table.checkpointer.GetCounts().inlined, 0);
    EXPECT_EQ(table.checkpointer.GetCounts().failures, 0);
}

TEST(IndexCheckpointer, ACheckpointFindingTheLogBusyIsNoFailureAndTheNextCommitAsksAgain)
{
    CheckpointedWriter table;
    uintmax_t empty = table.FileBytes("");
    ASSERT_TRUE(table.Commit());
    // The checkpoint lock of the log's shared index (byte 121 of the -shm
    // file), held through a lock of our own open file, as another process
    // checkpointing would hold it; commits still go on.
    int shm = open((table.path + "-shm").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(shm, 0);
    struct flock hold = {};
    hold.l_type = F_WRLCK;
    hold.l_whence = SEEK_SET;
    hold.l_start = 121;
    hold.l_len = 1;
    ASSERT_EQ(fcntl(shm, F_OFD_SETLK, &hold), 0);
    ASSERT_TRUE(table.CommitUntilLogHolds(kThreshold));
    ASSERT_TRUE(WaitUntil([&] { return table.checkpointer.GetCounts().background >= 1; }));
    EXPECT_GE(table.checkpointer.GetCounts().busy, 1);
    EXPECT_EQ(table.checkpointer.GetCounts().failures, 0);
    EXPECT_LT(table.FileBytes(""), empty + static_cast<uintmax_t>(kThreshold / 2) * kPageSize);

    close(shm);
    const int64_t busy = table.checkpointer.GetCounts().busy;
    ASSERT_TRUE(table.Commit());
    ASSERT_TRUE(WaitUntil([&] { return table.checkpointer.GetCounts().background >= 2; }));
    EXPECT_EQ(table.checkpointer.GetCounts().busy, busy);
    EXPECT_EQ(table.checkpointer.GetCounts().failures, 0);
    EXPECT_GE(table.FileBytes(""), empty + static_cast<uintmax_t>(kThreshold / 2) * kPageSize);
    EXPECT_EQ(table.FreshCount(), table.committed);
}

TEST(IndexCheckpointer, AReaderHoldingOldFramesStopsNeitherTheWriterNorTheLogsRestart)
{
    CheckpointedWriter table;
    ASSERT_TRUE(table.Commit());
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(table.path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(CheckpointedWriter::Execute(reader, "BEGIN"), SQLITE_OK);
    const int64_t held = CountRowsOf(reader);
    EXPECT_EQ(held, kRowsPerCommit);

    // Past the hard limit twice over: the writer checkpoints inline, as far
    // as the reader lets it, and goes on.
    ASSERT_TRUE(table.CommitUntilLogHolds(2 * kHardLimit));
    EXPECT_GE(table.checkpointer.GetCounts().inlined, 1);
    EXPECT_EQ(CountRowsOf(reader), held);

    // Once the reader ends, the log starts again within a hard limit.
    ASSERT_EQ(CheckpointedWriter::Execute(reader, "COMMIT"), SQLITE_OK);
    sqlite3_close(reader);
    bool restarted = false;
    for (int i = 0; !restarted && i < kHardLimit; ++i) {
        ASSERT_TRUE(table.Commit());
        restarted = table.checkpointer.GetCounts().lastLog < kThreshold;
    }
    EXPECT_TRUE(restarted);
    EXPECT_EQ(table.checkpointer.GetCounts().failures, 0);
    EXPECT_EQ(table.FreshCount(), table.committed);
}

TEST(IndexCheckpointer, StoppingWithACheckpointAskedForLeavesTheWriterToCloseLast)
{
    // Stopped as the first checkpoint is asked for, and after many.
    for (bool many : {false, true}) {
        SCOPED_TRACE(many);
        int64_t committed = 0;
        std::string path;
        {
            CheckpointedWriter table;
            ASSERT_TRUE(table.CommitUntilLogHolds(kThreshold));
            for (int i = 0; many && i < 200; ++i)
                ASSERT_TRUE(table.Commit());
            table.checkpointer.Stop();
            EXPECT_FALSE(table.checkpointer.Started());
            committed = table.committed;
            path = table.path;
            // The writer, the last connection, copies the log in and
            // removes it as it closes.
            ASSERT_EQ(sqlite3_close(table.writer), SQLITE_OK);
            table.writer = nullptr;
            EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
            EXPECT_EQ(table.FreshCount(), committed);
        }
    }
}

TEST(IndexCheckpointer, AnIndexClosesWithItsLogCopiedInAndReopensWithEveryRow)
{
    TempFolder folder(CheckpointTestBase());
    const std::string path = folder.Path("ostrel.db");
    std::vector<IndexedMessage> batch(300);
    for (size_t i = 0; i < batch.size(); ++i) {
        batch[i].ref = static_cast<int64_t>(i) + 1;
        batch[i].arrival = "a" + std::to_string(i);
        batch[i].sent = 1700000000 + static_cast<int64_t>(i);
        batch[i].body = "words of message " + std::to_string(i);
    }
    {
        CArchiveIndex index;
        ASSERT_EQ(index.Open(path), kStoreOk);
        ASSERT_EQ(index.Add(batch), kStoreOk);
        index.Close();
        EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
        // Open again after a close, as the store does.
        ASSERT_EQ(index.Open(path), kStoreOk);
        EXPECT_EQ(index.Count(), 300);
    }
    CArchiveIndex reopened;
    ASSERT_EQ(reopened.Open(path), kStoreOk);
    EXPECT_EQ(reopened.Count(), 300);
}
