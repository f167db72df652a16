// Table definitions: the exact DDL the header database's tables produce,
// and what the sqlite3 program finds in the file after CreateTable.
#include "storage/email_header_schema.h"
#include "storage/sql_column.h"
#include "storage/sql_table.h"
#include "storage/sql_trigger.h"
#include "tests/support/storage/sql_scratch.h"

namespace {

// The four tables of the header database, as its owner defines them.
using HeaderSchema = CEmailHeaderSchema;

// Builds only the text, without a database: the column list is written first and the statement is
// then closed, so the result can be compared character by character.
std::string CreateText(const CSQLTable& table)
{
    CSQLStatement statement;
    statement.Ddl().WriteCreateTable(table);
    statement.Ddl().FinishCreateTable();
    return SqlTextOf(statement);
}

TEST(SqlSchema, HeaderDatabaseTablesGiveTheirExactDdl)
{
    HeaderSchema schema;
    // Blanks count in this comparison. A column with an index keeps a blank before its comma, as
    // in "uidStore INTEGER ,", while "nSize INTEGER," has none; the same columns turn up in the
    // index list of the file test below.
    EXPECT_EQ(CreateText(schema.headers),
              "CREATE TABLE IF NOT EXISTS tabEmailHeaders (uid INTEGER PRIMARY KEY AUTOINCREMENT,uidStore INTEGER ,nFlags "
              "INTEGER ,lnDate INTEGER ,lnDateChanged INTEGER ,szShortcode VARCHAR(45),nSize INTEGER,lnDateEmail "
              "INTEGER,szUID VARCHAR(45),szCntry VARCHAR(45),szIP VARCHAR(45),szSubj VARCHAR(45),szSubjNorm "
              "VARCHAR(45),uidSndr INTEGER ,uidFrom INTEGER ,szFrm VARCHAR(45),szAction VARCHAR(45),szReason "
              "VARCHAR(45),szData VARCHAR(45),szError VARCHAR(45),szRemoteUID VARCHAR(45),szMatch VARCHAR(45),szVirus "
              "VARCHAR(45),FOREIGN KEY(uidStore) REFERENCES tabStore(uid),FOREIGN KEY(uidSndr) REFERENCES "
              "tabEmailAddress(uid),FOREIGN KEY(uidFrom) REFERENCES tabEmailAddress(uid));");
    EXPECT_EQ(CreateText(schema.stores),
              "CREATE TABLE IF NOT EXISTS tabStore (uid INTEGER PRIMARY KEY AUTOINCREMENT,szName VARCHAR(45),szStatus "
              "VARCHAR(45));");
    EXPECT_EQ(CreateText(schema.addresses),
              "CREATE TABLE IF NOT EXISTS tabEmailAddress (uid INTEGER PRIMARY KEY AUTOINCREMENT,szAddress VARCHAR(45) "
              ",nRefs INTEGER );");
    EXPECT_EQ(CreateText(schema.recipients),
              "CREATE TABLE IF NOT EXISTS tabRcptAddr (uidEmail INTEGER ,uidAddr INTEGER ,FOREIGN KEY(uidEmail) "
              "REFERENCES tabEmailHeaders(uid),FOREIGN KEY(uidAddr) REFERENCES tabEmailAddress(uid));");

    CSQLStatement index;
    // The index name is "ind" followed by the table and column names without a separator. Null
    // stands for no second column.
    index.Ddl().WriteCreateIndex(schema.headers, schema.hStore, nullptr);
    index.Ddl().EndIndex();
    EXPECT_EQ(SqlTextOf(index),
              "CREATE INDEX IF NOT EXISTS \"main\".\"indtabEmailHeadersuidStore\" ON \"tabEmailHeaders\" (\"uidStore\" ASC);");
    // Writing the next statement replaces the finished index text instead of adding to it.
    index.Ddl().WriteAddColumn(schema.headers, schema.hSize);
    EXPECT_EQ(SqlTextOf(index), "ALTER TABLE tabEmailHeaders ADD COLUMN nSize INTEGER;");
}

TEST(SqlSchema, KeysFlagsIndexesAndTriggerTexts)
{
    CSQLTable table;
    table.SetName("tabX", 0);
    CSQLColumn a, b, flag, named, noCase;
    a.SetInteger(table, "a", nullptr, nullptr, "PRIMARY KEY");
    // With a second key column, PRIMARY KEY disappears from both columns and moves to a common
    // clause at the end, PRIMARY KEY(a, b). A single key stays with its column, as in tabStore.
    b.SetPlain(table, "b", "VARCHAR(45)", "PRIMARY KEY");
    // FLAG32 is not passed on to SQLite but written as INTEGER, and INDEX is taken out of the
    // column text, leaving its blank.
    flag.SetPlain(table, "nFlags", "FLAG32", "INDEX");
    named.SetPlain(table, "szName", "VARCHAR(45)", "NOT NULL INDEX");
    noCase.SetPlain(table, "szKey", "VARCHAR(45) COLLATE NOCASE", nullptr);
    EXPECT_EQ(CreateText(table), "CREATE TABLE IF NOT EXISTS tabX (a INTEGER ,b VARCHAR(45) ,nFlags INTEGER ,szName "
                                 "VARCHAR(45) NOT NULL INDEX,szKey VARCHAR(45) COLLATE NOCASE,PRIMARY KEY(a, b));");

    CSQLStatement statement;
    // Both column names go into the index name. The collation is taken over from the type of
    // szKey, and ASC is written once, after the last column.
    statement.Ddl().WriteCreateIndex(table, flag, &noCase);
    statement.Ddl().EndIndex();
    EXPECT_EQ(SqlTextOf(statement), "CREATE INDEX IF NOT EXISTS \"main\".\"indtabXnFlagsszKey\" ON \"tabX\" (\"nFlags\","
                                 "\"szKey\" COLLATE NOCASE ASC);");
    statement.Ddl().WriteAddColumn(table, flag);
    EXPECT_EQ(SqlTextOf(statement), "ALTER TABLE tabX ADD COLUMN nFlags INTEGER;");

    CSQLTrigger update;
    // The column narrows the trigger to UPDATE OF szName and also ends its name: trg, upd, tabX,
    // szName.
    update.Set(table, kSqlTriggerUpdate, kSqlTriggerAfter, &named, "new.szName<>old.szName");
    update.AddCopyColumn("tabY", "szCopy", "a", true, "uidX", "szOther");
    statement.Ddl().WriteTriggerHead(table, update.event, update.timing, update.column, update.condition.data);
    // The trigger object holds only the statements of the body. They belong between the head,
    // which ends in BEGIN, and EndTrigger, which adds END.
    statement.AppendBuf(update);
    statement.Ddl().EndTrigger();
    EXPECT_EQ(SqlTextOf(statement),
              "CREATE TRIGGER IF NOT EXISTS trgupdtabXszName AFTER UPDATE OF szName ON tabX FOR EACH ROW WHEN "
              "new.szName<>old.szName BEGIN UPDATE tabY SET szCopy=tabY.szOther WHERE tabY.uidX=old.a; END");

    CSQLTrigger insert;
    insert.Set(table, kSqlTriggerInsert, kSqlTriggerBefore, nullptr, nullptr);
    // Without a match column the counter row is found by rowid. The same flag gives new.a here and
    // old.uidAddr in the delete trigger below, because a deleted row has only old values.
    insert.AddCounterUpdate("tabY", "nRefs", 1, "a", true, nullptr);
    // The two lists pair up by position: x receives new.a and y receives new.b.
    insert.AddInsertRow("tabLog", {"x", "y"}, {"a", "b"});
    // The separating semicolon is added to the given text.
    insert.AppendStatement("SELECT 1");
    EXPECT_EQ(SqlTextOf(insert), "UPDATE tabY SET nRefs=nRefs+1 WHERE tabY.rowid=new.a;INSERT INTO tabLog (x,y) VALUES "
                              "(new.a,new.b);SELECT 1;");

    CSQLTrigger remove;
    remove.Set(table, kSqlTriggerDelete, kSqlTriggerInsteadOf, nullptr, nullptr);
    // A negative step is written as a subtraction, nRefs-1, and the named match column uid takes
    // the place of rowid.
    remove.AddCounterUpdate("tabEmailAddress", "nRefs", -1, "uidAddr", true, "uid");
    remove.AddDeleteMatch("tabZ", "uidX", "a");
    remove.AddDeleteRow("tabW");
    EXPECT_EQ(SqlTextOf(remove), "UPDATE tabEmailAddress SET nRefs=nRefs-1 WHERE tabEmailAddress.uid=old.uidAddr;DELETE  "
                              "FROM tabZ WHERE tabZ.uidX=old.a;DELETE  FROM tabW WHERE tabW.rowid=old.rowid;");
    // Without a column the trigger name ends at the table, and without a condition the WHEN part
    // is left out.
    statement.Ddl().WriteTriggerHead("tabX", remove.event, remove.timing, nullptr, nullptr);
    EXPECT_EQ(SqlTextOf(statement), "CREATE TRIGGER IF NOT EXISTS trgdeltabX INSTEAD OF DELETE ON tabX FOR EACH ROW BEGIN ");
}

class SqlSchemaFile : public SqlScratch {};

// What the file holds, as the sqlite3 program reads it: name and kind of
// every schema object.
const char kSqlListObjects[] =
    "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name;";

TEST_F(SqlSchemaFile, CreatedTablesIndexesAndTriggersAreInTheFile)
{
    HeaderSchema schema;
    CSQLTrigger purge;
    // Set attaches the trigger to the recipients table. No other call creates it, so it has to be
    // complete before CreateTable runs for that table.
    purge.Set(schema.recipients, kSqlTriggerDelete, kSqlTriggerAfter, nullptr, nullptr);
    purge.AddCounterUpdate("tabEmailAddress", "nRefs", -1, "uidAddr", true, "uid");
    // The headers table comes first although it refers to tables that do not exist yet; SQLite
    // does not check foreign key targets when it creates a table.
    for (CSQLTable* table : {&schema.headers, &schema.stores, &schema.addresses, &schema.recipients}) {
        SCOPED_TRACE(table->data);
        EXPECT_TRUE(SqlSucceeded(db->CreateTable(*table)));
    }
    // The connection is closed before the sqlite3 program opens the same file.
    db.reset();
    // The query leaves out SQLite's own objects, such as the sqlite_sequence table that
    // AUTOINCREMENT brings. Ten indexes, four tables and the trigger remain.
    EXPECT_EQ(Sqlite3(kSqlListObjects),
              "index indtabEmailAddressnRefs\nindex indtabEmailAddressszAddress\nindex indtabEmailHeaderslnDate\n"
              "index indtabEmailHeaderslnDateChanged\nindex indtabEmailHeadersnFlags\nindex indtabEmailHeadersuidFrom\n"
              "index indtabEmailHeadersuidSndr\nindex indtabEmailHeadersuidStore\nindex indtabRcptAddruidAddr\n"
              "index indtabRcptAddruidEmail\ntable tabEmailAddress\ntable tabEmailHeaders\ntable tabRcptAddr\n"
              "table tabStore\ntrigger trgdeltabRcptAddr\n");
    EXPECT_EQ(Sqlite3("PRAGMA integrity_check;"), "ok\n");
    // The trigger does its work when the program deletes a row.
    EXPECT_EQ(Sqlite3("INSERT INTO tabEmailAddress (szAddress,nRefs) VALUES ('a@b.c',2);"
                      "INSERT INTO tabRcptAddr VALUES (NULL,1); DELETE FROM tabRcptAddr;"
                      "SELECT nRefs FROM tabEmailAddress;"),
              "1\n");
}

TEST_F(SqlSchemaFile, ReopeningAddsOnlyMissingColumnsQuietly)
{
    // An older file: the table without the columns added since.
    CSQLTable old;
    old.SetName("tabStore", 0);
    CSQLColumn uid, name;
    uid.SetInteger(old, "uid", nullptr, nullptr, "PRIMARY KEY AUTOINCREMENT");
    name.SetPlain(old, "szName", "VARCHAR(45)", nullptr);
    ASSERT_EQ(db->CreateTable(old), 101);
    // This row exists before the upgrade and later shows that adding a column keeps the data.
    ASSERT_EQ(db->ExecuteSQL("INSERT INTO tabStore (szName) VALUES ('error')"), 101);

    HeaderSchema schema;
    // Recording starts only now, so the statements that built the older table do not enter the
    // counts.
    RecordStatements();
    // The first pass upgrades the file and the second meets one that is already complete, so a
    // count of 1 means that only the first pass added the column.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_TRUE(SqlSucceeded(db->CreateTable(schema.stores)));
        EXPECT_TRUE(SqlSucceeded(db->CreateTable(schema.recipients)));
    }
    // SQLite refuses an existing column when it prepares the statement, so
    // only the one missing column ever runs.
    EXPECT_EQ(CountRun("ALTER TABLE tabStore ADD COLUMN szStatus VARCHAR(45);"), 1);
    EXPECT_EQ(CountRun("ALTER TABLE tabStore ADD COLUMN uid INTEGER;"), 0);
    EXPECT_EQ(CountRun("CREATE TABLE IF NOT EXISTS tabStore (uid INTEGER PRIMARY KEY AUTOINCREMENT,szName "
                       "VARCHAR(45),szStatus VARCHAR(45));"),
              2);
    // Rows from before the upgrade have NULL in the added column.
    EXPECT_EQ(Scalar("SELECT szName || '|' || ifnull(szStatus,'null') FROM tabStore"), "error|null");
    EXPECT_EQ(db->GetLastError(), std::string()) << "the quiet ALTER TABLE failures leave no error behind";
}

TEST_F(SqlSchemaFile, FullTextTableIsVirtual)
{
    CSQLTable text;
    // The 1 selects a virtual full-text table; the ordinary tables above pass 0.
    text.SetName("tabText", 1);
    CSQLColumn body, subject;
    body.SetPlain(text, "body", "TEXT", nullptr);
    // INDEX has no effect here except for the blank it leaves, since SQLite does not allow indexes
    // on virtual tables. The single recorded statement confirms that none was attempted.
    subject.SetPlain(text, "subject", "TEXT", "INDEX");
    RecordStatements();
    ASSERT_EQ(db->CreateTable(text), 101);
    // ASSERT stops the test before an empty list is indexed below.
    ASSERT_EQ(statementsRun.size(), 1u);
    EXPECT_EQ(statementsRun[0], "CREATE VIRTUAL TABLE tabText USING fts3(body TEXT,subject TEXT );");
    ASSERT_EQ(db->ExecuteSQL("INSERT INTO tabText VALUES ('the quick brown fox', 'hello')"), 101);
    // The word occurs only in body, while the query returns subject, so the match has to come from
    // the full-text search.
    EXPECT_EQ(Scalar("SELECT subject FROM tabText WHERE tabText MATCH 'quick'"), "hello");
}

}  // namespace
