// The index on its own: a query running past its time limit ends instead of
// answering late, an index of an older layout is replaced (to be filled
// again from the packs), and unknown references are slowed per peer once
// past the allowance.
#include "archivestore/archive_index.h"
#include "archivestore/archive_index_reader.h"
#include "archivestore/query_workers.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

std::vector<IndexedMessage> SomeMessages(int count)
{
    std::vector<IndexedMessage> messages;
    for (int i = 0; i < count; ++i) {
        IndexedMessage m;
        m.ref = i + 1;
        m.blob = "b" + std::to_string(i);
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

}  // namespace

TEST(ArchiveIndexReader, AQueryPastItsTimeLimitEndsAsTimedOut)
{
    TempFolder folder;
    CArchiveIndex index;
    ASSERT_EQ(index.Open(folder.Path("ostrel.db")), kStoreOk);
    ASSERT_EQ(index.Add(SomeMessages(3000)), kStoreOk);

    CArchiveIndexReader reader;
    ASSERT_EQ(reader.Open(folder.Path("ostrel.db")), kStoreOk);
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

TEST(ArchiveQueryWorkers, UnknownReferencesAreSlowedPerPeerPastTheAllowance)
{
    CQueryWorkers workers;
    for (int i = 0; i < CQueryWorkers::kMissAllowance; ++i)
        EXPECT_EQ(workers.CountMiss("10.0.0.1").count(), 0) << i;
    EXPECT_GT(workers.CountMiss("10.0.0.1").count(), 0);
    EXPECT_GT(workers.CountMiss("10.0.0.1").count(), 0);
    EXPECT_EQ(workers.CountMiss("10.0.0.2").count(), 0);
}
