// The header database beside the sqlite3 program given the same SQL as
// text: header rows inserted (with their address references, in
// transactions of 661 rows) per second, and a filtered listing over
// 100,000 and 1,000,000 rows.
#include "bench/bench_folder.h"
#include "foundation/binstr.h"
#include "storage/email_header_store.h"
#include "storage/sql_statement.h"
#include "tests/support/run_tool.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int kInsertRows = 100000;
constexpr int kBatchRows = 661;
constexpr int kBenchAddresses = 10000;

std::string BenchAddress(int i)
{
    return "user" + std::to_string(i % kBenchAddresses) + "@example.org";
}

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

// The SQL the header database runs for one row, as literal text: each
// address counted up or added, the header row, the recipient row.
void AppendTypedInsert(std::string& script, const EmailHeaderRow& row)
{
    auto address = [&script](const std::string& text) {
        script += "UPDATE tabEmailAddress SET nRefs=nRefs+1 WHERE szAddress='" + text +
                  "';\nINSERT INTO tabEmailAddress (szAddress,nRefs) SELECT '" + text + "',1 WHERE changes()=0;\n";
    };
    address(row.sender);
    address(row.from);
    script += "INSERT INTO tabEmailHeaders (uidStore,nFlags,lnDate,lnDateChanged,szShortcode,nSize,lnDateEmail,"
              "szUID,szCntry,szIP,szSubj,szSubjNorm,uidSndr,uidFrom,szFrm,szAction,szReason,szData,szError,szMatch,"
              "szRemoteUID,szVirus) VALUES(1,2,1700000000,1700000000,'" +
              row.shortcode + "'," + std::to_string(row.size) + "," + std::to_string(row.dateEmail) + ",'" +
              row.name + "','','','" + row.subject +
              "','',(SELECT uid FROM tabEmailAddress WHERE szAddress='" + row.sender +
              "'),(SELECT uid FROM tabEmailAddress WHERE szAddress='" + row.from + "'),'" + row.fromName + "','" +
              row.action + "','','','','" + row.match + "','','');\n";
    address(row.recipients[0]);
    script += "INSERT INTO tabRcptAddr (uidEmail,uidAddr) VALUES((SELECT max(uid) FROM tabEmailHeaders),(SELECT uid FROM "
              "tabEmailAddress WHERE szAddress='" + row.recipients[0] + "'));\n";
}

// A new database file with the schema and the store row "error" (id 1).
std::unique_ptr<CEmailHeaderStore> BenchCreate(const std::string& path)
{
    auto store = std::make_unique<CEmailHeaderStore>(path.c_str());
    int64_t id = 0;
    store->RegisterStore("error", &id);
    store->Release(1);
    return store;
}

bool RunSqlite3(const std::string& path, const std::string& scriptPath)
{
    ToolResult result = RunTool({"/bin/sh", "-c", "/usr/bin/sqlite3 -batch '" + path + "' < '" + scriptPath + "'"},
                                600000);
    if (result.exitCode != 0)
        fprintf(stderr, "sqlite3: %d %.500s\n", result.exitCode, result.output.c_str());
    return result.exitCode == 0;
}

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
        store->Release(1);
    }
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(kInsertRows) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InsertHeaderOurs)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InsertHeaderSqlite3Cli(benchmark::State& state)
{
    BenchFolder scripts;
    std::string script;
    for (int i = 0; i < kInsertRows; ++i) {
        if (i % kBatchRows == 0)
            script += i == 0 ? "BEGIN EXCLUSIVE TRANSACTION;\n" : "COMMIT;\nBEGIN EXCLUSIVE TRANSACTION;\n";
        AppendTypedInsert(script, BenchHeaderRow(i));
    }
    script += "COMMIT;\n";
    const std::string scriptPath = scripts.path + "insert.sql";
    std::ofstream(scriptPath) << "PRAGMA foreign_keys = ON;\nPRAGMA journal_mode = PERSIST;\n" << script;
    for (auto _ : state) {
        state.PauseTiming();
        BenchFolder folder;
        BenchCreate(folder.path + "h.db");
        state.ResumeTiming();
        if (!RunSqlite3(folder.path + "h.db", scriptPath)) {
            state.SkipWithError("sqlite3 failed");
            break;
        }
    }
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(kInsertRows) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InsertHeaderSqlite3Cli)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// One database per size for the listings, filled by the sqlite3 program:
// every tenth row has the action "spam".
const std::string& ListingDatabase(int rows)
{
    static BenchFolder folder;
    static std::map<int, std::string> made;
    auto found = made.find(rows);
    if (found != made.end())
        return found->second;
    const std::string path = folder.path + "list" + std::to_string(rows) + ".db";
    BenchCreate(path);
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
    std::ofstream(scriptPath) << script;
    RunSqlite3(path, scriptPath);
    return made[rows] = path;
}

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
        if (store.ListXML(BenchListingFilter(), text, &counter, 0, 49) != 0 || counter != rows / 10)
            state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(text.data);
    }
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(rows) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FilteredListingOurs)->Arg(100000)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The listing's statement with its bound values written in as literals.
std::string TypedListing(CEmailHeaderStore& store)
{
    CSQLStatement rows;
    rows.Select(false);
    rows.AddAllColumns("tabEmailHeaders");
    rows.AddSelectColumn(CSZBuf("SELECT tabEmailAddress.szAddress FROM tabEmailAddress WHERE "
                                "tabEmailAddress.uid=tabEmailHeaders.uidSndr"), "szSender", nullptr);
    rows.AddSelectColumn(CSZBuf("SELECT tabEmailAddress.szAddress FROM tabEmailAddress WHERE "
                                "tabEmailAddress.uid=tabEmailHeaders.uidFrom"), "szFrom", nullptr);
    rows.AddSelectColumn(CSZBuf("SELECT group_concat(tabEmailAddress.szAddress) FROM tabEmailAddress,tabRcptAddr "
                                "WHERE tabEmailAddress.uid=tabRcptAddr.uidAddr AND "
                                "tabRcptAddr.uidEmail=tabEmailHeaders.uid"), "szRcpt", nullptr);
    rows.AddColumn("tabStore", "szName", nullptr, nullptr, "szStore");
    rows.AddColumn("tabStore", "uid", nullptr, nullptr, "nStore");
    EmailHeaderFilter filter = BenchListingFilter();
    filter.joinStores = true;
    store.ApplyFilter(rows, filter);
    rows.FinishSelect();
    std::string typed;
    size_t value = 0;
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
    std::ofstream(scriptPath) << ".output /dev/null\n" << TypedListing(store);
    for (auto _ : state) {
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
