// The on-disk B-tree as a key-value index beside SQLite used as a key-value
// table (INTEGER PRIMARY KEY, one transaction, prepared statements) and
// std::map in memory: N inserts with one durable commit at the end, and
// finds of present keys in a table of 100,000.
#include "bench/bench_folder.h"
#include "storage/bih_index.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kFindTableSize = 100000;

// The same count and seed give the same keys in the same order, which is what makes the three
// stores comparable. Keys may repeat: 100,000 draws from 2^28 values give about 19 equal pairs on
// average, so each insert path has to cope with a key it already holds.
std::vector<uint64_t> Keys(int count, uint32_t seed)
{
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> keys(static_cast<size_t>(count));
    // The mask keeps the low 28 bits, so every key also fits SQLite's signed 64-bit integer as a
    // non-negative number.
    for (auto& key : keys)
        key = rng() & 0xFFFFFFF;
    return keys;
}

sqlite3* OpenTable(const std::string& path)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS kv(k INTEGER PRIMARY KEY, v INTEGER NOT NULL)", nullptr, nullptr,
                 nullptr);
    return db;
}

// The explicit transaction gives one commit for the whole batch; without it every INSERT would
// commit on its own.
void FillTable(sqlite3* db, const std::vector<uint64_t>& keys)
{
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    // OR IGNORE lets a repeated key pass without a constraint error. The first row stays, as with
    // map.emplace, and its value would be the same key + 1 anyway.
    sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO kv(k, v) VALUES(?, ?)", -1, &insert, nullptr);
    for (uint64_t key : keys) {
        sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(key));
        sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(key + 1));
        sqlite3_step(insert);
        // A stepped statement must be reset before its parameters can be bound again.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void BihInsert(benchmark::State& state)
{
    std::vector<uint64_t> keys = Keys(static_cast<int>(state.range(0)), 1);
    for (auto _ : state) {
        // Declared before the index so that it is destroyed after it. Creating the folder and
        // opening the index are part of the timed work.
        BenchFolder folder;
        CBihIndex index;
        index.Open(folder.path.c_str(), "b", 28, 683);
        for (uint64_t key : keys)
            index.Insert(key, key + 1);
        index.Flush();
    }
    // Counts the inserts asked for, repeated keys included.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void SqliteInsert(benchmark::State& state)
{
    std::vector<uint64_t> keys = Keys(static_cast<int>(state.range(0)), 1);
    for (auto _ : state) {
        BenchFolder folder;
        sqlite3* db = OpenTable(folder.path + "kv.db");
        FillTable(db, keys);
        // Closing is timed too. FillTable has already finalized its statement; sqlite3_close would
        // refuse with SQLITE_BUSY while one was open.
        sqlite3_close(db);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void MapInsert(benchmark::State& state)
{
    std::vector<uint64_t> keys = Keys(static_cast<int>(state.range(0)), 1);
    for (auto _ : state) {
        std::map<uint64_t, uint64_t> map;
        for (uint64_t key : keys)
            map.emplace(key, key + 1);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Finds through the write side (nodes cached after the first touch) or,
// with state.range(0) set, through the read side after a reopen.
void BihFind(benchmark::State& state)
{
    BenchFolder folder;
    std::vector<uint64_t> keys = Keys(kFindTableSize, 2);
    {
        // The scope destroys the building index before the timed one opens the same files, so the
        // finds don't start with the nodes that the inserts touched.
        CBihIndex index;
        index.Open(folder.path.c_str(), "f", 28, 683);
        for (uint64_t key : keys)
            index.Insert(key, key + 1);
        index.Flush();
    }
    CBihIndex index;
    index.Open(folder.path.c_str(), "f", 28, 683);
    bool readSide = state.range(0) != 0;
    size_t at = 0;
    for (auto _ : state) {
        // Walks the keys in insertion order and starts over after 100,000 finds, so every find
        // looks for a key that was inserted.
        uint64_t key = keys[at++ % keys.size()];
        benchmark::DoNotOptimize(readSide ? index.FindRead(key) : index.Find(key));
    }
    state.SetItemsProcessed(state.iterations());
}

void SqliteFind(benchmark::State& state)
{
    BenchFolder folder;
    std::vector<uint64_t> keys = Keys(kFindTableSize, 2);
    sqlite3* db = OpenTable(folder.path + "kv.db");
    FillTable(db, keys);
    sqlite3_stmt* select = nullptr;
    // Prepared once outside the loop, so parsing and planning the SQL aren't timed.
    sqlite3_prepare_v2(db, "SELECT v FROM kv WHERE k = ?", -1, &select, nullptr);
    size_t at = 0;
    for (auto _ : state) {
        sqlite3_bind_int64(select, 1, static_cast<sqlite3_int64>(keys[at++ % keys.size()]));
        if (sqlite3_step(select) == SQLITE_ROW)
            benchmark::DoNotOptimize(sqlite3_column_int64(select, 0));
        // Ends the statement and with it its implicit read transaction. As no outer transaction is
        // open, each find pays for starting and ending one.
        sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations());
}

void MapFind(benchmark::State& state)
{
    std::vector<uint64_t> keys = Keys(kFindTableSize, 2);
    std::map<uint64_t, uint64_t> map;
    for (uint64_t key : keys)
        map.emplace(key, key + 1);
    size_t at = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(map.find(keys[at++ % keys.size()]));
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// With 1,000 keys the fixed cost of folder, open and commit weighs heavily on each insert; 100,000
// keys spread it a hundred times thinner.
BENCHMARK(BihInsert)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteInsert)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(MapInsert)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BihFind)->Arg(0)->Arg(1);
BENCHMARK(SqliteFind);
BENCHMARK(MapFind);
