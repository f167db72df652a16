// The header database beside SQLite itself: header rows inserted (with
// their address references, in transactions of 661 rows) per second beside
// the same statements prepared once on the raw sqlite3 API, and a filtered
// listing over 100,000 and 1,000,000 rows beside the sqlite3 program given
// the listing's SQL.
#include "bench/bench_folder.h"
#include "foundation/text/binstr.h"
#include "storage/email_header_store.h"
#include "storage/sql_statement.h"
#include "tests/support/run_tool.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace {

// Both insert benchmarks write this many rows per iteration. At 661 rows a transaction the raw
// writer fills 151 batches (99,811 rows), and the last 189 rows wait for its closing Commit.
constexpr int kInsertRows = 100000;
constexpr int kBatchRows = 661;
// The fill script in ListingDatabase repeats this number as a literal 10000 in its modulo terms,
// so the two must change together.
constexpr int kBenchAddresses = 10000;

std::string BenchAddress(int i)
{
    return "user" + std::to_string(i % kBenchAddresses) + "@example.org";
}

// The row follows from i alone, so both insert benchmarks write the same data. Row 10, for
// example, has size 1010, sender user10, from user70, one recipient user130 and action "spam". The
// largest product, 99,999 * 13, still fits an int.
EmailHeaderRow BenchHeaderRow(int i)
{
    EmailHeaderRow row;
    row.name = std::string("m").append(std::to_string(i));
    row.shortcode = std::string("k").append(std::to_string(i));
    row.size = 1000 + i % 5000;
    row.dateEmail = 1600000000 + i;
    row.subject = std::string("Subject ").append(std::to_string(i));
    row.sender = BenchAddress(i);
    row.from = BenchAddress(i * 7);
    row.fromName = "Name";
    row.action = i % 10 == 0 ? "spam" : "ok";
    row.match = std::to_string(i % 100);
    row.recipients = {BenchAddress(i * 13)};
    return row;
}

// A new database file with the schema and the store row "error" (id 1).
std::unique_ptr<CEmailHeaderStore> BenchCreate(const std::string& path)
{
    auto store = std::make_unique<CEmailHeaderStore>(path.c_str());
    // The id is not handed back. The inserts, the fill script and the listing filter all write 1
    // for the store, which holds because the store is registered first in a new database.
    int64_t id = 0;
    store->RegisterStore("error", &id);
    store->Release(1);
    return store;
}

bool RunSqlite3(const std::string& path, const std::string& scriptPath)
{
    // The shell is there for the input redirection. Both paths are placed between single quotes,
    // so neither may contain one.
    ToolResult result = RunTool({"/bin/sh", "-c", "/usr/bin/sqlite3 -batch '" + path + "' < '" + scriptPath + "'"},
                                600000);
    if (result.exitCode != 0)
        fprintf(stderr, "sqlite3: %d %.500s\n", result.exitCode, result.output.c_str());
    return result.exitCode == 0;
}

// Each iteration gets a database of its own, created while the clock is paused. The store is
// declared after the folder and so is destroyed before it.
void BM_InsertHeaderOurs(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        BenchFolder folder;
        auto store = BenchCreate(folder.path + "h.db");
        state.ResumeTiming();
        for (int i = 0; i < kInsertRows; ++i) {
            if (store->InsertHeader(1, BenchHeaderRow(i)) != 0) {
                state.SkipWithError("insert failed");
                break;
            }
        }
        // Runs with the clock on, so its cost counts towards the rate.
        store->Release(1);
    }
    // kIsRate divides the total by the elapsed time, which UseRealTime makes wall-clock time: 2
    // iterations are 200,000 rows, so 4 seconds would show as 50,000 rows per second.
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(kInsertRows) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InsertHeaderOurs)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The statements the header database runs for one row, prepared once on the
// raw sqlite3 API and bound per row, in exclusive transactions of 661 rows:
// each address looked up and counted up or added, the header row, the
// recipient row.
class RawHeaderWriter {
public:
    // Opens without SQLITE_OPEN_CREATE, so BenchCreate must have made the file and its schema
    // before. A failure at any step leaves ok false, which makes Insert return false. The foreign
    // key and recursive trigger settings belong to the connection and have to be given again on
    // each one.
    explicit RawHeaderWriter(const std::string& path)
    {
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_exec(db, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = PERSIST; PRAGMA recursive_triggers = ON;",
                         nullptr, nullptr, nullptr) != SQLITE_OK)
            return;
        ok = Prepare(&find, "SELECT uid FROM tabEmailAddress WHERE szAddress=?1") &&
             Prepare(&count, "UPDATE tabEmailAddress SET nRefs=nRefs+1 WHERE uid=?1") &&
             Prepare(&add, "INSERT INTO tabEmailAddress (szAddress,nRefs) VALUES(?1,1)") &&
             Prepare(&header,
                     "INSERT INTO tabEmailHeaders (uidStore,nFlags,lnDate,lnDateChanged,szShortcode,nSize,lnDateEmail,"
                     "szUID,szCntry,szIP,szSubj,szSubjNorm,uidSndr,uidFrom,szFrm,szAction,szReason,szData,szError,"
                     "szMatch,szRemoteUID,szVirus) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,"
                     "?18,?19,?20,?21,?22)") &&
             Prepare(&link, "INSERT INTO tabRcptAddr (uidEmail,uidAddr) VALUES(?1,?2)");
    }
    ~RawHeaderWriter()
    {
        // Statements go before the connection, because sqlite3_close refuses with SQLITE_BUSY
        // while one is left. Those that were not prepared are null, which sqlite3_finalize
        // accepts.
        for (sqlite3_stmt* statement : {find, count, add, header, link})
            sqlite3_finalize(statement);
        sqlite3_close(db);
    }

    // Writes one row; false when a statement failed.
    bool Insert(const EmailHeaderRow& row)
    {
        if (!ok)
            return false;
        // A transaction is opened by the first row that needs one, so a Commit with no rows after
        // it leaves nothing open.
        if (batchRows < 0 && sqlite3_exec(db, "BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
        // Turns -1 into 1 for the first row of a transaction and adds one for each later row. The
        // 661st row brings it to kBatchRows, and Insert then commits.
        batchRows = std::max(batchRows, 0) + 1;
        // The addresses come first because the header row stores their ids in uidSndr and uidFrom.
        const int64_t sender = AddressRef(row.sender);
        const int64_t from = AddressRef(row.from);
        const int64_t now = std::time(nullptr);
        sqlite3_bind_int64(header, 1, 1);
        sqlite3_bind_int(header, 2, kHeaderLive);
        sqlite3_bind_int64(header, 3, now);
        sqlite3_bind_int64(header, 4, now);
        sqlite3_bind_int64(header, 6, row.size);
        sqlite3_bind_int64(header, 7, row.dateEmail);
        sqlite3_bind_int64(header, 13, sender);
        sqlite3_bind_int64(header, 14, from);
        const std::pair<int, const std::string*> texts[] = {
            {5, &row.shortcode}, {8, &row.name},      {9, &row.country},   {10, &row.ip},    {11, &row.subject},
            {12, &row.subjectNorm}, {15, &row.fromName}, {16, &row.action}, {17, &row.reason}, {18, &row.data},
            {19, &row.error},    {20, &row.match},    {21, &row.remoteUid}, {22, &row.virus}};
        // SQLITE_STATIC makes no copy, which works because row outlives the step below. The
        // pointers stay bound after the reset, but the 14 texts and 8 integers cover all 22
        // parameters again on the next call. An empty string is bound as empty text, not as NULL.
        for (const auto& [position, text] : texts)
            sqlite3_bind_text(header, position, text->data(), static_cast<int>(text->size()), SQLITE_STATIC);
        if (!Done(header))
            return false;
        // Has to be read before the recipients are handled: AddressRef may insert an address,
        // which changes the connection's last row id.
        const int64_t rowId = sqlite3_last_insert_rowid(db);
        for (const std::string& recipient : row.recipients) {
            const int64_t address = AddressRef(recipient);
            sqlite3_bind_int64(link, 1, rowId);
            sqlite3_bind_int64(link, 2, address);
            if (!Done(link))
                return false;
        }
        return batchRows < kBatchRows || Commit();
    }

    // Ends the open transaction, if any.
    bool Commit()
    {
        if (batchRows < 0)
            return true;
        // Cleared before the COMMIT runs, so the next Insert begins a transaction again.
        batchRows = -1;
        return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    bool Prepare(sqlite3_stmt** statement, const char* sql)
    {
        return sqlite3_prepare_v2(db, sql, -1, statement, nullptr) == SQLITE_OK;
    }

    // Steps a statement that returns no row, and resets it.
    static bool Done(sqlite3_stmt* statement)
    {
        const bool done = sqlite3_step(statement) == SQLITE_DONE;
        // Without the reset, binding new values to the statement for the next row would fail with
        // SQLITE_MISUSE. The reset keeps the old bindings.
        sqlite3_reset(statement);
        return done;
    }

    // The address's row id, its reference counted up, or a new row for it.
    int64_t AddressRef(const std::string& address)
    {
        // In row 0 the sender, the from address and the recipient are all user0: the first call
        // adds it with nRefs 1, and the next two find it and count it up to 3.
        sqlite3_bind_text(find, 1, address.data(), static_cast<int>(address.size()), SQLITE_STATIC);
        if (sqlite3_step(find) == SQLITE_ROW) {
            // The id is taken before the reset, which ends access to the row.
            const int64_t id = sqlite3_column_int64(find, 0);
            sqlite3_reset(find);
            sqlite3_bind_int64(count, 1, id);
            Done(count);
            return id;
        }
        sqlite3_reset(find);
        sqlite3_bind_text(add, 1, address.data(), static_cast<int>(address.size()), SQLITE_STATIC);
        Done(add);
        // Relies on uid being the table's row id, since the lookup above returns uid and callers
        // use both results alike.
        return sqlite3_last_insert_rowid(db);
    }

    sqlite3* db = nullptr;
    sqlite3_stmt* find = nullptr;
    sqlite3_stmt* count = nullptr;
    sqlite3_stmt* add = nullptr;
    sqlite3_stmt* header = nullptr;
    sqlite3_stmt* link = nullptr;
    bool ok = false;
    // Rows written in the open transaction; -1 when none is open.
    int batchRows = -1;
};

void BM_InsertHeaderSqlite3Prepared(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        BenchFolder folder;
        // The returned store is dropped at once, so it is destroyed before the raw connection
        // opens the same file.
        BenchCreate(folder.path + "h.db");
        state.ResumeTiming();
        // Built with the clock running, so opening the connection and preparing the statements are
        // part of the measured time.
        RawHeaderWriter writer(folder.path + "h.db");
        for (int i = 0; i < kInsertRows; ++i) {
            if (!writer.Insert(BenchHeaderRow(i))) {
                state.SkipWithError("insert failed");
                break;
            }
        }
        // Writes out the last, partly filled batch, still inside the measured time.
        writer.Commit();
    }
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(kInsertRows) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InsertHeaderSqlite3Prepared)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// One database per size for the listings, filled by the sqlite3 program:
// every tenth row has the action "spam".
const std::string& ListingDatabase(int rows)
{
    // Both statics live until the program ends, so the two listing benchmarks share one filled
    // database per size. References into the map stay valid when another size is added.
    static BenchFolder folder;
    static std::map<int, std::string> made;
    auto found = made.find(rows);
    if (found != made.end())
        return found->second;
    const std::string path = folder.path + "list" + std::to_string(rows) + ".db";
    BenchCreate(path);
    // The counters run from 0, while address ids in the new table start at 1, hence the 1+ in each
    // reference. Row i=12345 gets sender id 2346, which is user2345, and from id 6416, which is
    // user6415; its last digit is 5, so its action is "ok".
    const std::string script =
        "INSERT INTO tabEmailAddress (szAddress,nRefs) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n "
        "WHERE i<" + std::to_string(kBenchAddresses - 1) + ") SELECT 'user'||i||'@example.org',0 FROM n;\n"
        "INSERT INTO tabEmailHeaders (uidStore,nFlags,lnDate,lnDateChanged,szShortcode,nSize,lnDateEmail,szUID,"
        "szCntry,szIP,szSubj,szSubjNorm,uidSndr,uidFrom,szFrm,szAction,szReason,szData,szError,szRemoteUID,szMatch,"
        "szVirus) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(rows - 1) +
        ") SELECT 1,2,1700000000+i,1700000000+i,'k'||i,1000+i%5000,1600000000+i,'m'||i,'DE','10.0.0.1',"
        "'Subject '||i,'',1+i%10000,1+(i*7)%10000,'Name',CASE i%10 WHEN 0 THEN 'spam' ELSE 'ok' END,'','','','',"
        "(i%100)||'','' FROM n;\n"
        "INSERT INTO tabRcptAddr (uidEmail,uidAddr) SELECT uid,1+(uid*13)%10000 FROM tabEmailHeaders;\n";
    const std::string scriptPath = folder.path + "fill.sql";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before sqlite3 reads it.
    std::ofstream(scriptPath) << script;
    RunSqlite3(path, scriptPath);
    return made[rows] = path;
}

// Used by both listing benchmarks, so that they ask for the same rows.
EmailHeaderFilter BenchListingFilter()
{
    EmailHeaderFilter filter;
    filter.storeId = 1;
    filter.state = kHeaderLive | kHeaderCommitFirst;
    filter.filterText = "action=spam";
    filter.filterFlags = kHeaderFilterAction;
    filter.sortKeys = "-date";
    return filter;
}

void BM_FilteredListingOurs(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    CEmailHeaderStore store(ListingDatabase(rows).c_str());
    for (auto _ : state) {
        CStr text;
        int32_t counter = 0;
        // Checks the work as well as timing it: one row in ten is "spam", so 100,000 rows must
        // give a counter of 10,000, although the call asks for the range 0 to 49.
        if (store.ListXML(BenchListingFilter(), text, &counter, 0, 49) != 0 || counter != rows / 10)
            state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(text.data);
    }
    // Counts the rows in the table, not those listed, so the rates of the two sizes can be
    // compared.
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(rows) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FilteredListingOurs)->Arg(100000)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The listing's statement with its bound values written in as literals.
std::string TypedListing(CEmailHeaderStore& store)
{
    // Builds the select by hand and lets the store's own ApplyFilter add the conditions, so the
    // filter part is the same as the store's.
    CSQLStatement rows;
    rows.Query().Select(false);
    rows.Query().AddAllColumns("tabEmailHeaders");
    rows.Query().AddSelectColumn(CSZBuf("SELECT tabEmailAddress.szAddress FROM tabEmailAddress WHERE "
                                "tabEmailAddress.uid=tabEmailHeaders.uidSndr"), "szSender", nullptr);
    rows.Query().AddSelectColumn(CSZBuf("SELECT tabEmailAddress.szAddress FROM tabEmailAddress WHERE "
                                "tabEmailAddress.uid=tabEmailHeaders.uidFrom"), "szFrom", nullptr);
    rows.Query().AddSelectColumn(CSZBuf("SELECT group_concat(tabEmailAddress.szAddress) FROM tabEmailAddress,tabRcptAddr "
                                "WHERE tabEmailAddress.uid=tabRcptAddr.uidAddr AND "
                                "tabRcptAddr.uidEmail=tabEmailHeaders.uid"), "szRcpt", nullptr);
    rows.Query().AddColumn("tabStore", "szName", nullptr, nullptr, "szStore");
    rows.Query().AddColumn("tabStore", "uid", nullptr, nullptr, "nStore");
    EmailHeaderFilter filter = BenchListingFilter();
    // Needed because the select above takes two columns from tabStore.
    filter.joinStores = true;
    store.ApplyFilter(rows, filter);
    rows.Query().FinishSelect();
    std::string typed;
    size_t value = 0;
    // Each question mark takes the next bound value in order: "x=?" with the value spam becomes
    // "x='spam'". Values are not escaped, so the filter's texts must hold no single quote, and the
    // SQL must have no question mark that is not a parameter.
    for (const char* at = rows.data; *at; ++at) {
        if (*at == '?' && value < rows.Bindings().Count())
            typed += std::string("'") + rows.Bindings().Text(value++) + "'";
        else
            typed += *at;
    }
    return typed + ";\n";
}

void BM_FilteredListingSqlite3Cli(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    const std::string& path = ListingDatabase(rows);
    CEmailHeaderStore store(path.c_str());
    BenchFolder scripts;
    const std::string scriptPath = scripts.path + "list.sql";
    // Sending the output to /dev/null keeps the printed rows out of the pipe to RunTool. The
    // script is written once, before the timed loop.
    std::ofstream(scriptPath) << ".output /dev/null\n" << TypedListing(store);
    for (auto _ : state) {
        // Each iteration starts a shell and a new sqlite3 process, so their start and the opening
        // of the database are part of the time.
        if (!RunSqlite3(path, scriptPath)) {
            state.SkipWithError("sqlite3 failed");
            break;
        }
    }
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(rows) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FilteredListingSqlite3Cli)->Arg(100000)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
