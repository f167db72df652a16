// Statements: the table, index and trigger definitions (DDL).
#include "storage/sql_statement_ddl.h"

#include "storage/sql_statement.h"

#include "storage/sql_column.h"
#include "storage/sql_table.h"
#include "storage/sql_text.h"
#include "storage/sql_trigger.h"

#include <cstring>

// Writes table, index and trigger definitions as SQL text into the shared statement. Each writer
// except WriteAddColumn leaves its text open and needs its closing call: FinishCreateTable,
// FinishCreateVirtualTable, EndIndex or EndTrigger. While columns are written, their references
// collect in foreignKeys, because SQL wants table constraints after all column definitions. Reset
// empties that buffer before the next table.
void CSQLStatementDdl::AppendColumnDefinition(const CSQLColumn& column, bool full)
{
    statement.AppendSz(column.data);
    statement.AppendChar(' ');
    statement.AppendSz(column.DdlType());
    if (column.constraint.length > 0) {
        statement.AppendChar(' ');
        // A constraint starting with INDEX is not column syntax in CREATE TABLE, so it is left
        // out. With full false the whole constraint text is dropped, not just its key part.
        if (full && strncmp(column.constraint.data, "INDEX", 5) != 0)
            statement.AppendSz(column.constraint.data);
    }
    statement.AppendChar(',');
    if (column.HasReference()) {
        foreignKeys.AppendSz("FOREIGN KEY(");
        foreignKeys.AppendSz(column.data);
        foreignKeys.AppendSz(") REFERENCES ");
        foreignKeys.AppendSz(column.referencedTable->data);
        foreignKeys.AppendChar('(');
        foreignKeys.AppendSz(column.referencedColumn->data);
        foreignKeys.AppendSz("),");
    }
}

void CSQLStatementDdl::WriteCreateTable(const CSQLTable& table)
{
    statement.Reset();
    statement.SetSz("CREATE TABLE IF NOT EXISTS ");
    statement.AppendSz(table.data);
    statement.AppendSz(" (");
    // SQL allows one PRIMARY KEY per table. With two or more key columns the column definitions
    // drop theirs and one clause names them all: keys a and b give PRIMARY KEY(a, b).
    const bool sharedKey = table.PrimaryKeyCount() >= 2;
    for (const CSQLColumn* column : table.columns)
        AppendColumnDefinition(*column, !(sharedKey && column->IsPrimaryKey()));
    if (sharedKey) {
        statement.AppendSz("PRIMARY KEY(");
        bool first = true;
        for (const CSQLColumn* column : table.columns) {
            if (!column->IsPrimaryKey())
                continue;
            if (!first)
                statement.AppendSz(", ");
            statement.AppendSz(column->data);
            first = false;
        }
        statement.AppendSz("),");
    }
}

void CSQLStatementDdl::FinishCreateTable()
{
    // Column, key and reference clauses all end in a comma, so dropping one byte after this works
    // whichever came last.
    statement.AppendBuf(foreignKeys);
    SqlDropLast(statement);
    statement.AppendSz(");");
}

// There is no IF NOT EXISTS here, so SQLite fails the statement when the table already exists.
void CSQLStatementDdl::WriteCreateVirtualTable(const CSQLTable& table)
{
    statement.Reset();
    statement.SetSz("CREATE VIRTUAL TABLE ");
    statement.AppendSz(table.data);
    statement.AppendSz(" USING fts3(");
    for (const CSQLColumn* column : table.columns)
        AppendColumnDefinition(*column, true);
}

void CSQLStatementDdl::FinishCreateVirtualTable()
{
    FinishCreateTable();
}

void CSQLStatementDdl::WriteAddColumn(const CSQLTable& table, const CSQLColumn& column)
{
    statement.Reset();
    statement.SetSz("ALTER TABLE ");
    statement.AppendSz(table.data);
    statement.AppendSz(" ADD COLUMN ");
    statement.AppendSz(column.data);
    statement.AppendChar(' ');
    statement.AppendSz(column.DdlType());
    statement.AppendChar(';');
}

// The index name joins table and column names, so t with a and b gives "indtab". IF NOT EXISTS
// skips the statement when that name is taken.
void CSQLStatementDdl::WriteCreateIndex(const SqlName& table, const CSQLColumn& first, const CSQLColumn* second)
{
    statement.Reset();
    statement.SetSz("CREATE INDEX IF NOT EXISTS \"main\".\"ind");
    statement.AppendSz(table.Text());
    statement.AppendSz(first.data);
    if (second)
        statement.AppendSz(second->data);
    statement.AppendSz("\" ON \"");
    statement.AppendSz(table.Text());
    statement.AppendSz("\" (");
    for (const CSQLColumn* column : {&first, second}) {
        if (!column)
            continue;
        statement.AppendChar('"');
        statement.AppendSz(column->data);
        statement.AppendChar('"');
        if (strcmp(column->DdlType(), "VARCHAR(45) COLLATE NOCASE") == 0)
            statement.AppendSz(" COLLATE NOCASE");
        statement.AppendChar(',');
    }
}

void CSQLStatementDdl::EndIndex()
{
    SqlDropLast(statement);
    // ASC follows the last column only; the first of two is ascending by default.
    statement.AppendSz(" ASC);");
}

void CSQLStatementDdl::WriteTriggerHead(const SqlName& table, int32_t event, int32_t timing, const CSQLColumn* column,
                                        const char* condition)
{
    static const char* const kEventNames[] = {"trgdel", "trgupd", "trgins"};
    static const char* const kEvents[] = {"DELETE", "UPDATE", "INSERT"};
    static const char* const kTimings[] = {" BEFORE ", " AFTER ", " INSTEAD OF "};
    // The arrays are indexed by the trigger constants, so their order must match. An event out of
    // range becomes UPDATE, a timing AFTER.
    const int32_t eventIndex = event >= kSqlTriggerDelete && event <= kSqlTriggerInsert ? event : kSqlTriggerUpdate;
    const int32_t timingIndex = timing >= kSqlTriggerBefore && timing <= kSqlTriggerInsteadOf ? timing : kSqlTriggerAfter;
    statement.Reset();
    statement.SetSz("CREATE TRIGGER IF NOT EXISTS ");
    statement.AppendSz(kEventNames[eventIndex]);
    statement.AppendSz(table.Text());
    if (column)
        statement.AppendSz(column->data);
    statement.AppendSz(kTimings[timingIndex]);
    statement.AppendSz(kEvents[eventIndex]);
    // SQL accepts a column list only for UPDATE. For other events the column just enters the
    // trigger's name.
    if (column && eventIndex == kSqlTriggerUpdate) {
        statement.AppendSz(" OF ");
        statement.AppendSz(column->data);
    }
    statement.AppendSz(" ON ");
    statement.AppendSz(table.Text());
    statement.AppendSz(" FOR EACH ROW");
    if (condition && *condition) {
        statement.AppendSz(" WHEN ");
        statement.AppendSz(condition);
    }
    statement.AppendSz(" BEGIN ");
}

void CSQLStatementDdl::EndTrigger()
{
    // SQL requires a ';' after each statement in the body. A body that already ends in one gets no
    // second.
    if (statement.length == 0 || statement.data[statement.length - 1] != ';')
        statement.AppendChar(';');
    statement.AppendSz(" END");
}
