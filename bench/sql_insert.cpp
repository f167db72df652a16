// Prepared inserts through the SQL layer beside the same inserts made with
// the sqlite3 C API directly: the same rows, the same table and transaction
// size, on a file database and in memory.
#include "bench/bench_folder.h"
#include "storage/sql_database.h"
#include "storage/sql_statement.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace {

constexpr int kRowsPerTransaction = 1000;
// No key or unique constraint, so the same rows can go in again on each iteration; the table just
// grows by 1000 rows a pass.
const char kCreateTable[] = "CREATE TABLE t (szName VARCHAR(45), nCount INTEGER, lnSize INTEGER)";

// The rows both sides insert: an address-like text and two numbers.
struct BenchRow {
    std::string name;
    int32_t count;
    int64_t size;
};

const std::vector<BenchRow>& BenchRows()
{
    static const std::vector<BenchRow> rows = [] {
        std::vector<BenchRow> made;
        for (int i = 0; i < kRowsPerTransaction; ++i)
            made.push_back({"user" + std::to_string(i * 7919 % 100000) + "@example.org", i, 1000000007LL * i});
        return made;
    }();
    return rows;
}

// The database path: a file in a fresh folder, or ":memory:".
std::string BenchPath(const BenchFolder& folder, bool inMemory)
{
    return inMemory ? ":memory:" : folder.path + "bench.db";
}

void BM_LayerPreparedInsert(benchmark::State& state)
{
    // Declared before the database and the statement, so it is destroyed after them.
    BenchFolder folder;
    CSQLDatabase db;
    db.SetOpenFlags(kSqlOpenCreate);
    // 101 is SQLITE_DONE, the code of a statement that ran to its end; the open reports success
    // with 0.
    if (db.Open(BenchPath(folder, state.range(0) != 0).c_str()) != 0 || db.ExecuteSQL(kCreateTable) != 101) {
        state.SkipWithError("open failed");
        return;
    }
    // Built and prepared once, outside the loop: an iteration measures binding, stepping and the
    // transaction, not the making of the SQL text. The parameter numbers 1 to 3 are the indexes
    // bound below.
    CSQLStatement insert;
    insert.Change().InsertInto("t");
    insert.Change().SetText("szName", SqlParam(1));
    insert.Change().SetText("nCount", SqlParam(2));
    insert.Change().SetText("lnSize", SqlParam(3));
    insert.Change().FinishInsert();
    if (insert.Prepare(&db, 0) != 0) {
        state.SkipWithError("prepare failed");
        return;
    }
    const std::vector<BenchRow>& rows = BenchRows();
    for (auto _ : state) {
        db.Begin(kSqlBeginExclusive);
        for (const BenchRow& row : rows) {
            insert.BindReset();
            insert.BindText(1, row.name.c_str());
            insert.BindInt(2, row.count);
            insert.BindInt64(3, row.size);
            if (db.Execute(insert) != 101)
                state.SkipWithError("insert failed");
        }
        db.Commit();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRowsPerTransaction);
}
// Argument 0 runs on the file, 1 in memory.
BENCHMARK(BM_LayerPreparedInsert)->Arg(0)->Arg(1)->ArgNames({"memory"});

void BM_RawPreparedInsert(benchmark::State& state)
{
    BenchFolder folder;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(BenchPath(folder, state.range(0) != 0).c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        state.SkipWithError("open failed");
        // SQLite usually hands back a handle even when the open fails, and it has to be closed
        // too.
        sqlite3_close(db);
        return;
    }
    // The settings the layer's open makes.
    sqlite3_busy_timeout(db, 60000);
    sqlite3_exec(db, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = PERSIST; PRAGMA recursive_triggers = ON;",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t (szName,nCount,lnSize) VALUES($_PRM1,$_PRM2,$_PRM3);\n", -1, &insert,
                       nullptr);
    const std::vector<BenchRow>& rows = BenchRows();
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr, nullptr);
        for (const BenchRow& row : rows) {
            sqlite3_clear_bindings(insert);
            // A statement that has been stepped refuses new bindings until it is reset.
            sqlite3_reset(insert);
            // SQLITE_TRANSIENT makes SQLite copy the text during the call, so that copy is part of
            // the measured time.
            sqlite3_bind_text(insert, 1, row.name.c_str(), static_cast<int>(row.name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 2, row.count);
            sqlite3_bind_int64(insert, 3, row.size);
            if (sqlite3_step(insert) != SQLITE_DONE)
                state.SkipWithError("insert failed");
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRowsPerTransaction);
    // The statement goes first: sqlite3_close refuses with SQLITE_BUSY while one is still open.
    sqlite3_finalize(insert);
    sqlite3_close(db);
}
BENCHMARK(BM_RawPreparedInsert)->Arg(0)->Arg(1)->ArgNames({"memory"});

}  // namespace
