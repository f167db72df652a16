// The connection: open sequence, journal modes, busy time-out, pragmas and
// the trace logs switched on by their files.
#include "platform/thread.h"
#include "storage/sql_statement.h"
#include "tests/support/storage/sql_scratch.h"
#include "tests/support/working_folder_scope.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Opens connections on temporary files with different flags, journal modes and time-outs, and
// checks the state they report, the statements they run and the lines they log. Those settings are
// made before Open, which applies them; a second Open on an open connection changes nothing until
// Close. SqlConnection works on the scratch file, while SqlTrace changes into a folder of its own,
// because the logs are found by a relative path. Result codes are SQLite's: 0 for OK, 1 for an
// error, 100 for a row, 101 for done.
class SqlConnection : public SqlScratch {};

TEST_F(SqlConnection, OpenIssuesThePragmasForReadWriteOnly)
{
    db.reset();
    struct Case {
        int32_t flags;
        const char* journal;
        bool pragmas;
        const char* modeInFile;  // as the connection reads it back
    };
    // The order counts: WAL mode is stored in the file, and the read-only case expects what the
    // case before it left.
    const Case cases[] = {
        {kSqlOpenCreate, "PERSIST", true, "persist"},
        {kSqlOpenReadWrite, "WAL", true, "wal"},
        // Read-only: nothing issued; the file stays in WAL mode.
        {kSqlOpenReadOnly, "PERSIST", false, "wal"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.journal + std::to_string(test.flags));
        CSQLDatabase connection;
        connection.SetOpenFlags(test.flags);
        connection.SetJournalMode(test.journal);
        ASSERT_EQ(connection.Open(path.c_str()), 0);
        // The open has run: read what the connection now says.
        CSQLStatement mode("PRAGMA journal_mode;");
        ASSERT_EQ(connection.Execute(mode), 100);
        EXPECT_STREQ(mode.GetText(0), test.modeInFile);
        CSQLStatement keys("PRAGMA foreign_keys;");
        ASSERT_EQ(connection.Execute(keys), 100);
        // Foreign keys are a setting of the connection and off unless asked for, so 0 shows that
        // the open issued nothing.
        EXPECT_STREQ(keys.GetText(0), test.pragmas ? "1" : "0");
        CSQLStatement triggers("PRAGMA recursive_triggers;");
        ASSERT_EQ(connection.Execute(triggers), 100);
        EXPECT_STREQ(triggers.GetText(0), test.pragmas ? "1" : "0");
        // The flag follows the mode that was asked for, not the file: the read-only case has a WAL
        // file and no flag.
        EXPECT_EQ((connection.GetEffectiveOpenFlags() & SQLITE_OPEN_WAL) != 0, std::string(test.journal) == "WAL");
    }
}

TEST_F(SqlConnection, OnlyUpperCaseWalAddsTheWalFlag)
{
    db.reset();
    for (const auto& [mode, walFlag] : std::vector<std::pair<const char*, bool>>{
             {"WAL", true}, {"wal", false}, {"PERSIST", false}, {"DELETE", false}}) {
        SCOPED_TRACE(mode);
        CSQLDatabase connection;
        connection.SetJournalMode(mode);
        connection.SetSharedCache(std::string(mode) == "DELETE");
        ASSERT_EQ(connection.Open(path.c_str()), 0);
        EXPECT_EQ((connection.GetEffectiveOpenFlags() & SQLITE_OPEN_WAL) != 0, walFlag);
        EXPECT_EQ((connection.GetEffectiveOpenFlags() & SQLITE_OPEN_SHAREDCACHE) != 0, std::string(mode) == "DELETE");
    }
    // Shared cache is a switch for the whole process, so the DELETE case must not leave it on for
    // later tests.
    sqlite3_enable_shared_cache(0);
}

TEST_F(SqlConnection, SecondOpenKeepsTheConnectionAndCloseReopens)
{
    sqlite3* first = db->Handle();
    EXPECT_EQ(db->Open(folder.Path("other.db").c_str()), 0);
    // The same handle and no other.db: the second Open returns 0 without using the new path.
    EXPECT_EQ(db->Handle(), first);
    EXPECT_FALSE(folder.Exists("other.db"));
    EXPECT_EQ(db->Close(), 0);
    EXPECT_FALSE(db->IsOpen());
    EXPECT_EQ(db->Close(), 0);
    CSQLStatement statement("SELECT 1");
    EXPECT_EQ(db->Execute(statement), 1) << "a closed connection runs nothing";
    // Run without a database, the statement reports its own error text instead of one from SQLite.
    EXPECT_EQ(statement.Execute(nullptr, 0), 1);
    EXPECT_STREQ(statement.GetErrorText(), "No DB");

    CSQLDatabase missing;
    // SQLite can create a missing file but not a missing folder, and a failed open leaves the
    // object closed.
    EXPECT_EQ(missing.Open(folder.Path("absent/none.db").c_str()), SQLITE_CANTOPEN);
    EXPECT_FALSE(missing.IsOpen());
}

TEST_F(SqlConnection, PragmaTexts)
{
    RecordStatements();
    EXPECT_EQ(db->Vacuum(), 101);
    EXPECT_EQ(db->SetCacheSize(128000), 101);
    EXPECT_EQ(db->Pragma("user_version", "7"), 101);
    EXPECT_EQ(db->Pragma("user_version", ""), 100);
    EXPECT_EQ(statementsRun, (std::vector<std::string>{"PRAGMA vacuum;", "PRAGMA cache_size = 128000;",
                                                       "PRAGMA user_version = 7;", "PRAGMA user_version;"}));
    EXPECT_EQ(Scalar("PRAGMA cache_size"), "128000");
}

// A second connection holding the file's write lock makes a write wait for
// the busy time-out and then fail with SQLITE_BUSY.
TEST_F(SqlConnection, BusyTimeOutWaitsForTheLock)
{
    ASSERT_EQ(db->ExecuteSQL("CREATE TABLE t (a)"), 101);
    CSQLDatabase holder;
    ASSERT_EQ(holder.Open(path.c_str()), 0);
    ASSERT_EQ(holder.Begin(kSqlBeginExclusive), 101);

    for (int32_t timeout : {0, 300}) {
        SCOPED_TRACE(timeout);
        CSQLDatabase waiter;
        waiter.SetBusyTimeout(timeout);
        ASSERT_EQ(waiter.Open(path.c_str()), 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(waiter.ExecuteSQL("INSERT INTO t VALUES (1)"), SQLITE_BUSY);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // This is a lower bound alone, since a busy machine may take longer; with 0 the write need
        // not wait.
        EXPECT_GE(waited.count(), timeout);
        EXPECT_STREQ(waiter.GetLastError(), "database is locked");
    }
    // The default waits a minute: long enough for the holder to finish.
    CThread release("Release");
    // Until Join, holder belongs to this thread: the test itself touches only patient, whose write
    // succeeds when the lock goes after about 200 ms.
    release.StartBody([&](std::stop_token) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        holder.Commit();
    });
    CSQLDatabase patient;
    ASSERT_EQ(patient.Open(path.c_str()), 0);
    EXPECT_EQ(patient.ExecuteSQL("INSERT INTO t VALUES (1)"), 101);
    release.Join();
}

// Trace logs: the shared one exists when logs/db.log was there as the first
// connection object was made, the per-database one when a name is set.
class SqlTrace : public ::testing::Test {
protected:
    // The log's lines without their date prefix, the start and end lines left out.
    std::vector<std::string> Lines(const std::string& name)
    {
        std::istringstream in(folder.Read("logs/" + name + ".log"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // After the date, the time and the zone's offset.
            const size_t text = line.find(' ', line.find(' ', line.find(' ') + 1) + 1);
            if (line.find("Log started") != std::string::npos || line.find("Log ended") != std::string::npos)
                continue;
            lines.push_back(text == std::string::npos ? line : line.substr(text + 1));
        }
        return lines;
    }

    // Declared before inFolder, so it exists when the scope enters it and is destroyed only after
    // the scope has gone.
    TempFolder folder;
    WorkingFolderScope inFolder{folder.Path()};
};

TEST_F(SqlTrace, SharedLogFollowsTheFileAtTheFirstConnection)
{
    std::string id;
    {
        // This object settles whether there is a shared log while logs/db.log is still absent, and
        // later keeps to that answer.
        auto early = std::make_unique<CSQLDatabase>();
        folder.Write("logs/db.log", "");
        // The file came after the first connection object: no trace at all.
        CSQLDatabase later;
        later.SetOpenFlags(kSqlOpenCreate);
        ASSERT_EQ(later.Open("a.db"), 0);
        ASSERT_EQ(later.ExecuteSQL("CREATE TABLE t (a)"), 101);
        CSQLStatement insert("INSERT INTO t VALUES (1)");
        ASSERT_EQ(later.Execute(insert), 101);
    }
    EXPECT_EQ(folder.Read("logs/db.log"), "");

    {
        // Both connections above are gone, so this one counts as the first again and finds the
        // file written there.
        CSQLDatabase connection;
        connection.SetLogName("mine");
        connection.SetOpenFlags(kSqlOpenCreate);
        ASSERT_EQ(connection.Open("b.db"), 0);
        char hex[32];
        // The log names a connection by the low 32 bits of its address in hex.
        snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&connection)));
        id = hex;
        // Successful ExecuteSQL calls leave no line; of these direct calls, the failing DROP alone
        // appears in the log.
        ASSERT_EQ(connection.ExecuteSQL("CREATE TABLE t (a)"), 101);
        ASSERT_EQ(connection.ExecuteSQL("INSERT INTO t VALUES (1),(2),(3)"), 101);
        // DONE carries the number of changed rows, here the three inserted above.
        CSQLStatement update("UPDATE t SET a=a+1");
        ASSERT_EQ(connection.Execute(update), 101);
        CSQLStatement none("SELECT a FROM t WHERE a > 9");
        ASSERT_EQ(connection.Execute(none), 101);
        CSQLStatement some("SELECT a FROM t");
        ASSERT_EQ(connection.Execute(some), 100);
        EXPECT_EQ(some.RowReset(), 0);
        EXPECT_EQ(some.BindReset(), 0);
        CSQLStatement bad("SELECT absentcol FROM t");
        EXPECT_EQ(connection.Execute(bad), 1);
        CSQLStatement built;
        built.Query().Select(false);
        built.Query().AddColumn("t", "a");
        built.Where().AddEqualsText("t", "a", "it's", true, false);
        // Bound values are logged after the text in quotes: an apostrophe is doubled, and newline
        // and backslash become \x0a and \x5c, which keeps the entry on one line.
        built.Where().AddEqualsText("t", "a", "x\ny\\", false, false);
        built.Query().FinishSelect();
        ASSERT_EQ(connection.Execute(built), 101);
        EXPECT_EQ(connection.ExecuteSQL("DROP TABLE absent"), 1);
        // Begin writes no line, while Commit writes the banner.
        ASSERT_EQ(connection.Begin(kSqlBeginPlain), 101);
        ASSERT_EQ(connection.Commit(), 101);
        CSQLBlob blob;
        EXPECT_EQ(connection.BlobGet("t", "a", 99, true, blob), 1);
    }
    const std::vector<std::string> expected = {
        "Message: Execute(" + id + ":UPDATE t SET a=a+1)",
        "Message: Execute(" + id + ":DONE[3])",
        "Message: Execute(" + id + ":SELECT a FROM t WHERE a > 9)",
        "Message: Execute(" + id + ":NOROWS)",
        "Message: Execute(" + id + ":SELECT a FROM t)",
        "Message: Execute(" + id + ":ROWS)",
        "Message: RowReset(" + id + ")",
        "Message: BindReset(" + id + ")",
        "Message: Execute(" + id + ":SELECT absentcol FROM t)",
        "Error: Execute(" + id + ":no such column: absentcol)",
        "Message: Execute(" + id + ":SELECT t.a FROM t WHERE t.a=? OR t.a=?) ['it''s','x\\x0ay\\x5c']",
        "Message: Execute(" + id + ":NOROWS)",
        "Error: Execute(" + id + ":DROP TABLE absent) no such table: absent",
        "Message: Execute(" + id + ":******************** COMMIT *********************)",
        "Error: BlobGet(" + id + ":t.a 99) no such rowid: 99",
    };
    std::vector<std::string> shared = Lines("db");
    EXPECT_EQ(shared, expected);
    // The per-database log has the version line first, then the same lines.
    std::vector<std::string> own = Lines("mine");
    ASSERT_FALSE(own.empty());
    // Searching backwards from position 0 tests for a prefix; what follows the version is left
    // open.
    EXPECT_EQ(own.front().rfind("Service: DB Version: " + std::string(sqlite3_libversion()) + " (", 0), 0u) << own.front();
    // One line more for the version; the other lines are checked here by number, not by text.
    EXPECT_EQ(own.size(), expected.size() + 1);
}

}  // namespace
