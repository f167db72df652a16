// The user database's lookups and route counting beside the same statements
// on the raw sqlite3 C API over the same connection (prepared once), with
// 10,000 users and 100,000 addresses; the processing loop's share of counting
// a route beside the former way, its batch committed on the loop; and the
// local-address table beside std::unordered_map plus fnmatch, with 100,000
// entries and 1,000 wildcards.
#include "bench/bench_folder.h"
#include "mailcore/local_address_table.h"
#include "users/user_database.h"
#include "users/user_record.h"

#include <benchmark/benchmark.h>
#include <fnmatch.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kUsers = 10000;
// The first kUsers of these are the users' own addresses, the other 90,000 are further aliases.
constexpr int kAddresses = 100000;
// The reference counts routes between other addresses than ours, so that
// both insert new routes rather than one updating the other's.
constexpr int kRawRouteOffset = 2000;

std::string UserName(int i)
{
    return "user" + std::to_string(i);
}

std::string Alias(int i)
{
    return "alias" + std::to_string(i) + "@d" + std::to_string(i % 50) + ".example";
}

// One database for every benchmark of the program.
struct Fixture {
    // Fills the tables with plain SQL in a single transaction, as a commit for each row would make
    // the setup far slower. Each user ends up with ten alias rows: one for the own address and
    // nine for further ones.
    Fixture()
    {
        db.Open(folder.path.c_str(), "email");
        sqlite3* raw = db.Database()->Handle();
        sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* address = nullptr;
        sqlite3_stmt* user = nullptr;
        sqlite3_stmt* alias = nullptr;
        sqlite3_prepare_v2(raw, "INSERT INTO tabEA (szEAEmail,nEARefs,nEALastUsed) VALUES (?1,0,0)", -1, &address,
                           nullptr);
        // The flags are set to 1 because both raw lookups below accept only users with that bit.
        sqlite3_prepare_v2(raw, "INSERT INTO tabUsers (szUName,szUPass,nUFlags,idUEA) VALUES (?1,'pw',1,?2)", -1, &user,
                           nullptr);
        sqlite3_prepare_v2(raw, "INSERT INTO tabUAlias (idUAUser,idUAEMail,nAFlag) VALUES (?1,?2,?3)", -1, &alias,
                           nullptr);
        for (int i = 0; i < kAddresses; i++) {
            std::string text = i < kUsers ? UserName(i) + "@example.com" : Alias(i);
            // SQLite has to copy the text: it dies with this pass of the loop, while the binding
            // stays on the statement after the reset.
            sqlite3_bind_text(address, 1, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(address);
            sqlite3_reset(address);
            // Read before the user row goes in, since that insert would replace the last rowid.
            int64_t addressId = sqlite3_last_insert_rowid(raw);
            // Relies on the users getting the ids 1 to 10000 in insertion order, which needs an
            // empty table. Index 0 belongs to user 1 and index 12345 to user 2346.
            int64_t userId = i % kUsers + 1;
            if (i < kUsers) {
                std::string name = UserName(i);
                sqlite3_bind_text(user, 1, name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(user, 2, addressId);
                sqlite3_step(user);
                sqlite3_reset(user);
            }
            sqlite3_bind_int64(alias, 1, userId);
            sqlite3_bind_int64(alias, 2, addressId);
            // Own addresses get flag 1 and further aliases flag 2; the pattern query accepts both.
            sqlite3_bind_int(alias, 3, i < kUsers ? 1 : 2);
            sqlite3_step(alias);
            sqlite3_reset(alias);
        }
        sqlite3_finalize(address);
        sqlite3_finalize(user);
        sqlite3_finalize(alias);
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    }
    // Has to stand before the database, which is opened inside it and must be destroyed first.
    BenchFolder folder;
    CUserDatabase db;
};

// Built on the first call, which the benchmarks make ahead of their timed loops. What one of them
// writes stays for the next, so routes added in an earlier run are found and updated in a later
// one.
Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

// The LEFT JOIN keeps a user whose address row is missing, with a NULL address. The 15 columns are
// those RawLoad reads, so the two have to change together.
constexpr const char* kRawFindUser =
    "SELECT tabUsers.uidU,tabUsers.szUName,tabUsers.szUPass,tabUsers.szUDisp,tabUsers.nUIP,tabUsers.nULastlogin,"
    "tabUsers.nUFlags,tabUsers.idUFields,tabUsers.nUSpamcount,tabUsers.nUSpamnew,tabUsers.nUSpamDate,"
    "tabUsers.nUSpamAlert,tabUsers.nUMBoxQuota,tabUsers.nUExtAcc,tabEA.szEAEmail AS szEmail "
    "FROM tabUsers LEFT JOIN tabEA ON tabEA.uidEA=tabUsers.idUEA WHERE tabUsers.szUName=?1 COLLATE NOCASE "
    "AND (tabUsers.nUFlags&1)<>0 LIMIT 1;";

// IWILD is not built into SQLite; it has to be registered on the connection, so this statement can
// be prepared only on a handle that has it. As a function of the column it cannot be answered by
// an index lookup, and alias addresses are tested one by one.
constexpr const char* kRawFindPattern =
    "SELECT tabUsers.uidU,tabUsers.szUName,tabUsers.szUPass,tabUsers.szUDisp,tabUsers.nUIP,tabUsers.nULastlogin,"
    "tabUsers.nUFlags,tabUsers.idUFields,tabUsers.nUSpamcount,tabUsers.nUSpamnew,tabUsers.nUSpamDate,"
    "tabUsers.nUSpamAlert,tabUsers.nUMBoxQuota,tabUsers.nUExtAcc,tabEA.szEAEmail AS szEmail "
    "FROM tabUsers LEFT JOIN tabEA ON tabEA.uidEA=tabUsers.idUEA WHERE tabUsers.uidU IN (SELECT tabUAlias.idUAUser "
    "FROM tabUAlias JOIN tabEA AS tabAEA ON tabAEA.uidEA=tabUAlias.idUAEMail WHERE tabUAlias.nAFlag IN (1,2) AND "
    "IWILD(tabAEA.szEAEmail,?1)=1) AND (tabUsers.nUFlags&1)<>0 LIMIT 1;";

// Steps a prepared user query once and reads every column, as a record load does.
int64_t RawLoad(sqlite3_stmt* statement, const std::string& value)
{
    sqlite3_bind_text(statement, 1, value.c_str(), -1, SQLITE_TRANSIENT);
    int64_t sum = 0;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        for (int i = 0; i < 15; i++) {
            const unsigned char* text = sqlite3_column_text(statement, i);
            // Adding the first byte of each column gives the reads a result the benchmark uses; a
            // NULL column adds 0.
            sum += text ? text[0] : 0;
        }
    }
    // Ends the read and makes the statement ready for the next value; without it the next bind
    // would fail.
    sqlite3_reset(statement);
    return sum;
}

void BM_FindUser_Ours(benchmark::State& state)
{
    Fixture& f = Shared();
    // The raw benchmark uses the same seed, so both look up the same sequence of names.
    std::mt19937 random(1);
    CUser* user = nullptr;
    for (auto _ : state) {
        int result = f.db.FindUser(UserName(static_cast<int>(random() % kUsers)).c_str(), &user, 1);
        benchmark::DoNotOptimize(result);
    }
    // One record pointer serves the whole loop and is given back after it, outside the measured
    // time.
    f.db.DeleteRecord(&user);
}
BENCHMARK(BM_FindUser_Ours);

void BM_FindUser_RawSqlite(benchmark::State& state)
{
    Fixture& f = Shared();
    std::mt19937 random(1);
    sqlite3_stmt* statement = nullptr;
    // Prepared once on the connection of the database under test, so both sides share its settings
    // and page cache, and the parsing of the SQL is not timed.
    sqlite3_prepare_v2(f.db.Database()->Handle(), kRawFindUser, -1, &statement, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(RawLoad(statement, UserName(static_cast<int>(random() % kUsers))));
    sqlite3_finalize(statement);
}
BENCHMARK(BM_FindUser_RawSqlite);

void BM_FindUserByPattern_Ours(benchmark::State& state)
{
    Fixture& f = Shared();
    std::mt19937 random(2);
    CUser* user = nullptr;
    for (auto _ : state) {
        // Indexes 10000 to 99999 are the addresses stored with alias flag 2, so the search goes
        // through the aliases and not the users' own addresses. The pattern has no wildcard in it.
        int result = f.db.FindUserByPattern(Alias(kUsers + static_cast<int>(random() % (kAddresses - kUsers))).c_str(),
                                            &user, true, false, 0);
        benchmark::DoNotOptimize(result);
    }
    f.db.DeleteRecord(&user);
}
BENCHMARK(BM_FindUserByPattern_Ours)->Unit(benchmark::kMillisecond);

void BM_FindUserByPattern_RawSqlite(benchmark::State& state)
{
    Fixture& f = Shared();
    std::mt19937 random(2);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(f.db.Database()->Handle(), kRawFindPattern, -1, &statement, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            RawLoad(statement, Alias(kUsers + static_cast<int>(random() % (kAddresses - kUsers)))));
    sqlite3_finalize(statement);
}
BENCHMARK(BM_FindUserByPattern_RawSqlite)->Unit(benchmark::kMillisecond);

void BM_AddRoute_Ours(benchmark::State& state)
{
    Fixture& f = Shared();
    std::mt19937 random(3);
    for (auto _ : state) {
        // 1,000 senders and 1,000 recipients make a million possible pairs, so a short run mostly
        // inserts new routes and a longer one meets more of them again.
        std::string from = Alias(kUsers + static_cast<int>(random() % 1000));
        std::string to = UserName(static_cast<int>(random() % 1000)) + "@example.com";
        benchmark::DoNotOptimize(f.db.Routes().AddRoute(false, from.c_str(), to.c_str(), 100, 2));
    }
    // Nothing may stay open on the connection after this benchmark: the raw one starts with BEGIN
    // EXCLUSIVE on the same handle, which SQLite refuses inside a transaction.
    f.db.Unlock();
}
BENCHMARK(BM_AddRoute_Ours);

// The statements AddRoute runs: both address ids (found, touched), then the
// route's update or insert, inside an open transaction committed after every
// kBatchWrites counts, as the batch of our writes is.
constexpr int kBatchWrites = 1001;
void BM_AddRoute_RawSqlite(benchmark::State& state)
{
    Fixture& f = Shared();
    sqlite3* raw = f.db.Database()->Handle();
    std::mt19937 random(3);
    // Looks for routes unused for a while, a few at a time; run below after an insert but not
    // after an update.
    sqlite3_stmt* expired = nullptr;
    sqlite3_prepare_v2(raw,
                       "SELECT idRFrom,idRTo FROM tabRouteStats WHERE nRLastUsed<?1 AND nRFlags IN (258,514,2,0) "
                       "LIMIT ?2;",
                       -1, &expired, nullptr);
    sqlite3_stmt *find, *touch, *update, *insert;
    sqlite3_prepare_v2(raw, "SELECT uidEA FROM tabEA WHERE szEAEmail=?1 LIMIT 1;", -1, &find, nullptr);
    sqlite3_prepare_v2(raw, "UPDATE tabEA SET nEALastUsed=?1 WHERE uidEA=?2;", -1, &touch, nullptr);
    // 3840 is 0xF00, so bits 8 to 11 of the stored flags survive and the rest are replaced: 258
    // with a new value of 2 gives 256 | 2 = 258 again.
    sqlite3_prepare_v2(raw,
                       "UPDATE tabRouteStats SET nRCount=nRCount+1,nRLastUsed=?1,nRSize=nRSize+?2,"
                       "nRFlags=(nRFlags&3840)|?3 WHERE idRFrom=?4 AND idRTo=?5;",
                       -1, &update, nullptr);
    // Uses the same parameter numbers as the update, so one series of binds serves both
    // statements.
    sqlite3_prepare_v2(raw,
                       "INSERT INTO tabRouteStats (idRFrom,idRTo,nRCount,nRLastUsed,nRSize,nRFlags) VALUES "
                       "(?4,?5,1,?1,?2,?3);",
                       -1, &insert, nullptr);
    sqlite3_exec(raw, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    // Finds the id of an address and stamps its last use. An unknown address gives 0 and the stamp
    // then changes no row; the addresses used here are all in the fixture.
    auto idOf = [&](const std::string& address) {
        sqlite3_bind_text(find, 1, address.c_str(), -1, SQLITE_TRANSIENT);
        int64_t id = sqlite3_step(find) == SQLITE_ROW ? sqlite3_column_int64(find, 0) : 0;
        sqlite3_reset(find);
        sqlite3_bind_int64(touch, 1, time(nullptr));
        sqlite3_bind_int64(touch, 2, id);
        sqlite3_step(touch);
        sqlite3_reset(touch);
        return id;
    };
    int written = 0;
    for (auto _ : state) {
        // The counter is raised before the test, and the route that triggers the commit already
        // goes into the next transaction. The first commit therefore covers 1,000 routes and each
        // later one 1,001.
        if (++written == kBatchWrites) {
            sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_exec(raw, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
            written = 0;
        }
        std::string from = Alias(kUsers + kRawRouteOffset + static_cast<int>(random() % 1000));
        std::string to = UserName(kRawRouteOffset + static_cast<int>(random() % 1000)) + "@example.com";
        int64_t fromId = idOf(from), toId = idOf(to);
        // Tries the update first. If it changed a row the pair exists and the loop ends; no
        // changed row means a new pair, and the insert follows. The order matters, as inserting
        // first would collide with or duplicate a known pair.
        for (sqlite3_stmt* statement : {update, insert}) {
            sqlite3_bind_int64(statement, 1, time(nullptr));
            sqlite3_bind_int(statement, 2, 100);
            sqlite3_bind_int(statement, 3, 2);
            sqlite3_bind_int64(statement, 4, fromId);
            sqlite3_bind_int64(statement, 5, toId);
            sqlite3_step(statement);
            sqlite3_reset(statement);
            if (statement == update && sqlite3_changes(raw) > 0)
                break;
            if (statement == insert) {
                // The limit is 30 days, 2,592,000 seconds, before now, and at most 10 rows are
                // read. They are stepped through and dropped, so this adds the cost of the search
                // and deletes nothing.
                sqlite3_bind_int64(expired, 1, time(nullptr) - 30 * 86400);
                sqlite3_bind_int(expired, 2, 10);
                while (sqlite3_step(expired) == SQLITE_ROW) {
                }
                sqlite3_reset(expired);
            }
        }
    }
    // Closes the last, partly filled batch after the timed loop, so that the shared connection is
    // left without an open transaction.
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    for (sqlite3_stmt* statement : {find, touch, update, insert, expired})
        sqlite3_finalize(statement);
}
BENCHMARK(BM_AddRoute_RawSqlite);

// The processing loop's side of counting the routes of the mail it handles,
// at 1,000 counts a second on the database's clock (some 500 messages a
// second), in a file on disk: each iteration is one count and the loop's
// idle commit check. Ours queues the count for the route counter's thread,
// which commits every two seconds of the clock as the reference does; the
// reference is the former way, the count written on the loop's own
// connection and its batch committed, syncs and all, by the loop once two
// seconds old. Real time, with the longest single iteration: the stall a
// message waits behind.
constexpr int kCountsPerSecond = 1000;
// Atomic because the loop advances it while the route counter's thread may be reading it. It is
// not set back between the two benchmarks, so the second goes on from where the first stopped.
std::atomic<time_t> countClockNow{1000000};
time_t CountClock()
{
    return countClockNow.load();
}

// Runs the same load both ways: queued hands each count to the route counter's thread, otherwise
// it is written here. The names, the sizes, the seed and the clock steps are the same, so the
// difference lies in who does the writing.
void CountRouteOnTheLoop(benchmark::State& state, bool queued)
{
    BenchFolder folder(std::filesystem::current_path());
    CUserDatabase db;
    // Set before the database is opened and the counter started, so both already run on the
    // simulated time.
    db.SetClock(CountClock);
    db.Open(folder.path.c_str(), "email");
    if (queued)
        db.Routes().StartRouteCounter();
    std::mt19937 random(4);
    double longest = 0;
    int64_t counted = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        // The clock moves by one second after 1,000 counts, however long they really took. The
        // 20,000 iterations registered below thus span 20 clock seconds, room for about ten
        // commits two seconds apart.
        if (++counted % kCountsPerSecond == 0)
            ++countClockNow;
        const std::string from = "s" + std::to_string(random() % 1000) + "@far.example";
        const std::string to = "u" + std::to_string(random() % 100) + "@example.com";
        if (queued)
            db.Routes().QueueRoute(false, from.c_str(), to.c_str(), 100, 2);
        else
            db.Routes().AddRoute(false, from.c_str(), to.c_str(), 100, 2);
        // Called in both modes, as the loop would when idle, and inside the measured span, so a
        // commit made here shows up in the longest iteration.
        db.CommitPendingWrites();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    }
    state.counters["longest_ms"] = longest;
}

void BM_CountRoute_Ours(benchmark::State& state)
{
    CountRouteOnTheLoop(state, true);
}
// Real time is needed because the wait for a disk sync uses hardly any processor time and would
// vanish from a CPU figure. The iteration count is fixed so both variants cover the same span of
// the simulated clock.
BENCHMARK(BM_CountRoute_Ours)->UseRealTime()->Iterations(20 * kCountsPerSecond);

void BM_CountRoute_CommittedOnTheLoop(benchmark::State& state)
{
    CountRouteOnTheLoop(state, false);
}
BENCHMARK(BM_CountRoute_CommittedOnTheLoop)->UseRealTime()->Iterations(20 * kCountsPerSecond);

constexpr int kTableEntries = 100000;
constexpr int kWildcards = 1000;

std::string TableAddress(int i)
{
    return "Person" + std::to_string(i) + "@Host" + std::to_string(i % 100) + ".example";
}

std::string WildAddress(int i)
{
    return "list" + std::to_string(i) + "-*@lists.example";
}

// Half present addresses, a quarter matched by a wildcard, a quarter absent.
std::vector<std::string> Queries()
{
    // The fixed seed gives both benchmarks the same 4,096 queries in the same order.
    std::mt19937 random(4);
    std::vector<std::string> queries;
    for (int i = 0; i < 4096; i++) {
        int pick = static_cast<int>(random() % 4);
        if (pick < 2)
            queries.push_back(TableAddress(static_cast<int>(random() % kTableEntries)));
        else if (pick == 2)
            queries.push_back("LIST" + std::to_string(random() % kWildcards) + "-x@lists.example");
        else
            queries.push_back("nobody" + std::to_string(i) + "@nowhere.example");
    }
    return queries;
}

void BM_LocalAddressFind_Ours(benchmark::State& state)
{
    CLocalAddressTable table;
    for (int i = 0; i < kTableEntries; i++)
        table.Add(TableAddress(i).c_str(), kLocalUser);
    for (int i = 0; i < kWildcards; i++)
        table.Add(WildAddress(i).c_str(), kLocalRoute);
    std::vector<std::string> queries = Queries();
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.Find(queries[next]));
        // Wraps around after the last query, so the mix stays the same however many iterations are
        // run.
        next = (next + 1) % queries.size();
    }
}
BENCHMARK(BM_LocalAddressFind_Ours);

void BM_LocalAddressFind_UnorderedMapFnmatch(benchmark::State& state)
{
    // Works on its own copy of the text. The cast to unsigned char is required because
    // std::tolower is undefined for negative values, which a plain char can hold.
    auto lower = [](std::string text) {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    std::unordered_map<std::string, int> exact;
    std::vector<std::string> patterns;
    for (int i = 0; i < kTableEntries; i++)
        exact.emplace(lower(TableAddress(i)), kLocalUser);
    for (int i = 0; i < kWildcards; i++)
        patterns.push_back(lower(WildAddress(i)));
    std::vector<std::string> queries = Queries();
    size_t next = 0;
    for (auto _ : state) {
        // Lower-casing the query is part of the timed work, because the map's keys are lower case
        // and its comparison is exact; the keys and patterns were folded once during setup.
        std::string key = lower(queries[next]);
        // Points to either a map value or a pattern. It is just a result the benchmark can
        // consume, and null means no match.
        const void* found = nullptr;
        auto hit = exact.find(key);
        if (hit != exact.end()) {
            found = &hit->second;
        } else {
            // Patterns are tried in order once the exact lookup has missed, and the first match
            // ends the search. An absent address therefore costs 1,000 fnmatch calls, one that
            // fits list7-* just 8.
            for (const std::string& pattern : patterns) {
                if (fnmatch(pattern.c_str(), key.c_str(), FNM_CASEFOLD) == 0) {
                    found = &pattern;
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(found);
        next = (next + 1) % queries.size();
    }
}
BENCHMARK(BM_LocalAddressFind_UnorderedMapFnmatch);

}  // namespace
