/*
 * Exercises the SQL layer end to end on a database file made for the run. SQLSelfTest clears the
 * path, opens a new database, runs the checks and removes the files whatever the outcome. The
 * checks share one table and build on each other's rows, so their order and the row counts matter:
 * 50 batched inserts come first, later checks pick out rows 3, 7 and 42, and the lookup adds a
 * 51st.
 */
#include "storage/sql_self_test.h"

#include "foundation/files/file_ops.h"
#include "storage/sql_column.h"
#include "storage/sql_database.h"
#include "storage/sql_result.h"
#include "storage/sql_statement.h"
#include "storage/sql_table.h"
#include "storage/sql_transaction.h"
#include "storage/storage_result.h"

#include <cstring>
#include <string>

namespace {

// The checks of the self-test on an open connection; false at the first that fails.
bool RunSqlChecks(CSQLDatabase& db)
{
    CSQLTable table;
    table.SetName("test", 0);
    CSQLColumn uid;
    CSQLColumn name;
    CSQLColumn count;
    CSQLColumn data;
    // In a new file the key counts up from 1, so the insert with number i gets uid i; the checks
    // on uid 42 and uid 3 depend on it.
    uid.SetInteger(table, "uid", nullptr, nullptr, "PRIMARY KEY AUTOINCREMENT");
    name.SetPlain(table, "szName", "VARCHAR(45)", "INDEX");
    count.SetInteger(table, "nCount", nullptr, nullptr, nullptr);
    data.SetPlain(table, "bData", "BLOB", nullptr);
    if (!SqlSucceeded(db.CreateTable(table)) || db.RegisterIWild() != kSqlOk || db.RegisterMD5() != kSqlOk)
        return false;

    // A batch of prepared inserts with bound parameters.
    CSQLStatement insert;
    insert.Change().InsertInto(table);
    insert.Change().SetText(name, SqlParam(1));
    insert.Change().SetText(count, SqlParam(2));
    insert.Change().FinishInsert();
    if (insert.Prepare(&db, 0) != kSqlOk)
        return false;
    for (int i = 1; i <= 50; ++i) {
        // Row 7 carries a single quote, so that the later search for "name7'quote" fails if the
        // builder does not handle quotes in values.
        const std::string text = "name" + std::to_string(i) + (i == 7 ? "'quote" : "");
        // BindReset comes before the new values because SQLite refuses to bind on a statement that
        // was stepped and not reset. A finished insert returns no row, hence kSqlDone and not just
        // any success.
        if (!SqlSucceeded(db.BatchBegin()) || insert.BindReset() != kSqlOk || insert.BindText(1, text.c_str()) != kSqlOk ||
            insert.BindInt(2, i) != kSqlOk || db.Execute(insert) != kSqlDone)
            return false;
    }
    insert.Finalize();
    if (!SqlSucceeded(db.BatchCommit()))
        return false;

    // Counting, reading by index and by name, and the builder's quoting.
    CSQLStatement select;
    select.Query().SelectCount(table, nullptr, nullptr, false);
    select.Query().FinishCount();
    if (db.Execute(select) != kSqlRow || select.GetInt(0) != 50)
        return false;
    select.Query().Select(false);
    select.Query().AddColumn(table, count);
    select.Where().AddEqualsText(table, name, "name7'quote", true, false);
    select.Query().FinishSelect();
    // The same column is read by index and by name, and both ways must give row 7's count.
    if (db.Execute(select) != kSqlRow || select.GetInt(0) != 7 || select.GetInt("nCount") != 7)
        return false;

    // The SQL functions.
    CSQLStatement functions("SELECT IWILD('NAME4*', szName), MD5('abc') FROM test WHERE uid=42");
    if (db.Execute(functions) != kSqlRow || functions.GetInt(0) != 1 || !functions.GetText(1) ||
        strcmp(functions.GetText(1), "900150983cd24fb0d6963f7d28e17f72") != 0)
        return false;

    // A blob written through the builder and read back whole.
    CStr* bytes = new CStr(5, "a\0b\0c");
    CSQLStatement update;
    update.Change().Update(table);
    update.Change().UpdateSetBlob(data, &bytes);
    update.Where().AddEqualsInt64(nullptr, uid, true, 3, true);
    update.Change().AppendWhere();
    CSZBuf read;
    int32_t size = 0;
    // BlobRead takes a rowid; 3 works for both steps because an integer primary key is the rowid
    // in SQLite.
    if (db.Execute(update) != kSqlDone || db.BlobRead("test", "bData", 3, read, &size) != kSqlOk || size != 5 ||
        memcmp(read.data, "a\0b\0c", 5) != 0)
        return false;

    // A row found or added by value, counting its uses.
    int64_t first = 0;
    int64_t second = 0;
    // The second call must find the row the first one added: equal ids prove that no duplicate was
    // inserted, and zero would mean that no id was delivered.
    if (!SqlSucceeded(db.LookupOrInsert(table, name, "lookup", &first, count, 1)) ||
        !SqlSucceeded(db.LookupOrInsert(table, name, "lookup", &second, count, 1)) || first != second || first == 0)
        return false;

    // A rolled-back transaction leaves nothing behind.
    {
        // The transaction is never committed, so leaving this block has to undo the DELETE. The
        // braces matter: the object must be gone before the rows are counted again.
        CSQLTransaction transaction(&db, kSqlBeginImmediate);
        if (!transaction.IsActive() || !SqlSucceeded(db.ExecuteSQL("DELETE FROM test")))
            return false;
    }
    select.Query().SelectCount(table, nullptr, nullptr, false);
    select.Query().FinishCount();
    // 51 is the 50 batched rows plus the single "lookup" row.
    return db.Execute(select) == kSqlRow && select.GetInt(0) == 51;
}

// Removes the database file and the journal PERSIST mode leaves beside it.
void RemoveSqlFiles(const char* path)
{
    RemoveFileIfExists(path);
    RemoveFileIfExists((std::string(path) + "-journal").c_str());
}

}  // namespace

int SQLSelfTest(const char* path)
{
    if (!path || !*path)
        return kStorageFailed;
    // Rows left from an earlier run would upset the expected ids and counts.
    RemoveSqlFiles(path);
    bool passed = false;
    {
        // The inner block ends the connection's life before the files are removed, since an open
        // file cannot be deleted on every platform.
        CSQLDatabase db;
        db.SetOpenFlags(kSqlOpenCreate);
        if (db.Open(path) == kSqlOk)
            passed = RunSqlChecks(db);
    }
    RemoveSqlFiles(path);
    return passed ? kStorageOk : kStorageFailed;
}
