// The index on its own: a query running past its time limit ends instead of
// answering late, an index of an older layout is replaced (to be filled
// again from the packs), pages of text queries keep date order both ways,
// a reader's kept statements answer as a fresh reader's do, messages of
// one second added after a reopen each find a free row at once,
// totals shared by readers never outlive a commit,
// and unknown references are slowed per peer once past the allowance.
#include "archivestore/archive_index.h"
#include "archivestore/archive_index_reader.h"
#include "archivestore/query_totals.h"
#include "archivestore/query_workers.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

namespace {

// Messages first .. first + count - 1.
std::vector<IndexedMessage> SomeMessages(int count, int first = 0)
{
    std::vector<IndexedMessage> messages;
    for (int i = first; i < first + count; ++i) {
        IndexedMessage m;
        m.ref = i + 1;
        m.arrival = "a" + std::to_string(i);
        m.sent = 1700000000 + i;
        m.size = 100 + i;
        m.from = "from" + std::to_string(i % 7) + "@x.org";
        m.sender = m.from;
        m.subject = "subject common " + std::to_string(i);
        m.body = "body common words " + std::to_string(i % 13);
        m.recipients = {"to" + std::to_string(i % 5) + "@y.org"};
        messages.push_back(std::move(m));
    }
    return messages;
}

// An index of SomeMessages(count) in a folder of its own.
struct FilledIndex {
    explicit FilledIndex(int count) : path(folder.Path("ostrel.db"))
    {
        EXPECT_EQ(index.Open(path), kStoreOk);
        EXPECT_EQ(index.Add(SomeMessages(count)), kStoreOk);
    }

    TempFolder folder;
    std::string path;
    CArchiveIndex index;
};

// Runs query on both readers, which must answer alike; split's answer.
void ExpectSameAnswer(CArchiveIndexReader& whole, CArchiveIndexReader& split, const ArchiveQuery& query,
                      int64_t& total, std::vector<ArchiveQueryRow>& rows)
{
    int64_t expected = -1;
    std::vector<ArchiveQueryRow> expectedRows;
    ASSERT_EQ(whole.Query(query, 0, expected, expectedRows), kStoreOk);
    ASSERT_EQ(split.Query(query, 0, total, rows), kStoreOk);
    EXPECT_EQ(total, expected);
    ASSERT_EQ(rows.size(), expectedRows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].ref, expectedRows[i].ref) << i;
        EXPECT_EQ(rows[i].subject, expectedRows[i].subject) << i;
    }
}

}  // namespace

TEST(ArchiveIndexReader, AQueryPastItsTimeLimitEndsAsTimedOut)
{
    FilledIndex filled(3000);

    CArchiveIndexReader reader;
    ASSERT_EQ(reader.Open(filled.path), kStoreOk);
    ArchiveQuery query;
    query.content = "common";
    query.restrict = {"@y.org"};
    int64_t total = 0;
    std::vector<ArchiveQueryRow> rows;
    ASSERT_EQ(reader.Query(query, 0, total, rows), kStoreOk);
    EXPECT_EQ(total, 3000);
    EXPECT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[0].ref, 3000);  // newest first

    reader.SetTimeLimit(std::chrono::milliseconds(0));
    EXPECT_EQ(reader.Query(query, 0, total, rows), kStoreTimedOut);
    // The connection serves the next query after a time-out.
    reader.SetTimeLimit(std::chrono::milliseconds(10000));
    ASSERT_EQ(reader.Query(query, 0, total, rows), kStoreOk);
    EXPECT_EQ(total, 3000);
}

TEST(ArchiveIndexReader, AnIndexOfAnOlderLayoutIsReplaced)
{
    TempFolder folder;
    std::string path = folder.Path("ostrel.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE msg(id INTEGER PRIMARY KEY, ref INTEGER NOT NULL UNIQUE, blob TEXT, "
                           "arrival TEXT UNIQUE); INSERT INTO msg VALUES(1, 5, 'b', 'a')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    CArchiveIndex index;
    ASSERT_EQ(index.Open(path), kStoreOk);
    EXPECT_EQ(index.Count(), 0);
    EXPECT_TRUE(index.Arrivals().empty());
    ASSERT_EQ(index.Add(SomeMessages(3)), kStoreOk);
    index.Close();
    // The current layout is kept as it is.
    ASSERT_EQ(index.Open(path), kStoreOk);
    EXPECT_EQ(index.Count(), 3);
    // The same arrivals again add nothing.
    ASSERT_EQ(index.Add(SomeMessages(3)), kStoreOk);
    EXPECT_EQ(index.Count(), 3);
}

// Messages without a date all fall in one second. A reopened index numbers
// the rows of a second from its start again; each new row must find the
// end of those taken at once, not by trying them one after another (which
// made a store of many undated messages seem to hang after a restart).
TEST(ArchiveIndexReader, UndatedMessagesAddedAfterAReopenEachFindAFreeRowAtOnce)
{
    TempFolder folder;
    std::string path = folder.Path("ostrel.db");
    auto undated = [](int count, int first) {
        std::vector<IndexedMessage> messages = SomeMessages(count, first);
        for (IndexedMessage& m : messages)
            m.sent = 0;
        return messages;
    };
    {
        CArchiveIndex index;
        ASSERT_EQ(index.Open(path), kStoreOk);
        ASSERT_EQ(index.Add(undated(20000, 0)), kStoreOk);
    }
    {
        CArchiveIndex index;  // as a store started again opens it
        ASSERT_EQ(index.Open(path), kStoreOk);
        for (int first = 20000; first < 24000; first += 1000)
            ASSERT_EQ(index.Add(undated(1000, first)), kStoreOk);
        EXPECT_EQ(index.Count(), 24000);
    }

    // Every row stays in its second, in the order the messages came.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* rows = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT ref FROM msg ORDER BY id", -1, &rows, nullptr), SQLITE_OK);
    int64_t expected = 1;
    while (sqlite3_step(rows) == SQLITE_ROW)
        ASSERT_EQ(sqlite3_column_int64(rows, 0), expected++);
    EXPECT_EQ(expected, 24001);
    sqlite3_finalize(rows);
    sqlite3_stmt* outside = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM msg WHERE id >= 1048576", -1, &outside, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(outside), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(outside, 0), 0);
    sqlite3_finalize(outside);
    sqlite3_close(db);
}

TEST(ArchiveIndexReader, PagesOfTextQueriesFollowDateOrderBothWays)
{
    FilledIndex filled(60);
    CArchiveIndexReader reader;
    ASSERT_EQ(reader.Open(filled.path), kStoreOk);

    // Message i has reference i + 1, is sent at second i and goes to
    // to(i % 5); its body holds words(i % 13).
    struct Case {
        const char* content;
        const char* restrict;
        const char* sort;
        int64_t start, length;
        bool (*matches)(int);
    } cases[] = {
        {"common", "", "-date", 0, 25, [](int) { return true; }},
        {"common", "", "-date", 50, 25, [](int) { return true; }},
        {"common", "", "date", 25, 10, [](int) { return true; }},
        {"common", "to1@y.org", "date", 3, 4, [](int i) { return i % 5 == 1; }},
        {"common", "to1@y.org", "-date", 10, 5, [](int i) { return i % 5 == 1; }},
        {"4", "", "date", 1, 3, [](int i) { return i % 13 == 4 || i == 4; }},
        {"common", "@y.org", "-date", 70, 5, [](int) { return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.content) + " " + c.restrict + " " + c.sort + " from " + std::to_string(c.start));
        std::vector<int64_t> expected;
        for (int i = 0; i < 60; ++i)
            if (c.matches(i))
                expected.push_back(i + 1);
        if (c.sort[0] == '-')
            std::reverse(expected.begin(), expected.end());
        int64_t all = static_cast<int64_t>(expected.size());
        expected.erase(expected.begin(), expected.begin() + std::min(c.start, all));
        expected.resize(std::min<size_t>(expected.size(), static_cast<size_t>(c.length)));

        ArchiveQuery query;
        query.content = c.content;
        if (*c.restrict)
            query.restrict = {c.restrict};
        query.sort = c.sort;
        query.start = c.start;
        query.length = c.length;
        int64_t total = 0;
        std::vector<ArchiveQueryRow> rows;
        ASSERT_EQ(reader.Query(query, 0, total, rows), kStoreOk);
        EXPECT_EQ(total, all);
        std::vector<int64_t> refs;
        for (const ArchiveQueryRow& row : rows)
            refs.push_back(row.ref);
        EXPECT_EQ(refs, expected);
    }
}

TEST(ArchiveIndexReader, OneReaderAnswersManyShapesOfQueryAsFreshReadersDo)
{
    FilledIndex filled(60);
    CArchiveIndexReader reader;
    ASSERT_EQ(reader.Open(filled.path), kStoreOk);
    // More shapes of statement than a reader keeps prepared, twice over.
    const char* const sorts[] = {"date", "-date", "size", "-size", "subject", "-subject",
                                 "from", "-from", "to", "-to", "weight", "-weight"};
    for (int round = 0; round < 2; ++round) {
        for (int shape = 0; shape < 4 * static_cast<int>(std::size(sorts)); ++shape) {
            ArchiveQuery query;
            query.sort = sorts[shape % std::size(sorts)];
            int criteria = shape / static_cast<int>(std::size(sorts));
            if (criteria & 1)
                query.content = "common";
            if (criteria & 2)
                query.restrict = {"@y.org"};
            query.size = std::make_pair(int64_t{105}, int64_t{150});
            query.start = 3;
            query.length = 7;
            SCOPED_TRACE(query.sort + " " + std::to_string(criteria) + " round " + std::to_string(round));
            CArchiveIndexReader fresh;
            ASSERT_EQ(fresh.Open(filled.path), kStoreOk);
            int64_t total = 0, expected = 0;
            std::vector<ArchiveQueryRow> rows, expectedRows;
            ASSERT_EQ(reader.Query(query, 0, total, rows), kStoreOk);
            ASSERT_EQ(fresh.Query(query, 0, expected, expectedRows), kStoreOk);
            EXPECT_EQ(total, expected);
            ASSERT_EQ(rows.size(), expectedRows.size());
            for (size_t i = 0; i < rows.size(); ++i)
                EXPECT_EQ(rows[i].ref, expectedRows[i].ref) << i;
            FetchedMessage message;
            ASSERT_EQ(reader.Find(shape + 1, message), kStoreOk);
            EXPECT_EQ(message.recipients, std::vector<std::string>{"to" + std::to_string(shape % 5) + "@y.org"});
        }
    }
}

TEST(ArchiveIndexReader, CountsAndRankingsSplitIntoSlicesAnswerAsTheWholeDoes)
{
    FilledIndex filled(500);
    struct Shape {
        const char* content;
        const char* restrict;
        std::optional<std::pair<int64_t, int64_t>> date;
        std::optional<std::pair<int64_t, int64_t>> size;
    } shapes[] = {
        {"common", "", {}, {}},
        {"words", "to3@y.org", {}, {}},
        {"subject", "", std::make_pair(int64_t{1700000100}, int64_t{1700000102}), {}},
        {"common", "", std::make_pair(int64_t{1700000499}, int64_t{1700000499}), {}},
        {"common", "@y.org", {}, std::make_pair(int64_t{150}, int64_t{400})},
        {"nothing", "", {}, {}},
    };
    CArchiveIndexReader whole;
    ASSERT_EQ(whole.Open(filled.path, 1), kStoreOk);
    for (int slices : {2, 3, 4, 7}) {
        CArchiveIndexReader split;
        ASSERT_EQ(split.Open(filled.path, slices), kStoreOk);
        for (const Shape& shape : shapes) {
            for (const char* sort : {"-date", "weight", "-weight"}) {
                for (int64_t start : {0, 7}) {
                    SCOPED_TRACE(std::string(shape.content) + " " + shape.restrict + " " + sort + " from " +
                                 std::to_string(start) + " in " + std::to_string(slices));
                    ArchiveQuery query;
                    query.content = shape.content;
                    if (*shape.restrict)
                        query.restrict = {shape.restrict};
                    query.date = shape.date;
                    query.size = shape.size;
                    query.sort = sort;
                    query.start = start;
                    query.length = 10;
                    int64_t total = -1;
                    std::vector<ArchiveQueryRow> rows;
                    ExpectSameAnswer(whole, split, query, total, rows);
                }
            }
        }
    }
    // Sanity of the table: the whole counts themselves.
    ArchiveQuery all;
    all.content = "common";
    int64_t total = 0;
    std::vector<ArchiveQueryRow> rows;
    ASSERT_EQ(whole.Query(all, 0, total, rows), kStoreOk);
    EXPECT_EQ(total, 500);
}

TEST(ArchiveIndexReader, ARankingSplitIntoSlicesKeepsToTheNewestMatches)
{
    // More matches than the ranking window holds: the oldest fall outside.
    FilledIndex filled(static_cast<int>(kWeightWindow) + 40);
    CArchiveIndexReader whole, split;
    ASSERT_EQ(whole.Open(filled.path, 1), kStoreOk);
    ASSERT_EQ(split.Open(filled.path, 3), kStoreOk);
    for (const char* sort : {"weight", "-weight"}) {
        for (int64_t start : {int64_t{0}, kWeightWindow - 10}) {
            SCOPED_TRACE(std::string(sort) + " from " + std::to_string(start));
            ArchiveQuery query;
            query.content = "common";
            query.sort = sort;
            query.start = start;
            query.length = 25;
            int64_t total = -1;
            std::vector<ArchiveQueryRow> rows;
            ExpectSameAnswer(whole, split, query, total, rows);
            EXPECT_EQ(total, kWeightWindow + 40);
            EXPECT_EQ(rows.size(), start == 0 ? 25u : 10u);
            for (const ArchiveQueryRow& row : rows)
                EXPECT_GT(row.ref, 40);  // never one of the 40 oldest
        }
    }
}

TEST(ArchiveIndexReader, SharedTotalsHoldOnlyUntilTheNextCommit)
{
    FilledIndex filled(40);
    CArchiveIndex& index = filled.index;

    CQueryTotals totals;
    ASSERT_EQ(totals.Open(filled.path), kStoreOk);
    int64_t generation = totals.Generation();
    ASSERT_GE(generation, 0);
    EXPECT_EQ(totals.Generation(), generation);
    totals.Keep("k", generation, 7);
    int64_t kept = 0;
    ASSERT_TRUE(totals.Find("k", generation, kept));
    EXPECT_EQ(kept, 7);
    EXPECT_FALSE(totals.Find("other", generation, kept));
    ASSERT_EQ(index.Add(SomeMessages(1, 1000)), kStoreOk);
    int64_t next = totals.Generation();
    EXPECT_NE(next, generation);
    EXPECT_FALSE(totals.Find("k", next, kept));
    totals.Keep("late", generation, 9);  // counted before the commit
    EXPECT_FALSE(totals.Find("late", next, kept));

    // Two readers sharing the totals, paging through queries while messages
    // arrive: every total equals a count of a reader of its own.
    CArchiveIndexReader first, second, counter;
    for (CArchiveIndexReader* reader : {&first, &second, &counter})
        ASSERT_EQ(reader->Open(filled.path), kStoreOk);
    first.ShareTotals(&totals);
    second.ShareTotals(&totals);
    struct Step {
        CArchiveIndexReader* reader;
        int add;  // messages committed before the query
        const char* content;
        const char* restrict;
        int64_t start;
    } steps[] = {
        {&first, 0, "common", "", 0},      {&second, 0, "common", "", 25},   {&first, 0, "common", "", 25},
        {&second, 9, "common", "", 25},    {&first, 0, "common", "", 0},     {&first, 0, "common", "to1@y.org", 0},
        {&second, 0, "common", "to1@y.org", 5}, {&second, 5, "common", "to1@y.org", 5}, {&first, 0, "common", "", 25},
        {&first, 0, "13", "", 0},
    };
    int added = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.content) + " " + step.restrict + " after " + std::to_string(added));
        if (step.add) {
            ASSERT_EQ(index.Add(SomeMessages(step.add, 2000 + added)), kStoreOk);
            added += step.add;
        }
        ArchiveQuery query;
        query.content = step.content;
        if (*step.restrict)
            query.restrict = {step.restrict};
        query.start = step.start;
        int64_t total = 0, expected = 0;
        std::vector<ArchiveQueryRow> rows, expectedRows;
        ASSERT_EQ(step.reader->Query(query, 0, total, rows), kStoreOk);
        ASSERT_EQ(counter.Query(query, 0, expected, expectedRows), kStoreOk);
        EXPECT_EQ(total, expected);
        EXPECT_EQ(rows.size(), expectedRows.size());
    }
}

TEST(ArchiveQueryWorkers, UnknownReferencesAreSlowedPerPeerPastTheAllowance)
{
    CQueryWorkers workers;
    for (int i = 0; i < CQueryWorkers::kMissAllowance; ++i)
        EXPECT_EQ(workers.CountMiss("10.0.0.1").count(), 0) << i;
    EXPECT_GT(workers.CountMiss("10.0.0.1").count(), 0);
    EXPECT_GT(workers.CountMiss("10.0.0.1").count(), 0);
    EXPECT_EQ(workers.CountMiss("10.0.0.2").count(), 0);
}

// Jobs one after another go to the worker that finished last, not round
// the pool; jobs that come together are shared out; none is lost, also
// when the workers stop with jobs waiting.
TEST(ArchiveQueryWorkers, TheWorkerIdleLastTakesTheNextJob)
{
    TempFolder folder;
    std::mutex seenLock;
    std::set<std::thread::id> seen;
    std::atomic<int> ran{0};
    {
        CQueryWorkers workers;
        workers.Start(folder.Path("none.db"), 4, std::chrono::seconds(5));
        for (int i = 0; i < 12; ++i) {
            std::promise<void> done;
            workers.Submit([&](CArchiveIndexReader*) {
                std::lock_guard<std::mutex> hold(seenLock);
                seen.insert(std::this_thread::get_id());
                done.set_value();
            });
            done.get_future().wait();
            // Time for the worker to go back to sleep.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_LE(seen.size(), 2u);

        // Four jobs that each wait for the others need four workers.
        seen.clear();
        std::atomic<int> starting{4};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int i = 0; i < 4; ++i)
            workers.Submit([&](CArchiveIndexReader*) {
                {
                    std::lock_guard<std::mutex> hold(seenLock);
                    seen.insert(std::this_thread::get_id());
                }
                --starting;
                while (starting > 0 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++ran;
            });
        for (int i = 0; i < 100; ++i)
            workers.Submit([&](CArchiveIndexReader*) { ++ran; });
        while (ran < 104 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(starting.load(), 0);
        EXPECT_EQ(seen.size(), 4u);
        for (int i = 0; i < 50; ++i)
            workers.Submit([&](CArchiveIndexReader*) { ++ran; });
    }
    EXPECT_EQ(ran.load(), 154);
}

// A query's time limit runs from the request, as the connection's wait for
// its answer does: one that waited for a worker past its limit ends as
// timed out at once (its 503 is written in time) instead of running a whole
// limit more; one handed to a free worker has the whole limit.
TEST(ArchiveQueryWorkers, AQueryThatWaitedForAWorkerHasOnlyTheRestOfItsLimit)
{
    FilledIndex filled(3000);
    ArchiveQuery query;
    query.content = "common";
    query.restrict = {"@y.org"};
    auto run = [&query](CArchiveIndexReader* reader) {
        int64_t total = 0;
        std::vector<ArchiveQueryRow> rows;
        return reader ? reader->Query(query, 0, total, rows) : kStoreIOError;
    };
    for (auto [limit, held, result] : {std::tuple{std::chrono::milliseconds(1000), true, kStoreTimedOut},
                                       std::tuple{std::chrono::milliseconds(60000), false, kStoreOk}}) {
        CQueryWorkers workers;
        workers.Start(filled.path, 1, limit);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        workers.Submit([released](CArchiveIndexReader*) { released.wait(); });
        const auto submitted = std::chrono::steady_clock::now();
        std::promise<int> answered;
        workers.Submit([&](CArchiveIndexReader* reader) { answered.set_value(run(reader)); });
        // The only worker is held until the query's limit has passed since
        // it was handed in.
        if (held)
            std::this_thread::sleep_until(submitted + limit + std::chrono::milliseconds(50));
        release.set_value();
        EXPECT_EQ(answered.get_future().get(), result) << limit.count();
    }
}
