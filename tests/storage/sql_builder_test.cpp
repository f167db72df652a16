// The query builder's texts: every builder writes exact SQL, and the texts
// it writes run on SQLite.
#include "foundation/containers/xsz_list.h"
#include "storage/sql_column.h"
#include "storage/sql_select.h"
#include "storage/sql_statement.h"
#include "storage/sql_table.h"
#include "storage/sql_update.h"
#include "tests/support/storage/sql_scratch.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// Compares the SQL text and the ordered bound values that the builders leave with exact
// expectations, then runs a few built statements on a scratch database to check their effect. Two
// tables of cases feed the first tests: a case's function fills a fresh statement or condition,
// and the loop reads it back through SqlTextOf and SqlBoundOf. Text values become a ? and go to
// the bound list, whose order must follow the question marks. Numbers are written into the text by
// some calls and bound by others.
struct BuilderCase {
    const char* name;
    std::function<void(CSQLStatement&)> build;
    const char* expected;
    // A case that leaves this out demands that nothing is bound.
    std::vector<std::string> bound = {};  // the values bound, in order
};

TEST(SqlBuilder, StatementTextsAreExact)
{
    const BuilderCase cases[] = {
        {"select one column without condition",
         [](CSQLStatement& s) {
             // FROM is gathered from the tables the columns name, so tabStore needs no AddTable.
             s.Query().Select(false);
             s.Query().AddColumn("tabStore", "szName");
             s.Query().FinishSelect();
         },
         "SELECT tabStore.szName FROM tabStore"},
        {"distinct, all columns, join, order and limit",
         [](CSQLStatement& s) {
             s.Query().Select(true);
             s.Query().AddAllColumns("a");
             // The third and fourth arguments become the join condition, and b enters FROM through
             // the column.
             s.Query().AddColumn("b", "x", "a.id", "b.aid", "bx");
             s.Query().OrderBy("x", "b", false, false);
             s.Query().OrderByText("a.id");
             // Count first, then offset; SQLite's comma form takes them the other way round, hence
             // LIMIT 20,10.
             s.Query().Limit(10, 20);
             s.Query().FinishSelect();
         },
         "SELECT DISTINCT a.*,b.x AS bx FROM a,b WHERE a.id=b.aid ORDER BY b.x COLLATE NOCASE DESC, a.id LIMIT 20,10"},
        {"count, group_concat, group by and a sub-select column",
         [](CSQLStatement& s) {
             CSQLSelect sub;
             sub.Begin(false);
             sub.AddColumn("t", "n", nullptr, "k", "v");
             sub.Finish();
             s.Query().Select(false);
             s.Query().AddCount("t", "uid", "c", true);
             s.Query().AddGroupConcat("t", "name", "names");
             // The sub-select brings its bound values along: its v comes before the fallback none,
             // as their question marks do in the text.
             s.Query().AddSelectColumn(sub, "s", "none");
             s.Query().GroupBy("kind", "t", false);
             // Here true leaves COLLATE NOCASE out, and a null table leaves the name without a
             // prefix.
             s.Query().GroupBy("other", nullptr, true);
             s.Query().FinishSelect();
         },
         "SELECT count(DISTINCT t.uid) AS c,group_concat(t.name) AS names,ifnull((SELECT t.n FROM t WHERE t.k=?),"
         "?) AS s FROM t GROUP BY t.kind COLLATE NOCASE,other",
         {"v", "none"}},
        {"an alias table joins as base AS alias",
         [](CSQLStatement& s) {
             // Both tables are static, so they still exist when the loop reads the statement after
             // this function has returned.
             static CSQLTable users;
             users.SetName("tabUsers", 0);
             static CSQLTable owner("owner", &users);
             s.Query().Select(false);
             s.Query().AddColumn(owner, "szName");
             s.Query().AddTable(users);
             s.Query().AddTable("tabX", "x");
             s.Query().WhereCompare(owner, "uid", "x", "uidOwner", true);
             s.Query().FinishSelect();
         },
         "SELECT owner.szName FROM tabUsers AS owner,tabUsers,tabX AS x WHERE owner.uid=x.uidOwner"},
        {"count with condition",
         [](CSQLStatement& s) {
             s.Query().SelectCount("t", nullptr, "n", false);
             // Without a fallback argument this is a plain comparison; ifnull() appears when one
             // is given, as in the flag tests below.
             s.Where().AddIfNull(nullptr, "nFlags", "=", 2, true);
             s.Query().FinishCount();
         },
         "SELECT COUNT(*) AS n FROM t WHERE nFlags=2;"},
        {"count of a column",
         [](CSQLStatement& s) {
             s.Query().SelectCount("t", "uid", nullptr, true);
             s.Query().FinishCount();
         },
         "SELECT COUNT(DISTINCT t.uid) FROM t;"},
        {"select all where, apostrophe kept in the bound value",
         [](CSQLStatement& s) { s.Query().SelectAllWhere("tabEmailAddress", "szAddress", "it's"); },
         "SELECT * FROM tabEmailAddress WHERE szAddress=?;",
         {"it's"}},
        {"select all where, empty value",
         [](CSQLStatement& s) { s.Query().SelectAllWhere("t", "c", ""); },
         "SELECT * FROM t WHERE c=?;",
         {""}},
        {"insert with numbers, text and a skipped zero",
         [](CSQLStatement& s) {
             s.Change().InsertInto("tabEmailAddress");
             // SetInt64 drops a 0 together with its column, so neither list of the INSERT mentions
             // uidStore.
             s.Change().SetInt64("uidStore", 0);
             s.Change().SetText("szAddress", "it's");
             s.Change().SetInt("nRefs", 1);
             s.Change().SetInt64("lnDate", 1700000000123);
             s.Change().FinishInsert();
         },
         "INSERT INTO tabEmailAddress (szAddress,nRefs,lnDate) VALUES(?,1,1700000000123);\n",
         {"it's"}},
        {"insert whose only values were 0 writes nothing",
         [](CSQLStatement& s) {
             s.Change().InsertInto("tabRcptAddr");
             s.Change().SetInt64("uidEmail", 0);
             s.Change().SetInt64("uidAddr", 0);
             // With both values dropped no column is left, and the statement stays empty instead
             // of naming a table without values.
             s.Change().FinishInsert();
         },
         ""},
        {"insert with parameters and blobs",
         [](CSQLStatement& s) {
             CStr* bytes = new CStr("xyz");
             s.Change().InsertInto("t");
             // A parameter name goes into the text as it is and adds nothing to the bound list.
             s.Change().SetText("a", SqlParam(1));
             s.Change().SetBlob("b", &bytes);
             s.Change().SetBlob("c", 16);
             s.Change().SetText("d", nullptr);
             s.Change().FinishInsert();
         },
         "INSERT INTO t (a,b,c,d) VALUES($_PRM1,$BLOB0,$BLOB1,?);\n",
         {""}},
        {"update with every setter",
         [](CSQLStatement& s) {
             s.Change().Update("t");
             s.Change().UpdateSetInt("n", -3);
             s.Change().UpdateSetInt64("l", 5000000000);
             s.Change().UpdateSetText("s", "a'b");
             s.Change().UpdateSetText("z", nullptr);
             // The mask's bits are cleared, then the value's are set: ~4 is -5, giving
             // (nState&-5)|4.
             s.Change().UpdateSetFlags("nState", 4, 4);
             // A mask of -1 covers all bits, so the old value is not needed and a plain assignment
             // is written.
             s.Change().UpdateSetFlags("nAll", 9, -1);
             s.Change().ClearFlags("nMask", 6);
             s.Change().UpdateIncrement("nRefs", -1);
             s.Change().UpdateIncrement("nHits", 1);
             // This call binds its number, seen as the text 7, where AddEqualsInt64 writes the
             // digits into the condition.
             s.Where().AddEqualsQuoted("t.rowid", 7, true);
             s.Change().AppendWhere();
         },
         "UPDATE t SET n=-3,l=5000000000,s=?,z=?,nState=(nState&-5)|4,nAll=9,nMask=nMask&-7,nRefs=nRefs+-1,"
         "nHits=nHits+1 WHERE t.rowid=?\n",
         {"a'b", "", "7"}},
        {"delete with a condition and a tail",
         [](CSQLStatement& s) {
             s.Change().Delete("tabEmailHeaders");
             s.Where().AddEqualsText(nullptr, "szUID", "m1", true, false);
             s.Change().FinishDelete();
         },
         "DELETE FROM tabEmailHeaders WHERE szUID=?",
         {"m1"}},
        {"delete with an empty condition still writes WHERE",
         [](CSQLStatement& s) {
             // The text stops after WHERE, which SQLite cannot parse, so a delete that lost its
             // condition fails instead of emptying the table.
             s.Change().Delete("t");
             s.Change().FinishDelete();
         },
         "DELETE FROM t WHERE "},
        {"limit text is a literal",
         [](CSQLStatement& s) {
             s.Query().Select(false);
             s.Query().AddColumn("t", "a");
             s.Query().LimitText(SqlParam(2));
             s.Query().FinishSelect();
         },
         "SELECT t.a FROM t LIMIT $_PRM2"},
    };
    for (const BuilderCase& test : cases) {
        SCOPED_TRACE(test.name);
        CSQLStatement statement;
        test.build(statement);
        EXPECT_EQ(SqlTextOf(statement), test.expected);
        EXPECT_EQ(SqlBoundOf(statement.Bindings()), test.bound);
    }
}

// A case for a condition alone, whose text has no WHERE in front.
struct WhereCase {
    const char* name;
    std::function<void(CSQLWhere&)> build;
    const char* expected;
    std::vector<std::string> bound = {};  // the values bound, in order
};

TEST(SqlBuilder, ConditionTextsAreExact)
{
    const WhereCase cases[] = {
        {"connectors and a leading group",
         [](CSQLWhere& w) {
             w.OpenGroup(true, false);
             // The connector is dropped at the start of the text and after an opening bracket, so
             // this true writes no AND.
             w.AddEqualsText("t", "a", "1", true, false);
             // Here false joins with OR, and the last true adds COLLATE NOCASE.
             w.AddEqualsText("t", "b", "2", false, true);
             w.CloseGroup();
             w.AddEqualsInt64("t", "c", false, 3, true);
         },
         "(t.a=? OR t.b=? COLLATE NOCASE) AND t.c!=3",
         {"1", "2"}},
        {"negated group after a condition",
         [](CSQLWhere& w) {
             w.AddEqualsInt64("t", "c", true, -4, true);
             w.OpenGroup(false, true);
             w.AddEqualsColumn("t", "a", false, "u", "b", true);
             w.CloseGroup();
         },
         "t.c=-4 OR NOT (t.a!=u.b)"},
        {"optional value: null gives ISNULL",
         [](CSQLWhere& w) {
             // A comparison with = NULL is never true in SQL, so a null pointer has to turn into
             // ISNULL and binds nothing.
             w.AddEqualsOptional("szUID", nullptr, true, false);
             w.AddEqualsOptional("szName", "x", true, true);
         },
         "szUID ISNULL AND szName=? COLLATE NOCASE",
         {"x"}},
        {"compare operators verbatim",
         [](CSQLWhere& w) {
             w.AddCompareText("tabEmailAddress", "szAddress", "=", "a@b.c", false, false);
             // The operator is copied as given, so a word such as GLOB must bring its own spaces
             // to stay apart from the column name.
             w.AddCompareText("tabEmailAddress", "szAddress", " GLOB ", "*@x.org", false, false);
         },
         "tabEmailAddress.szAddress=? OR tabEmailAddress.szAddress GLOB ?",
         {"a@b.c", "*@x.org"}},
        {"raw and text conditions inside a group keep their connectors",
         [](CSQLWhere& w) {
             w.OpenGroup(true, false);
             w.AddRaw("szAction", "=", "it's", true, true);
             w.AddText("nFlags>0", true);
             w.CloseGroup();
         },
         "(szAction=? COLLATE NOCASE AND nFlags>0)",
         {"it's"}},
        {"expression and IN lists",
         [](CSQLWhere& w) {
             CXSZList names;
             names.AddCopy("a'1");
             names.AddCopy("b");
             CXSZList none;
             w.AddExpression("IWILD", "t", "szSubj", "*x'*", true, true);
             w.AddInTexts("szUID", true, names, true);
             // An empty list still writes one question mark and binds one value for it, so the
             // brackets are not left empty.
             w.AddInTexts("szUID", false, none, true);
             w.AddInIds("uid", {1, 22, 333}, false);
         },
         "NOT IWILD(t.szSubj,?) AND szUID IN (?,?) AND szUID NOT IN (?) OR uid IN (1,22,333)",
         {"*x'*", "a'1", "b", ""}},
        {"sub-selects",
         [](CSQLWhere& w) {
             CSZBuf sub("SELECT uid FROM s");
             w.AddInSelect("t", "uid", false, sub, true, false);
             w.AddColumnInSelect("uidEmail", sub, true);
         },
         "t.uid COLLATE NOCASE NOT IN (SELECT uid FROM s) AND uidEmail IN (SELECT uid FROM s)"},
        {"flag tests",
         [](CSQLWhere& w) {
             w.AddIfNull(nullptr, "nRefs", "=", 0, true);
             // In SQLite & binds tighter than =, so nFlags&6=6 holds when both bits, 4 and 2, are
             // set.
             w.AddIfNull("t", "nFlags", "&=", 6, true);
             w.AddIfNull("t", "nFlags", "&", 1, true);
             // NOT binds looser than =, so this negates the whole test nFlags&8=0 and holds when
             // bit 8 is set.
             w.AddIfNull("t", "nFlags", "&=0", 8, true, true);
             // The last argument is the fallback for NULL: a row without a state compares as 0<3
             // and matches.
             w.AddIfNull("t", "nState", "<", 3, false, false, 0);
         },
         "nRefs=0 AND t.nFlags&6=6 AND t.nFlags&1 AND NOT t.nFlags&8=0 OR ifnull(t.nState,0)<3"},
        {"LIKE with and without conversion",
         [](CSQLWhere& w) {
             w.AddLike("t", "s", "a*b?c", true, true);
             // A % or _ already in the pattern is escaped to match itself, and that brings in the
             // ESCAPE clause, which a*b?c above does without.
             w.AddLike("t", "s", "50%_off's", true, true);
             // Without conversion the pattern is bound untouched: * stays an ordinary character
             // for LIKE and % a wildcard.
             w.AddLike("t", "s", "50%*", true, false);
         },
         "t.s LIKE ? AND t.s LIKE ? ESCAPE '\\' AND t.s LIKE ?",
         {"a%b_c", "50\\%\\_off's", "50%*"}},
        {"order and limit inside the condition",
         [](CSQLWhere& w) {
             w.AddEqualsQuoted("uidStore", 3, true);
             w.AddOrder("lnDateChanged");
             w.AddLimit(100);
         },
         "uidStore=? ORDER BY lnDateChanged LIMIT 100",
         {"3"}},
    };
    for (const WhereCase& test : cases) {
        SCOPED_TRACE(test.name);
        CSQLWhere where;
        test.build(where);
        EXPECT_EQ(SqlTextOf(where), test.expected);
        EXPECT_EQ(SqlBoundOf(where.values), test.bound);
    }
}

// The recipient condition of the header database: exact addresses and patterns.
TEST(SqlBuilder, SubSelectOfRecipients)
{
    CSQLSelect select;
    select.Begin(false);
    select.AddColumn("tabEmailAddress", "uid");
    select.where.AddCompareText("tabEmailAddress", "szAddress", "=", "A", false, false);
    select.where.AddCompareText("tabEmailAddress", "szAddress", " GLOB ", "P", false, false);
    select.Finish();
    EXPECT_EQ(SqlTextOf(select), "SELECT tabEmailAddress.uid FROM tabEmailAddress WHERE tabEmailAddress.szAddress=? OR "
                              "tabEmailAddress.szAddress GLOB ?");
    EXPECT_EQ(SqlBoundOf(select.values), (std::vector<std::string>{"A", "P"}));

    // Begin starts the same object afresh; the two values bound above must be gone, or they would
    // belong to a text with no question marks.
    select.Begin(true);
    select.AddGroupConcat("t", "c", "all", true);
    select.Finish();
    EXPECT_EQ(SqlTextOf(select), "SELECT DISTINCT group_concat(DISTINCT t.c) AS all FROM t");
    EXPECT_TRUE(select.values.Empty());
}

TEST(SqlBuilder, PendingRowWritesAsUpdateOrInsert)
{
    CSQLTable users;
    users.SetName("tabUsers", 0);
    CSQLColumn uid, name, flags, domain;
    uid.SetInteger(users, "uidU", nullptr, nullptr, "PRIMARY KEY AUTOINCREMENT");
    name.SetPlain(users, "szUName", "VARCHAR(45)", nullptr);
    flags.SetInteger(users, "nUFlags", nullptr, nullptr, nullptr);
    domain.SetInteger(users, "idDom", nullptr, nullptr, nullptr);

    CSQLUpdate write;
    // A key column with a value makes the row an UPDATE, the key bound last because WHERE ends the
    // text.
    write.SetKey(&users, &uid, 42);
    write.AddText(&name, "o'brien");
    write.AddInt(&flags, 5);
    write.AddSelect(&domain, "uidD", "tabDom", "szDom", "x'y.org");
    CSQLStatement statement;
    write.BuildSQL(statement);
    EXPECT_EQ(SqlTextOf(statement), "UPDATE tabUsers SET szUName=?,nUFlags=?,idDom=(SELECT uidD FROM tabDom WHERE "
                                 "szDom=?) WHERE tabUsers.uidU=?");
    EXPECT_EQ(SqlBoundOf(statement.Bindings()), (std::vector<std::string>{"o'brien", "5", "x'y.org", "42"}));

    // A key of 0 keeps the key set before.
    write.SetKey(&users, &uid, 0);
    // Drops the values but not the key, so 42 is still bound after the new 1.
    write.ClearValues();
    write.AddInt64(&flags, 1);
    // BuildSQL replaces the text and bindings left in the statement by the call before.
    write.BuildSQL(statement);
    EXPECT_EQ(SqlTextOf(statement), "UPDATE tabUsers SET nUFlags=? WHERE tabUsers.uidU=?");
    EXPECT_EQ(SqlBoundOf(statement.Bindings()), (std::vector<std::string>{"1", "42"}));

    CSQLUpdate insert;
    insert.SetKey(&users, nullptr, 0);
    insert.AddText(&name, "x");
    insert.AddSelect(&domain, "uidD", "tabDom", "szDom", "y.org");
    insert.BuildSQL(statement);
    EXPECT_EQ(SqlTextOf(statement),
              "INSERT INTO tabUsers (szUName,idDom) VALUES(?,(SELECT uidD FROM tabDom WHERE szDom=?));\n");
    EXPECT_EQ(SqlBoundOf(statement.Bindings()), (std::vector<std::string>{"x", "y.org"}));
}

// What the builders write is SQL that SQLite runs with the intended effect.
class SqlBuilderRuns : public SqlScratch {};

TEST_F(SqlBuilderRuns, BuiltStatementsRunOnSqlite)
{
    ASSERT_EQ(db->ExecuteSQL("CREATE TABLE t (uid INTEGER PRIMARY KEY, s TEXT, nFlags INTEGER, nRefs INTEGER)"), 101);
    // The rows get uid 1 to 4 in this order, and the results below name them by these numbers.
    for (const char* text : {"it's", "50%_off", "plain", "a\\b"}) {
        CSQLStatement insert;
        insert.Change().InsertInto("t");
        insert.Change().SetText("s", text);
        insert.Change().SetInt("nFlags", 6);
        insert.Change().SetInt("nRefs", 1);
        insert.Change().FinishInsert();
        ASSERT_EQ(db->Execute(insert), 101) << insert.GetErrorText();
    }
    CSQLStatement update;
    update.Change().Update("t");
    // From 6, bits 1 and 2 are cleared and bit 1 is set: (6&-4)|1 = 5.
    update.Change().UpdateSetFlags("nFlags", 1, 3);
    update.Change().UpdateIncrement("nRefs", -1);
    update.Where().AddLike("t", "s", "*'s", true, true);
    update.Change().AppendWhere();
    // Starts at a value no count can have, so a call that leaves it alone is noticed.
    int32_t changes = -1;
    ASSERT_EQ(db->Execute(update, &changes), 101) << update.GetErrorText();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(Scalar("SELECT nFlags || ',' || nRefs FROM t WHERE uid=1"), "5,0");

    // Expected are the uids that match. 50%* finds row 2 because its % is escaped; 50?off finds
    // none, since ? stands for one character and the row has two there; *%* needs a real % and
    // again leaves row 2.
    for (const auto& [pattern, expected] : std::vector<std::pair<const char*, const char*>>{
             {"50%*", "2"}, {"50?off", "0"}, {"a\\b", "4"}, {"*%*", "2"}, {"*", "1,2,3,4"}}) {
        SCOPED_TRACE(pattern);
        CSQLStatement select;
        select.Query().Select(false);
        select.Query().AddGroupConcat("t", "uid", nullptr);
        select.Where().AddLike("t", "s", pattern, true, true);
        select.Query().FinishSelect();
        // An aggregate without GROUP BY returns one row even when nothing matches, so the code is
        // still 100 and the text is then null.
        ASSERT_EQ(db->Execute(select), 100) << select.GetErrorText();
        EXPECT_EQ(std::string(select.GetText(0) ? select.GetText(0) : "0"), expected);
    }

    CSQLStatement remove;
    remove.Change().Delete("t");
    remove.Where().AddIfNull(nullptr, "nRefs", "=", 0, true);
    remove.Change().FinishDelete();
    ASSERT_EQ(db->Execute(remove), 101);
    EXPECT_EQ(Scalar("SELECT count(*) FROM t"), "3");
}

}  // namespace
