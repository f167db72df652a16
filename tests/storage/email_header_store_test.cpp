// The header database: schema on first start and on older files, address
// reference counts and their purge, transactions, state changes, bad input.
#include "tests/storage/email_header_fixture.h"

#include <thread>
#include <vector>

namespace {

// Leaves out SQLite's own tables, such as the sqlite_sequence that AUTOINCREMENT brings with it.
// Sorting by type and then name makes the output independent of the order of creation.
const char kHeaderObjects[] =
    "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name;";

TEST_F(HeaderDbTest, FirstStartCreatesTablesIndexesAndTriggers)
{
    ASSERT_EQ(store->Open(1), 1);
    // An open that creates the database leaves the open time at 0, although the clock is far from
    // 0. That tells a first start from a later one.
    EXPECT_EQ(store->GetOpenTime(), 0);
    // Eleven indexes, four tables and two triggers. An object added to the schema has to be added
    // here at its sorted place, and a new index also changes the count in the older layout test.
    EXPECT_EQ(Sqlite3(kHeaderObjects),
              "index indtabEmailAddressnRefs\nindex indtabEmailAddressszAddress\nindex indtabEmailHeaderslnDate\n"
              "index indtabEmailHeaderslnDateChanged\nindex indtabEmailHeadersnFlags\nindex indtabEmailHeadersszUID\n"
              "index indtabEmailHeadersuidFrom\nindex indtabEmailHeadersuidSndr\nindex indtabEmailHeadersuidStore\n"
              "index indtabRcptAddruidAddr\n"
              "index indtabRcptAddruidEmail\ntable tabEmailAddress\ntable tabEmailHeaders\ntable tabRcptAddr\n"
              "table tabStore\ntrigger trgdeltabEmailHeaders\ntrigger trgdeltabRcptAddr\n");
    EXPECT_EQ(Sqlite3(".schema tabStore"),
              "CREATE TABLE tabStore (uid INTEGER PRIMARY KEY AUTOINCREMENT,szName VARCHAR(45),szStatus VARCHAR(45));\n");
    EXPECT_EQ(Sqlite3("PRAGMA integrity_check;"), "ok\n");

    // A second start opens the file as it is: a trigger dropped meanwhile is
    // not made again, and the open time is the time of the open.
    Sqlite3("DROP TRIGGER trgdeltabRcptAddr;");
    // A new store object makes the next Open a real second start, with nothing remembered from the
    // first.
    MakeStore();
    // Moving the clock by 50 sets the time of this open apart from the time of the first one.
    HeaderTestNow() += 50;
    ASSERT_EQ(store->Open(1), 1);
    EXPECT_EQ(store->GetOpenTime(), HeaderTestNow());
    EXPECT_EQ(Sqlite3("SELECT name FROM sqlite_master WHERE type='trigger';"), "trgdeltabEmailHeaders\n");
}

TEST_F(HeaderDbTest, AnOlderLayoutGainsItsMissingColumnsAndKeepsItsRows)
{
    // The store from SetUp has not opened the file yet. It is dropped so that the sqlite3 program
    // can build the old layout before a store sees the path.
    store.reset();
    ToolResult made = RunTool(
        {"/usr/bin/sqlite3", "-batch", path,
         "CREATE TABLE tabStore (uid INTEGER PRIMARY KEY AUTOINCREMENT,szName VARCHAR(45));"
         "CREATE TABLE tabEmailAddress (uid INTEGER PRIMARY KEY AUTOINCREMENT,szAddress VARCHAR(45),nRefs INTEGER);"
         "CREATE TABLE tabEmailHeaders (uid INTEGER PRIMARY KEY AUTOINCREMENT,uidStore INTEGER,nFlags INTEGER,"
         "lnDate INTEGER,lnDateChanged INTEGER,szShortcode VARCHAR(45),nSize INTEGER,lnDateEmail INTEGER,"
         "szUID VARCHAR(45),szSubj VARCHAR(45),uidSndr INTEGER,uidFrom INTEGER);"
         "CREATE TABLE tabRcptAddr (uidEmail INTEGER,uidAddr INTEGER);"
         "INSERT INTO tabStore (szName) VALUES ('error');"
         "INSERT INTO tabEmailHeaders (uidStore,nFlags,szUID,szSubj) VALUES (1,2,'old','kept');"});
    // Without the old file the rest would test a first start instead, so the test ends here on
    // failure.
    ASSERT_EQ(made.exitCode, 0) << made.output;
    MakeStore();
    ASSERT_EQ(store->Open(1), 1);
    // Store id 1 is the 'error' row inserted by hand, the first in its table. The insert also
    // shows that the added columns can be written at once.
    EXPECT_EQ(store->InsertHeader(1, HeaderTestRow("new")), kHeaderOk);
    // The eleven added columns stand behind the twelve old ones, so code that reads this table
    // must not depend on a column's position being the same as in a new file.
    EXPECT_EQ(Sqlite3("SELECT group_concat(name) FROM pragma_table_info('tabEmailHeaders');"),
              "uid,uidStore,nFlags,lnDate,lnDateChanged,szShortcode,nSize,lnDateEmail,szUID,szSubj,uidSndr,uidFrom,"
              "szCntry,szIP,szSubjNorm,szFrm,szAction,szReason,szData,szError,szRemoteUID,szMatch,szVirus\n");
    EXPECT_EQ(Sqlite3("SELECT group_concat(name) FROM pragma_table_info('tabStore');"), "uid,szName,szStatus\n");
    EXPECT_EQ(Sqlite3("SELECT szUID || ':' || szSubj FROM tabEmailHeaders ORDER BY uid;"),
              "old:kept\nnew:Subject new\n");
    // The old file had no indexes of its own, so all eleven, as many as on a first start, come
    // from this open.
    EXPECT_EQ(Sqlite3("SELECT count(*) FROM sqlite_master WHERE type='index';"), "11\n");
    // Release and delete find a row by its message name: on an older file
    // too, through the index made at open rather than by reading the table.
    EXPECT_EQ(Sqlite3("EXPLAIN QUERY PLAN UPDATE tabEmailHeaders SET nFlags=1 WHERE szUID='old';"),
              "QUERY PLAN\n`--SEARCH tabEmailHeaders USING INDEX indtabEmailHeadersszUID (szUID=?)\n");
}

TEST_F(HeaderDbTest, AnEmptyFileIsCreatedAndAnUncreatableOneIsNotLeftBehind)
{
    // A file of zero length exists but holds no tables, so it has to count as a first start. The
    // triggers prove it, because a later start does not make missing ones again.
    folder.Write("emailstore.db", "");
    ASSERT_EQ(store->Open(1), 1);
    EXPECT_EQ(Sqlite3("SELECT count(*) FROM sqlite_master WHERE type='trigger';"), "2\n");

    // SQLite can create a file but not the folders above it, so Open reports 0. Operations on such
    // a store then return an error code.
    CEmailHeaderStore missing(folder.Path("no/such/folder/emailstore.db").c_str());
    EXPECT_EQ(missing.Open(1), 0);
    EXPECT_EQ(missing.InsertHeader(1, HeaderTestRow("a")), kHeaderFailed);
    // An empty list has nothing to delete and succeeds without a database. One id is enough to
    // need the file, and the same call fails.
    EXPECT_EQ(missing.DeleteByIds({}), kHeaderOk);
    EXPECT_EQ(missing.DeleteByIds({1}), kHeaderFailed);
}

TEST_F(HeaderDbTest, AddressesAreCountedOnceInLowerCaseAndPurgedAfterManyDeletes)
{
    const int64_t error = Register("error");
    // An empty sender is stored as the address _NA_ and counted like any other. The two recipients
    // differ only in case, so they share one address row, which gets two references.
    EmailHeaderRow row = HeaderTestRow("m1", "", "Boss@Example.org", {"A@x.org", "a@X.ORG"});
    ASSERT_EQ(store->InsertHeader(error, row), kHeaderOk);
    EXPECT_EQ(Sqlite3("SELECT szAddress || '=' || nRefs FROM tabEmailAddress ORDER BY uid;"),
              "_NA_=1\nboss@example.org=1\na@x.org=2\n");

    // Deleting the message takes its references away but leaves the address rows at 0. Their
    // removal is put off until enough rows have been deleted.
    ASSERT_EQ(store->DeleteByName("m1"), kHeaderOk);
    EXPECT_EQ(Sqlite3("SELECT szAddress || '=' || nRefs FROM tabEmailAddress ORDER BY uid;"),
              "_NA_=0\nboss@example.org=0\na@x.org=0\n");

    // More than 1200 deleted rows remove the unused addresses in one go.
    std::vector<int64_t> ids;
    // Row id 1 went to m1, and AUTOINCREMENT does not give it out again, so n0 has id 2 and n1200
    // has id 1202.
    for (int i = 0; i < 1201; ++i) {
        ASSERT_EQ(store->InsertHeader(error, HeaderTestRow("n" + std::to_string(i), "keep@x.org")), kHeaderOk);
        ids.push_back(i + 2);
    }
    // This row stays to the end and keeps one reference to each of its three addresses, so the
    // purge must leave those in place.
    ASSERT_EQ(store->InsertHeader(error, HeaderTestRow("last", "keep@x.org")), kHeaderOk);
    // With m1 this makes 1 + 1199 = 1200 deleted rows, which is not yet more than 1200. The three
    // unused addresses from the first message are still there.
    ASSERT_EQ(store->DeleteByIds(std::vector<int64_t>(ids.begin(), ids.begin() + 1199)), kHeaderOk);
    EXPECT_EQ(Sqlite3("SELECT count(*) FROM tabEmailAddress WHERE nRefs=0;"), "3\n");
    // The last two ids bring the total to 1202, the purge runs and the total returns to 0. The
    // total is kept across the releases that Sqlite3 makes in between.
    ASSERT_EQ(store->DeleteByIds(std::vector<int64_t>(ids.begin() + 1199, ids.end())), kHeaderOk);
    EXPECT_EQ(store->GetDeletedTotal(), 0);
    EXPECT_EQ(Sqlite3("SELECT szAddress || '=' || nRefs FROM tabEmailAddress ORDER BY szAddress;"),
              "f@example.org=1\nkeep@x.org=1\nr@example.org=1\n");
    EXPECT_EQ(Sqlite3("SELECT count(*) FROM tabRcptAddr;"), "1\n");
}

TEST_F(HeaderDbTest, TransactionsEndAtThe661stInsertOrAfter300Seconds)
{
    const int64_t sent = Register("sent");
    // All 660 inserts share one transaction, because the clock stands still and the limit on their
    // number is not passed.
    for (int i = 0; i < 660; ++i)
        ASSERT_EQ(store->InsertHeader(sent, HeaderTestRow("m" + std::to_string(i))), kHeaderOk);
    EXPECT_EQ(store->GetBatchCounter(), 660);
    ASSERT_EQ(store->InsertHeader(sent, HeaderTestRow("m660")), kHeaderOk);
    // The 661st insert commits, and -1 means that no transaction is open.
    EXPECT_EQ(store->GetBatchCounter(), -1);

    // The operation that begins a transaction leaves the counter at 0, and each one that joins
    // adds 1. This insert begins one, so the status change after it brings the counter to 1.
    ASSERT_EQ(store->InsertHeader(sent, HeaderTestRow("a")), kHeaderOk);
    // The age runs from the start of the transaction, not from its last use. If the change at 300
    // seconds restarted it, the one a second later would still join.
    HeaderTestNow() += 300;
    ASSERT_EQ(store->SetStatusByName("a", kHeaderDeleted), kHeaderOk);
    EXPECT_EQ(store->GetBatchCounter(), 1) << "a transaction 300 seconds old is still joined";
    HeaderTestNow() += 1;
    ASSERT_EQ(store->SetStatusByName("a", kHeaderPurge), kHeaderOk);
    EXPECT_EQ(store->GetBatchCounter(), 0) << "one 301 seconds old is committed and a new one begun";

    // Release commits; the next operation opens the database again.
    store->Release(1);
    EXPECT_EQ(store->IsOpen(), 0);
    ASSERT_EQ(store->InsertHeader(sent, HeaderTestRow("b")), kHeaderOk);
    EXPECT_EQ(store->IsOpen(), 1);
    // The 661 first rows plus a and b make 663. The sum counts the rows in state 0, to purge,
    // which is a alone.
    EXPECT_EQ(Sqlite3("SELECT count(*) || ',' || sum(nFlags=0) FROM tabEmailHeaders;"), "663,1\n");
}

TEST_F(HeaderDbTest, InsertsWithoutStoreOrNameOrWithAnUnknownStoreAreRefused)
{
    const int64_t error = Register("error");
    // Store id 0 and an empty name get the same result code as the unknown store below, so a
    // caller cannot tell the three cases apart by the code.
    EXPECT_EQ(store->InsertHeader(0, HeaderTestRow("a")), kHeaderBadArgument);
    EXPECT_EQ(store->InsertHeader(error, HeaderTestRow("")), kHeaderBadArgument);
    // The store row is missing: the foreign key refuses the row, and no
    // recipient row is written for it.
    EXPECT_EQ(store->InsertHeader(error + 5, HeaderTestRow("orphan")), kHeaderBadArgument);
    // The failed insert leaves the writer able to go on.
    EXPECT_EQ(store->InsertHeader(error, HeaderTestRow("next")), kHeaderOk);
    EXPECT_EQ(Sqlite3("SELECT group_concat(szUID) FROM tabEmailHeaders;"), "next\n");
    // The one recipient row belongs to "next", so the refused message left nothing behind in this
    // table either.
    EXPECT_EQ(Sqlite3("SELECT count(*) FROM tabRcptAddr;"), "1\n");
}

TEST_F(HeaderDbTest, StateChangesByNameListStoreAndAge)
{
    const int64_t error = Register("error");
    const int64_t sent = Register("sent");
    // The rows are inserted 10 seconds apart, e0 at T and e4 at T+40, and the clock ends at T+50.
    // This fixes the order that the change by age depends on.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(store->InsertHeader(error, HeaderTestRow("e" + std::to_string(i))), kHeaderOk);
        HeaderTestNow() += 10;
    }
    ASSERT_EQ(store->InsertHeader(sent, HeaderTestRow("s0")), kHeaderOk);

    // An empty name or an empty list is reported as a failure, unlike DeleteByIds, which accepts
    // an empty list.
    EXPECT_EQ(store->SetStatusByName("", kHeaderDeleted), kHeaderFailed);
    EXPECT_EQ(store->SetStatusByNames(CSZList(), kHeaderDeleted), kHeaderFailed);
    EXPECT_EQ(store->SetStatusByNames(*HeaderTestList({"e3", "e4"}), kHeaderDeleted), kHeaderOk);
    // Without all rows, a limit or a time nothing changes.
    EXPECT_EQ(store->UpdateStatus(error, false, 0, 0, -1, kHeaderPurge), kHeaderFailed);
    // The oldest change first: e0 and e1 of the live rows.
    EXPECT_EQ(store->UpdateStatus(error, false, 2, 0, kHeaderLive, kHeaderDeleted), kHeaderOk);
    // Changed before: e3 and e4 were changed now, so none of the deleted.
    EXPECT_EQ(store->UpdateStatus(error, false, 0, HeaderTestNow() - 5, kHeaderDeleted, kHeaderPurge), kHeaderOk);
    EXPECT_EQ(Sqlite3("SELECT szUID || '=' || nFlags FROM tabEmailHeaders ORDER BY uid;"),
              "e0=1\ne1=1\ne2=2\ne3=1\ne4=1\ns0=2\n");

    EXPECT_EQ(store->UpdateStatus(error, true, 0, 0, kHeaderDeleted, kHeaderPurge), kHeaderOk);
    // e2 has to leave the store before its rows are deleted, which is why it survives with store
    // id 2.
    EXPECT_EQ(store->SetStoreByName("e2", sent), kHeaderOk);
    EXPECT_EQ(store->DeleteStoreRows(error), kHeaderOk);
    EXPECT_EQ(Sqlite3("SELECT szUID || '=' || nFlags || '@' || uidStore FROM tabEmailHeaders ORDER BY uid;"),
              "e2=2@2\ns0=2@2\n");
    // A state change after a release opens the database again rather than
    // being lost.
    EXPECT_EQ(store->SetStatusByName("e2", kHeaderDeleted), kHeaderOk);
    EXPECT_EQ(Sqlite3("SELECT nFlags FROM tabEmailHeaders WHERE szUID='e2';"), "1\n");
}

TEST_F(HeaderDbTest, QuotesInNamesAreValuesNotSql)
{
    const int64_t error = Register("error");
    // Pasted into the text of a statement, this name would make a condition true for every row,
    // and "a" would change along with it.
    const char* hostile = "x' OR '1'='1";
    ASSERT_EQ(store->InsertHeader(error, HeaderTestRow("a")), kHeaderOk);
    ASSERT_EQ(store->InsertHeader(error, HeaderTestRow(hostile, "o'brien@x.org")), kHeaderOk);
    EXPECT_EQ(store->SetStatusByName(hostile, kHeaderDeleted), kHeaderOk);
    EXPECT_EQ(store->SetStoreByName(hostile, error), kHeaderOk);
    CStr name;
    EXPECT_EQ(store->FindByShortcode("kx' OR '1'='1", name), kHeaderOk);
    EXPECT_STREQ(name.data, hostile);
    // "a" is still live, so the change reached one row, the one whose name equals the whole text.
    EXPECT_EQ(Sqlite3("SELECT szUID || '=' || nFlags FROM tabEmailHeaders ORDER BY uid;"),
              "a=2\nx' OR '1'='1=1\n");
    EXPECT_EQ(store->DeleteByName(hostile), kHeaderOk);
    EXPECT_EQ(Sqlite3("SELECT szUID FROM tabEmailHeaders;"), "a\n");
    // The doubled quote is SQL's way to write one quote in this query. The address row is still
    // there with 0 references, since one deleted message is far below the purge limit.
    EXPECT_EQ(Sqlite3("SELECT nRefs FROM tabEmailAddress WHERE szAddress='o''brien@x.org';"), "0\n");
}

}  // namespace
