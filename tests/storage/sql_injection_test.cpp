// Outside text reaches SQLite only as bound values: texts that look like
// parameter markers, expressions or closing quotes, passed through every
// builder entry point that takes a value, neither widen a condition nor run
// SQL of their own, find exactly the row that holds them and are stored
// exactly as given.
#include "foundation/containers/xsz_list.h"
#include "storage/sql_column.h"
#include "storage/sql_select.h"
#include "storage/sql_table.h"
#include "storage/sql_update.h"
#include "tests/support/storage/sql_scratch.h"

#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Sends each of these texts through the statement builders, against a table t that holds three
// known rows and a bystander table victim. The texts try different ways out of a value: a
// parameter marker, a closing quote, a sub-select, a LIKE wildcard and a second statement. The
// tests first run conditions that must match nothing, then store the texts and find them again,
// then write them by each route. ExpectUntouched closes the rounds by comparing the original rows
// and victim with their starting contents.
const char* const kHostileTexts[] = {
    "$_PRM1 OR 1=1",
    "$_PRM1); DELETE FROM victim; --",
    "x' OR '1'='1",
    "x') OR ('1'='1",
    "(SELECT group_concat(secret) FROM victim)",
    "%' OR s LIKE '%",
    "'; DROP TABLE victim; --",
};

class SqlInjection : public SqlScratch {
protected:
    void SetUp() override
    {
        SqlScratch::SetUp();
        ASSERT_EQ(db->ExecuteSQL("CREATE TABLE victim (secret TEXT)"), 101);
        ASSERT_EQ(db->ExecuteSQL("INSERT INTO victim VALUES ('hidden')"), 101);
        ASSERT_EQ(db->ExecuteSQL("CREATE TABLE t (uid INTEGER PRIMARY KEY, s TEXT, n INTEGER)"), 101);
        // SQLite numbers these rows 1 to 3. ExpectUntouched and the expected ids in the marker
        // test depend on that.
        ASSERT_EQ(db->ExecuteSQL("INSERT INTO t (s, n) VALUES ('keep1', 0), ('keep2', 0), ('keep3', 0)"), 101);
        // These objects describe the table created by the SQL above but do not create it, so names
        // and columns have to be kept in step by hand.
        table.SetName("t", 0);
        uid.SetInteger(table, "uid", nullptr, nullptr, "PRIMARY KEY");
        text.SetPlain(table, "s", "TEXT", nullptr);
        number.SetInteger(table, "n", nullptr, nullptr, nullptr);
    }

    // The three original rows and the victim row are untouched.
    void ExpectUntouched()
    {
        // The limit on uid leaves out rows the tests insert themselves. An UPDATE whose condition
        // had widened would show here, for example as keep1:9.
        EXPECT_EQ(Scalar("SELECT group_concat(s || ':' || n) FROM t WHERE uid <= 3"), "keep1:0,keep2:0,keep3:0");
        EXPECT_EQ(Scalar("SELECT group_concat(secret) FROM victim"), "hidden");
    }

    // Runs a DELETE of the rows the condition built by add selects.
    void DeleteWhere(const std::function<void(CSQLWhere&)>& add)
    {
        // A DELETE makes a widened condition countable: were OR 1=1 evaluated as SQL, all three
        // rows would go and Changes would give 3 instead of 0.
        CSQLStatement remove;
        remove.Change().Delete(table);
        add(remove.Where());
        remove.Change().FinishDelete();
        EXPECT_EQ(db->Execute(remove), 101) << remove.GetErrorText();
        EXPECT_EQ(db->Changes(), 0);
    }

    // Inserts a row through the builder; its rowid.
    int64_t InsertRow(const char* value, int32_t n)
    {
        CSQLStatement insert;
        insert.Change().InsertInto(table);
        insert.Change().SetText(text, value);
        insert.Change().SetInt(number, n);
        insert.Change().FinishInsert();
        // EXPECT is used because the ASSERT macros return without a value and so do not compile in
        // a function that returns one.
        EXPECT_EQ(db->Execute(insert), 101) << insert.GetErrorText();
        return db->LastInsertRowid();
    }

    // Declared before its columns and therefore destroyed after them, so the table outlives the
    // columns that were set up with it.
    CSQLTable table;
    CSQLColumn uid, text, number;
};

TEST_F(SqlInjection, ConditionsMatchOnlyTheLiteralText)
{
    // One sub-select object serves all rounds; Begin starts it afresh each time.
    CSQLSelect inner;
    for (const char* hostile : kHostileTexts) {
        SCOPED_TRACE(hostile);
        DeleteWhere([&](CSQLWhere& w) { w.AddEqualsText(table, text, hostile, true, false); });
        DeleteWhere([&](CSQLWhere& w) { w.AddEqualsText(table, text, hostile, true, true); });
        DeleteWhere([&](CSQLWhere& w) { w.AddEqualsOptional(text, hostile, true, false); });
        DeleteWhere([&](CSQLWhere& w) { w.AddCompareText(table, text, " GLOB ", hostile, true, false); });
        DeleteWhere([&](CSQLWhere& w) { w.AddRaw("s", "=", hostile, true, false); });
        // instr gives position 0 when the text is not found, and SQL takes 0 as false.
        DeleteWhere([&](CSQLWhere& w) { w.AddExpression("instr", table, text, hostile, true, false); });
        DeleteWhere([&](CSQLWhere& w) {
            CXSZList list;
            list.AddCopy("nothing");
            // The hostile text comes second, so the list is also tested behind an ordinary value.
            list.AddCopy(hostile);
            w.AddInTexts(text, true, list, true);
        });
        DeleteWhere([&](CSQLWhere& w) { w.AddLike(table, text, hostile, true, true); });
        // Even with its percent signs acting as wildcards, the text "%' OR s LIKE '%" needs the
        // part between them to occur in s, which no stored row has.
        DeleteWhere([&](CSQLWhere& w) { w.AddLike(table, text, hostile, true, false); });
        DeleteWhere([&](CSQLWhere& w) {
            inner.Begin(false);
            inner.AddColumn(table, uid, nullptr, text, hostile);
            inner.Finish();
            w.AddInSelect(table, uid, true, inner, true, true);
        });

        CSQLStatement select;
        select.Query().SelectAllWhere(table, text, hostile);
        EXPECT_EQ(db->Execute(select), 101) << select.GetErrorText();

        // The key text becomes the condition of the UPDATE and 9 the new value of n. BuildSQL then
        // replaces the SELECT that the statement held before.
        CSQLUpdate update;
        update.SetKeyText(&table, &text, hostile);
        update.AddInt(&number, 9);
        update.BuildSQL(select);
        EXPECT_EQ(db->Execute(select), 101) << select.GetErrorText();
        EXPECT_EQ(db->Changes(), 0);
        ExpectUntouched();
    }
}

// Each hostile text stored in a row of its own is found by every condition
// entry point as exactly that row.
TEST_F(SqlInjection, ConditionsFindExactlyTheRowHoldingTheText)
{
    // Each entry adds one kind of condition for the given text, so the loop below can treat them
    // alike. Lists and sub-selects are local to their lambda and are gone before the statement
    // runs; the builder therefore has to take what it needs from them during the call.
    const std::function<void(CSQLWhere&, const char*)> conditions[] = {
        [&](CSQLWhere& w, const char* v) { w.AddEqualsText(table, text, v, true, false); },
        [&](CSQLWhere& w, const char* v) { w.AddEqualsText(table, text, v, true, true); },
        [&](CSQLWhere& w, const char* v) { w.AddEqualsOptional(text, v, true, false); },
        [&](CSQLWhere& w, const char* v) { w.AddCompareText(table, text, " IS ", v, true, false); },
        [&](CSQLWhere& w, const char* v) { w.AddRaw("s", "=", v, true, false); },
        [&](CSQLWhere& w, const char* v) { w.AddExpression("instr", table, text, v, true, false); },
        [&](CSQLWhere& w, const char* v) {
            CXSZList list;
            list.AddCopy("nothing");
            list.AddCopy(v);
            w.AddInTexts(text, true, list, true);
        },
        [&](CSQLWhere& w, const char* v) { w.AddLike(table, text, v, true, true); },
        [&](CSQLWhere& w, const char* v) {
            CSQLSelect inner;
            inner.Begin(false);
            inner.AddColumn(table, uid, nullptr, text, v);
            inner.Finish();
            w.AddInSelect(table, uid, true, inner, true, true);
        },
        [&](CSQLWhere& w, const char* v) {
            CSQLSelect inner;
            inner.Begin(false);
            inner.AddColumn(table, uid, nullptr, text, v);
            inner.Finish();
            w.AddColumnInSelect(uid, inner, true);
        },
    };
    // Runs parallel to kHostileTexts: rows[i] is the id of text i. All texts are stored before the
    // first search, so a condition that matches too much also meets the other hostile rows.
    std::vector<int64_t> rows;
    for (const char* hostile : kHostileTexts)
        rows.push_back(InsertRow(hostile, 0));
    for (size_t i = 0; i < std::size(kHostileTexts); ++i) {
        SCOPED_TRACE(kHostileTexts[i]);
        for (size_t c = 0; c < std::size(conditions); ++c) {
            SCOPED_TRACE(c);
            CSQLStatement select;
            select.Query().Select(false);
            select.Query().AddGroupConcat(table, uid, nullptr);
            // The condition has to be complete before FinishSelect, which ends the statement.
            conditions[c](select.Where(), kHostileTexts[i]);
            select.Query().FinishSelect();
            ASSERT_EQ(db->Execute(select), 100) << select.GetErrorText();
            EXPECT_EQ(select.GetInt64(0), rows[i]);
            // group_concat collects the ids of all matches in one row. A single match gives "4",
            // while a second one would give something like "4,5" and fail this comparison.
            EXPECT_STREQ(select.GetText(0), std::to_string(rows[i]).c_str());
        }
        CSQLStatement all;
        all.Query().SelectAllWhere(table, text, kHostileTexts[i]);
        ASSERT_EQ(db->Execute(all), 100) << all.GetErrorText();
        EXPECT_EQ(all.GetInt64(0), rows[i]);
        EXPECT_NE(all.Next(), 100);

        CSQLUpdate mark;
        mark.SetKeyText(&table, &text, kHostileTexts[i]);
        mark.AddInt(&number, 5);
        mark.BuildSQL(all);
        ASSERT_EQ(db->Execute(all), 101) << all.GetErrorText();
        // Exactly one change shows that the key text found its own row and no other.
        EXPECT_EQ(db->Changes(), 1);
    }
    // Every text has marked one row with 5, and the originals still have n = 0, which
    // ExpectUntouched confirms next.
    EXPECT_EQ(Scalar("SELECT count(*) FROM t WHERE n=5"), std::to_string(std::size(kHostileTexts)));
    ExpectUntouched();
}

TEST_F(SqlInjection, ValuesAreStoredExactly)
{
    for (const char* hostile : kHostileTexts) {
        SCOPED_TRACE(hostile);
        const int64_t row = InsertRow(hostile, 1);
        // Prepared once and run again with a new id for each look at a stored row.
        CSQLStatement read("SELECT s FROM t WHERE uid=$_PRM1");
        ASSERT_EQ(read.Prepare(db.get(), 0), 0);
        auto stored = [&](int64_t id) {
            // The reset has to come before the binding, because SQLite refuses to bind while the
            // statement still stands on the row of the previous call.
            read.BindReset();
            read.BindInt64(1, id);
            return db->Execute(read) == 100 && read.GetText(0) ? std::string(read.GetText(0)) : "<none>";
        };
        EXPECT_EQ(stored(row), hostile);

        CSQLStatement update;
        update.Change().Update(table);
        update.Change().UpdateSetText(text, hostile);
        update.Where().AddEqualsInt64(nullptr, uid, true, row, true);
        update.Change().AppendWhere();
        ASSERT_EQ(db->Execute(update), 101) << update.GetErrorText();
        // The row already holds this text, so only the change count shows that the UPDATE reached
        // it.
        EXPECT_EQ(db->Changes(), 1);
        EXPECT_EQ(stored(row), hostile);

        CSQLUpdate write;
        write.SetKey(&table, &uid, row);
        write.AddText(&text, hostile);
        write.BuildSQL(update);
        ASSERT_EQ(db->Execute(update), 101) << update.GetErrorText();
        EXPECT_EQ(stored(row), hostile);

        CSQLUpdate add;
        // With no key column there is no row to update, and BuildSQL writes an INSERT; the new row
        // is then read back by its id.
        add.SetKey(&table, nullptr, 0);
        add.AddText(&text, hostile);
        CSQLStatement insert;
        add.BuildSQL(insert);
        ASSERT_EQ(db->Execute(insert), 101) << insert.GetErrorText();
        EXPECT_EQ(stored(db->LastInsertRowid()), hostile);

        // A sub-select value looks its text up literally: no row has it.
        CSQLUpdate lookup;
        lookup.SetKey(&table, &uid, row);
        lookup.AddSelect(&text, "secret", "victim", "secret", hostile);
        lookup.BuildSQL(update);
        ASSERT_EQ(db->Execute(update), 101) << update.GetErrorText();
        // A sub-select without a row gives NULL as its value. The row is still there, but its s is
        // now NULL.
        EXPECT_EQ(stored(row), "<none>");

        int64_t first = 0, second = 0;
        // The row added by the INSERT above still holds the text, although the first row has lost
        // it. Both calls have to arrive at the same id.
        ASSERT_EQ(db->LookupOrInsert(table, text, hostile, &first, number, 1), 101);
        ASSERT_EQ(db->LookupOrInsert(table, text, hostile, &second, number, 1), 101);
        EXPECT_EQ(first, second);
        EXPECT_EQ(stored(first), hostile);

        CSQLStatement column;
        CSQLSelect none;
        none.Begin(false);
        // No row has uid -1, so this sub-select stays empty and the column falls back to the
        // hostile text given as its default.
        none.AddColumn(table, text, nullptr, uid, "-1");
        none.Finish();
        column.Query().Select(false);
        column.Query().AddSelectColumn(none, "v", hostile);
        column.Query().AddColumn(table, uid);
        column.Query().Limit(1, 0);
        column.Query().FinishSelect();
        ASSERT_EQ(db->Execute(column), 100) << column.GetErrorText();
        EXPECT_STREQ(column.GetText(0), hostile);

        CSQLStatement limited;
        limited.Query().Select(false);
        limited.Query().AddColumn(table, uid);
        limited.Query().LimitText(hostile);
        limited.Query().FinishSelect();
        // SQLite fails with a datatype mismatch when a LIMIT value cannot be converted to an
        // integer, so no row comes back.
        EXPECT_NE(db->Execute(limited), 100) << "a text limit is a literal, not an expression";
        ExpectUntouched();
    }
}

// The code's own parameter markers are still written bare and bound.
TEST_F(SqlInjection, ParameterMarkersOfTheCodeBind)
{
    CSQLStatement select;
    select.Query().Select(false);
    select.Query().AddColumn(table, uid);
    // SqlParam writes the marker itself into the SQL, whereas a plain string with the same
    // characters becomes a bound value and appears as a question mark.
    select.Where().AddEqualsText(table, text, SqlParam(1), true, false);
    select.Where().AddEqualsOptional(number, SqlParam(2), true, false);
    select.Query().FinishSelect();
    EXPECT_STREQ(select.data, "SELECT t.uid FROM t WHERE t.s=$_PRM1 AND n=$_PRM2");
    ASSERT_EQ(select.Prepare(db.get(), 0), 0);
    ASSERT_EQ(select.BindText(1, "keep2"), 0);
    ASSERT_EQ(select.BindInt(2, 0), 0);
    ASSERT_EQ(db->Execute(select), 100);
    EXPECT_EQ(select.GetInt64(0), 2);
    // Text that merely looks like a marker is a literal.
    select.Reset();
    select.Query().Select(false);
    select.Query().AddColumn(table, uid);
    select.Where().AddEqualsText(table, text, "$_PRM1", true, false);
    select.Query().FinishSelect();
    EXPECT_STREQ(select.data, "SELECT t.uid FROM t WHERE t.s=?");
    // No row holds the text $_PRM1 yet, so the statement ends without a row. The UPDATE below then
    // gives it to row 3.
    EXPECT_EQ(db->Execute(select), 101) << select.GetErrorText();

    // A bound value standing before the code's marker leaves the marker's
    // number bindable as before.
    ASSERT_EQ(db->ExecuteSQL("UPDATE t SET s='$_PRM1' WHERE uid=3"), 101);
    select.Reset();
    select.Query().Select(false);
    select.Query().AddColumn(table, uid);
    select.Where().AddEqualsText(table, text, "$_PRM1", true, false);
    select.Where().AddEqualsOptional(number, SqlParam(1), true, false);
    select.Query().FinishSelect();
    EXPECT_STREQ(select.data, "SELECT t.uid FROM t WHERE t.s=? AND n=$_PRM1");
    ASSERT_EQ(select.Prepare(db.get(), 0), 0);
    // SQLite numbers the question mark 1 and the marker 2, but the 1 passed here is the number in
    // the marker's name. Binding by SQLite's own index would overwrite the text value instead.
    ASSERT_EQ(select.BindInt(1, 0), 0);
    ASSERT_EQ(db->Execute(select), 100) << select.GetErrorText();
    EXPECT_EQ(select.GetInt64(0), 3);
    // BindReset binds the recorded value again.
    ASSERT_EQ(select.BindReset(), 0);
    ASSERT_EQ(select.BindInt(1, 0), 0);
    ASSERT_EQ(db->Execute(select), 100) << select.GetErrorText();
    // A parameter left unbound is NULL, and s=NULL matches nothing, so finding row 3 again proves
    // that the text was bound once more.
    EXPECT_EQ(select.GetInt64(0), 3);
}

}  // namespace
