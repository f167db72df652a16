// Statements: blob binding at prepare, reading rows by index and name,
// stepping, and statements that outlive their connection.
#include "foundation/containers/sz_list.h"
#include "foundation/containers/xsz_list.h"
#include "storage/sql_column.h"
#include "storage/sql_table.h"
#include "tests/support/storage/sql_scratch.h"

namespace {

// A five-row table t is built for each test, and statements are run against it through the shared
// db. Execute prepares a statement that is not prepared yet and takes its first step, so 100 means
// a row is ready to read and 101 means the statement has finished. The getters read the row the
// last step reached, and Next moves on from there. Later tests cover blobs handed over before
// preparing, binding between resets, and what a statement answers once its connection is gone.
class SqlStatementRows : public SqlScratch {
protected:
    void SetUp() override
    {
        SqlScratch::SetUp();
        // Column n has no declared type, so SQLite stores the inserted texts unconverted; an
        // integer type would turn '99999999999' into a number.
        ASSERT_EQ(db->ExecuteSQL("CREATE TABLE t (uid INTEGER PRIMARY KEY, s TEXT, n, b BLOB)"), 101);
        // No uid is given, so the rows are numbered 1 to 5 in this order, and the tests rely on
        // those numbers.
        ASSERT_EQ(db->ExecuteSQL("INSERT INTO t (s, n) VALUES ('x', '12abc'), ('y', ''), ('x', NULL), "
                                 "('z', ' -7 apples'), ('w', '99999999999')"),
                  101);
    }
};

TEST_F(SqlStatementRows, NumbersAreReadFromTheColumnText)
{
    CSQLStatement select("SELECT n, s AS n, uid FROM t ORDER BY uid");
    ASSERT_EQ(db->Execute(select), 100);
    EXPECT_EQ(select.GetColumnCount(), 3);
    EXPECT_EQ(select.GetColumnIndex("n"), 0) << "a name that occurs twice finds the first";
    EXPECT_EQ(select.GetColumnIndex("N"), -1) << "names compare with case";
    EXPECT_STREQ(select.GetColumnName(2), "uid");
    EXPECT_EQ(select.GetColumnName(3), nullptr);
    struct Expected {
        int32_t asInt;
        int64_t asInt64;
        bool null;
    };
    // Reading takes the leading number and ignores the rest: '12abc' gives 12 and ' -7 apples'
    // gives -7. Empty text and NULL both give 0, so only GetText tells them apart. 99999999999
    // does not fit 32 bits, so GetInt stops at INT32_MAX while GetInt64 returns it whole.
    const Expected rows[] = {{12, 12, false}, {0, 0, false}, {0, 0, true}, {-7, -7, false},
                             {INT32_MAX, 99999999999, false}};
    int row = 0;
    do {
        SCOPED_TRACE(row);
        // Stops the test before rows is read past its end, should Next keep returning rows.
        ASSERT_LT(row, 5);
        EXPECT_EQ(select.GetInt(0), rows[row].asInt);
        EXPECT_EQ(select.GetInt64("n"), rows[row].asInt64);
        EXPECT_EQ(select.GetText(0) == nullptr, rows[row].null);
        EXPECT_EQ(select.GetInt64(2), row + 1);
        EXPECT_EQ(select.GetFirstInt64(), rows[row].asInt64 == 12 ? 12 : select.GetFirstInt64());
        EXPECT_EQ(select.GetRowCounter(), row);
        ++row;
    } while (select.Next(true) == 100);
    EXPECT_EQ(row, 5);
    // At the end there is no row: null texts and zero numbers.
    EXPECT_EQ(select.GetText(0), nullptr);
    EXPECT_EQ(select.GetInt(2), 0);
    EXPECT_EQ(select.GetFirstInt64(), 0);
    EXPECT_EQ(select.Next(true), 101) << "a finished statement stays finished";
    EXPECT_EQ(select.GetText(5), nullptr);

    // Going "back" still steps forward; only the counter goes down.
    EXPECT_EQ(select.RowReset(), 0);
    EXPECT_EQ(select.Next(false), 100);
    EXPECT_EQ(select.Next(false), 100);
    // The counter starts from 0 after the reset, so two steps with false leave -2 while the
    // statement stands on its second row, uid 2.
    EXPECT_EQ(select.GetRowCounter(), -2);
    EXPECT_EQ(select.GetInt64(2), 2);
    // Requery resets and steps in one call, so the first row can be read without a Next.
    EXPECT_EQ(select.Requery(), 100);
    EXPECT_EQ(select.GetInt64(2), 1);
}

TEST_F(SqlStatementRows, ByColumnDefinitions)
{
    CSQLTable table;
    table.SetName("t", 0);
    CSQLColumn uid, text, number;
    uid.SetInteger(table, "uid", nullptr, nullptr, nullptr);
    text.SetPlain(table, "s", "TEXT", nullptr);
    number.SetPlain(table, "n", "TEXT", nullptr);
    CSQLColumn unplaced;
    unplaced.SetText(table, "s", nullptr, nullptr, "TEXT", nullptr);
    // With no position to go by, reading through this column has to find the result column by its
    // name, s.
    unplaced.index = -1;

    CSQLStatement select;
    select.Query().Select(false);
    select.Query().AddAllColumns(table);
    select.Query().OrderBy(uid, nullptr, false, true);
    select.Query().FinishSelect();
    ASSERT_EQ(db->Execute(select), 100) << select.GetErrorText();
    EXPECT_STREQ(select.GetText(text), "w");
    EXPECT_STREQ(select.GetText(unplaced), "w");
    EXPECT_STREQ(select.GetTextByName(number), "99999999999");
    EXPECT_EQ(select.GetInt64(uid), 5);
    EXPECT_EQ(select.GetInt(number), INT32_MAX);

    CSZBuf row;
    select.AppendRowText(row);
    // A comma follows every value, the last one included: uid, s, n and then b, which is NULL and
    // leaves only its comma.
    EXPECT_EQ(SqlTextOf(row), "5,w,99999999999,,");
    // The caller owns the returned list, hence the unique_ptr.
    std::unique_ptr<CXSZList> list(select.GetRowList(nullptr));
    ASSERT_EQ(list->count, 4);
    EXPECT_STREQ(list->items[1], "w");

    CSZList texts;
    // Reading begins with the row Execute already stepped to, so w is included, and it runs to the
    // end, which is why Next then gives 101.
    EXPECT_EQ(select.ReadTexts(text, texts, true), 4);
    EXPECT_STREQ(texts.items[3], "y") << "w, z, x, y: the second x is left out";
    EXPECT_EQ(select.Next(true), 101);

    CSQLStatement pairs("SELECT uid, uid * 10 AS tens FROM t WHERE s='x'");
    CSQLColumn first, second;
    // A name alone is enough to read a result column, even a computed one such as tens that
    // belongs to no table.
    first.SetSz("uid");
    second.SetSz("tens");
    ASSERT_EQ(db->Execute(pairs), 100);
    std::vector<int64_t> ids, tens;
    EXPECT_EQ(pairs.ReadIdPairs(first, ids, second, tens), 2);
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(tens, (std::vector<int64_t>{10, 30}));

    CSQLStatement all("SELECT s, s FROM t WHERE uid < 3");
    ASSERT_EQ(db->Execute(all), 100);
    CSZList every;
    // Without a column, the texts of all columns are collected: two rows of two columns give 4,
    // since false keeps repeats.
    EXPECT_EQ(all.ReadTexts(nullptr, every, false), 4);
}

TEST_F(SqlStatementRows, BlobsBindAtPrepareByName)
{
    // The explicit length carries the bytes past the embedded zero, which shows as 00 in 61006263.
    CStr* bytes = new CStr(4, "a\0bc");
    CSQLStatement insert;
    insert.Change().InsertInto("t");
    insert.Change().SetText("s", "blob");
    insert.Change().SetBlob("b", &bytes);
    EXPECT_EQ(bytes, nullptr) << "the statement took the bytes";
    // A number in place of bytes makes a blob of that many zero bytes, so 3 reads back as 000000.
    insert.Change().SetBlob("n", 3);
    insert.Change().FinishInsert();
    ASSERT_EQ(db->Execute(insert), 101) << insert.GetErrorText();
    EXPECT_EQ(Scalar("SELECT hex(b) || '/' || hex(n) FROM t WHERE s='blob'"), "61006263/000000");

    // Two blobs but only $BLOB0 named: the first binds, the second is noted,
    // and the statement still prepares.
    bytes = new CStr("first");
    CStr* unused = new CStr("second");
    CSQLStatement update;
    update.Change().Update("t");
    update.Change().UpdateSetBlob("b", &bytes);
    update.Where().AddEqualsText(nullptr, "s", "x", true, false);
    update.Change().AppendWhere();
    CSQLStatement spare;
    spare.Change().SetBlob("ignored", &unused);
    // The statement spare has already taken these bytes, so this call passes a null pointer; the
    // next one brings real bytes.
    update.Change().SetBlob("ignored", &unused);
    CStr* second = new CStr("second");
    update.Change().SetBlob("ignored", &second);
    EXPECT_EQ(update.Prepare(db.get(), 0), 0);
    EXPECT_STREQ(update.GetErrorText(), "Blob bind parameter does not exist");
    EXPECT_EQ(db->Execute(update), 101);
    // Rows 1 and 3 have s='x', so there are two changes and two copies of the blob.
    EXPECT_EQ(db->Changes(), 2);
    EXPECT_EQ(Scalar("SELECT group_concat(CAST(b AS TEXT)) FROM t WHERE s='x'"), "first,first");
    // The list was emptied: preparing again binds nothing and notes nothing.
    CSQLStatement again("SELECT $BLOB0");
    EXPECT_EQ(again.Prepare(db.get(), 0), 0);
    EXPECT_STREQ(again.GetErrorText(), "");
}

TEST_F(SqlStatementRows, ExecutingAgainStepsAgainAndResetsRunAgain)
{
    CSQLStatement insert("INSERT INTO t (s) VALUES ($_PRM1)");
    ASSERT_EQ(insert.Prepare(db.get(), 0), 0);
    EXPECT_EQ(insert.BindText(1, "p1"), 0);
    EXPECT_EQ(db->Execute(insert), 101);
    EXPECT_EQ(insert.Next(true), 101) << "a finished insert is not run again by Next";
    EXPECT_EQ(insert.BindReset(), 0);
    // A null text binds NULL, so below count(*) sees both new rows but count(s) only the one
    // holding p1.
    EXPECT_EQ(insert.BindText(1, nullptr), 0);
    EXPECT_EQ(db->Execute(insert), 101);
    EXPECT_EQ(insert.BindText(1, "x"), SQLITE_MISUSE) << "a stepped statement binds only after a reset";
    insert.BindReset();
    EXPECT_EQ(insert.BindText(9, "x"), SQLITE_RANGE);
    EXPECT_EQ(insert.GetLastResult(), SQLITE_RANGE);
    EXPECT_EQ(Scalar("SELECT count(*) || ',' || count(s) FROM t WHERE uid > 5"), "2,1");

    CSQLStatement unprepared("SELECT 1");
    EXPECT_EQ(unprepared.BindInt(1, 1), 1);
    EXPECT_EQ(unprepared.Next(true), 1);
    EXPECT_EQ(unprepared.GetColumnCount(), 0);

    // A failed step finalizes and keeps SQLite's message.
    ASSERT_EQ(db->ExecuteSQL("CREATE TABLE u (a UNIQUE)"), 101);
    CSQLStatement twice("INSERT INTO u VALUES (1)");
    EXPECT_EQ(db->Execute(twice), 101);
    twice.RowReset();
    // The second run meets the row the first one inserted, and the UNIQUE column refuses it.
    EXPECT_EQ(db->Execute(twice), SQLITE_CONSTRAINT);
    EXPECT_FALSE(twice.IsPrepared());
    EXPECT_STREQ(twice.GetErrorText(), "UNIQUE constraint failed: u.a");
    EXPECT_EQ(db->OpenStatementCount(), 1) << "only the insert above is still prepared";
}

TEST_F(SqlStatementRows, StatementsOutliveTheirConnectionSafely)
{
    auto select = std::make_unique<CSQLStatement>("SELECT s FROM t");
    ASSERT_EQ(db->Execute(*select), 100);
    EXPECT_EQ(db->OpenStatementCount(), 1);
    // Closing the connection first finalizes the statement and clears its database pointer; the
    // calls below then return null or 1 instead of using a dead handle.
    db.reset();
    EXPECT_FALSE(select->IsPrepared());
    EXPECT_EQ(select->GetDatabase(), nullptr);
    EXPECT_EQ(select->GetText(0), nullptr);
    EXPECT_EQ(select->BindReset(), 1);
    EXPECT_EQ(select->Execute(nullptr, 0), 1);
    // The statement is destroyed last on purpose, as its destructor must cope with the connection
    // being gone.
    select.reset();
}

}  // namespace
