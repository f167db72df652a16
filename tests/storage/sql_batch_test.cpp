// Batched writes and transactions: how many calls share one EXCLUSIVE
// transaction, when it commits, and what a crash inside a batch leaves.
#include "storage/sql_transaction.h"
#include "tests/support/storage/crash_child.h"
#include "tests/support/storage/sql_scratch.h"

#include <functional>

namespace {

// Drives the batch calls of a scratch connection and judges them by result code, by the batch
// counter and by the statement texts recorded while they run. Time comes from a variable read
// through SqlBatchClock, so a test ages a batch by adding seconds instead of waiting. The codes
// are SQLite's own: 101 for done, 100 for a row, 0 for OK. The last test kills a child process
// inside an open batch to see what the file keeps.
time_t gSqlBatchNow = 1000000;
time_t SqlBatchClock()
{
    return gSqlBatchNow;
}

class SqlBatch : public SqlScratch {
protected:
    void SetUp() override
    {
        SqlScratch::SetUp();
        // The variable outlives a test, so seconds added by one must not age the batches of the
        // next.
        gSqlBatchNow = 1000000;
        db->SetClock(SqlBatchClock);
        ASSERT_EQ(db->ExecuteSQL("CREATE TABLE t (a INTEGER)"), 101);
        RecordStatements();
    }
    void Insert(int value)
    {
        ASSERT_EQ(db->ExecuteSQL(("INSERT INTO t VALUES (" + std::to_string(value) + ")").c_str()), 101);
    }
};

TEST_F(SqlBatch, ThousandAndOneCallsShareOneTransaction)
{
    for (int i = 0; i < 1001; ++i) {
        ASSERT_EQ(db->BatchBegin(), i == 0 ? 101 : 0) << i;
        Insert(i);
    }
    EXPECT_EQ(CountRun("BEGIN EXCLUSIVE TRANSACTION"), 1);
    EXPECT_EQ(CountRun("COMMIT"), 0);
    // The counter starts at 0 with the call that begins and rises by one for a call that joins, so
    // 1001 calls leave 1000.
    EXPECT_EQ(db->GetBatchCounter(), 1000);
    // The 1002nd call commits and begins the next batch.
    EXPECT_EQ(db->BatchBegin(), 101);
    EXPECT_EQ(CountRun("COMMIT"), 1);
    EXPECT_EQ(CountRun("BEGIN EXCLUSIVE TRANSACTION"), 2);
    EXPECT_EQ(db->GetBatchCounter(), 0);
    EXPECT_EQ(db->BatchCommit(), 101);
    EXPECT_EQ(db->GetBatchCounter(), -1);
    // Nothing open: nothing runs.
    const size_t before = statementsRun.size();
    EXPECT_EQ(db->BatchCommit(), 0);
    EXPECT_EQ(statementsRun.size(), before);
}

TEST_F(SqlBatch, AnOldBatchCommitsAtTheNextCall)
{
    ASSERT_EQ(db->BatchBegin(), 101);
    Insert(1);
    // Age counts from the begin, not from the last joining call: begun at 1000000, the batch takes
    // a call at 1000300 and is closed by one at 1000301, a second later.
    gSqlBatchNow += 300;
    EXPECT_EQ(db->BatchBegin(), 0) << "300 seconds still join";
    gSqlBatchNow += 1;
    EXPECT_EQ(db->BatchBegin(), 101) << "301 seconds commit and begin again";
    EXPECT_EQ(CountRun("COMMIT"), 1);
    EXPECT_EQ(CountRun("BEGIN EXCLUSIVE TRANSACTION"), 2);

    db->ForceBatchCommit();
    EXPECT_EQ(db->BatchBegin(), 101);
    EXPECT_EQ(CountRun("COMMIT"), 2);
    db->BatchCommit();
    db->ForceBatchCommit();
    EXPECT_EQ(db->GetBatchCounter(), -1) << "no batch to force";
}

TEST_F(SqlBatch, WalBatchesCheckpointAfterCommit)
{
    db.reset();
    db = std::make_unique<CSQLDatabase>();
    db->SetJournalMode("WAL");
    ASSERT_EQ(db->Open(path.c_str()), 0);
    RecordStatements();
    ASSERT_EQ(db->BatchBegin(), 101);
    Insert(1);
    EXPECT_EQ(db->BatchCommit(), 100);
    EXPECT_EQ(statementsRun, (std::vector<std::string>{"BEGIN EXCLUSIVE TRANSACTION", "INSERT INTO t VALUES (1)",
                                                       "COMMIT", "PRAGMA wal_checkpoint;"}));
    EXPECT_EQ(db->WalCheckpoint(), 100);
}

TEST_F(SqlBatch, FailedBeginLeavesNoBatchOpen)
{
    CSQLDatabase holder;
    ASSERT_EQ(holder.Open(path.c_str()), 0);
    ASSERT_EQ(holder.Begin(kSqlBeginExclusive), 101);
    db->SetBusyTimeout(0);
    db->Close();
    ASSERT_EQ(db->Open(path.c_str()), 0);
    EXPECT_EQ(db->BatchBegin(), SQLITE_BUSY);
    // -1 means no batch. Any other value here would make the next call join a transaction that was
    // never begun.
    EXPECT_EQ(db->GetBatchCounter(), -1);
    ASSERT_EQ(holder.Commit(), 101);
    EXPECT_EQ(db->BatchBegin(), 101) << "the next call begins the batch";
    EXPECT_EQ(db->BatchCommit(), 101);
}

TEST_F(SqlBatch, ScopedTransactionRollsBackUnlessCommitted)
{
    {
        CSQLTransaction transaction(db.get(), kSqlBeginImmediate);
        ASSERT_TRUE(transaction.IsActive());
        Insert(1);
    }
    EXPECT_EQ(Scalar("SELECT count(*) FROM t"), "0");
    {
        CSQLTransaction transaction(db.get(), kSqlBeginDeferred);
        Insert(2);
        EXPECT_EQ(transaction.Commit(), 101);
        EXPECT_FALSE(transaction.IsActive());
        EXPECT_EQ(transaction.Restart(), 101);
        Insert(3);
        EXPECT_EQ(transaction.Rollback(), 101);
    }
    EXPECT_EQ(Scalar("SELECT group_concat(a) FROM t"), "2");
    {
        CSQLTransaction outer(db.get(), kSqlBeginPlain);
        CSQLTransaction inner(db.get(), kSqlBeginPlain);
        EXPECT_TRUE(outer.IsActive());
        EXPECT_FALSE(inner.IsActive()) << "a transaction within a transaction fails";
    }
    EXPECT_EQ(CountRun("BEGIN IMMEDIATE TRANSACTION"), 1);
    EXPECT_EQ(CountRun("BEGIN DEFERRED TRANSACTION"), 2) << "begun and restarted";
    // The immediate scope's end, the explicit Rollback and the outer scope's end; the inner
    // transaction never began and rolls back nothing.
    EXPECT_EQ(CountRun("ROLLBACK"), 3);
    // The inner begin counts too, although SQLite refused it.
    EXPECT_EQ(CountRun("BEGIN TRANSACTION"), 2);
}

// A child process writes a committed batch, then opens a second one, writes
// into it until SQLite has spilled pages into the file, tells the parent and
// is killed there. Only the open batch is lost, and the file is sound.
TEST_F(SqlBatch, KilledInsideABatchLosesOnlyThatBatch)
{
    db.reset();
    const int64_t reached = RunAndKill(
        [&](const std::function<void(int64_t)>& report) {
            CSQLDatabase writer;
            writer.Open(path.c_str());
            // A small page cache makes the open batch reach the file itself.
            writer.SetCacheSize(10);
            for (int i = 0; i < 300; ++i) {
                writer.BatchBegin();
                CSQLStatement insert;
                insert.Change().InsertInto("t");
                // SetInt writes a 0 as well, unlike SetInt64: the row for i = 0 is among the 300
                // counted below.
                insert.Change().SetInt("a", i);
                insert.Change().FinishInsert();
                writer.Execute(insert);
            }
            writer.BatchCommit();
            report(1);
            writer.BatchBegin();
            writer.ExecuteSQL("CREATE TABLE lost (b TEXT)");
            for (int i = 0; i < 3000; ++i)
                writer.ExecuteSQL("INSERT INTO lost VALUES (hex(randomblob(200)))");
            // Touches committed rows as well, so a missing rollback would show as a sum of -300
            // instead of 0 + 1 + ... + 299 = 44850.
            writer.ExecuteSQL("UPDATE t SET a = -1");
            report(2);
            // Keeps the child alive with its batch open, so no destructor ends the transaction
            // before the kill.
            pause();
        },
        2, 0);
    ASSERT_EQ(reached, 2) << "the child did not reach its open batch";

    // The journal is hot: the sqlite3 program rolls it back as it reads.
    EXPECT_GT(std::filesystem::file_size(path), 100000u) << "the open batch had reached the file";
    EXPECT_EQ(Sqlite3("PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(Sqlite3("SELECT count(*), sum(a) FROM t; SELECT count(*) FROM sqlite_master WHERE name='lost';"),
              "300|44850\n0\n");
    db = std::make_unique<CSQLDatabase>();
    ASSERT_EQ(db->Open(path.c_str()), 0);
    EXPECT_EQ(Scalar("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Scalar("SELECT min(a) FROM t"), "0");
}

}  // namespace
