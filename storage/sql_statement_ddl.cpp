// Statements: the table, index and trigger definitions (DDL).
#include "storage/sql_statement.h"

#include "storage/sql_column.h"
#include "storage/sql_table.h"
#include "storage/sql_text.h"
#include "storage/sql_trigger.h"

#include <cstring>

void CSQLStatement::AppendColumnDefinition(const CSQLColumn& column, bool full)
{
    AppendSz(column.data);
    AppendChar(' ');
    AppendSz(column.DdlType());
    if (column.constraint.length > 0) {
        AppendChar(' ');
        if (full && strncmp(column.constraint.data, "INDEX", 5) != 0)
            AppendSz(column.constraint.data);
    }
    AppendChar(',');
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

void CSQLStatement::WriteCreateTable(const CSQLTable& table)
{
    Reset();
    SetSz("CREATE TABLE IF NOT EXISTS ");
    AppendSz(table.data);
    AppendSz(" (");
    const bool sharedKey = table.PrimaryKeyCount() >= 2;
    for (const CSQLColumn* column : table.columns)
        AppendColumnDefinition(*column, !(sharedKey && column->IsPrimaryKey()));
    if (sharedKey) {
        AppendSz("PRIMARY KEY(");
        bool first = true;
        for (const CSQLColumn* column : table.columns) {
            if (!column->IsPrimaryKey())
                continue;
            if (!first)
                AppendSz(", ");
            AppendSz(column->data);
            first = false;
        }
        AppendSz("),");
    }
}

void CSQLStatement::FinishCreateTable()
{
    AppendBuf(foreignKeys);
    SqlDropLast(*this);
    AppendSz(");");
}

void CSQLStatement::WriteCreateVirtualTable(const CSQLTable& table)
{
    Reset();
    SetSz("CREATE VIRTUAL TABLE ");
    AppendSz(table.data);
    AppendSz(" USING fts3(");
    for (const CSQLColumn* column : table.columns)
        AppendColumnDefinition(*column, true);
}

void CSQLStatement::FinishCreateVirtualTable()
{
    FinishCreateTable();
}

void CSQLStatement::WriteAddColumn(const CSQLTable& table, const CSQLColumn& column)
{
    Reset();
    SetSz("ALTER TABLE ");
    AppendSz(table.data);
    AppendSz(" ADD COLUMN ");
    AppendSz(column.data);
    AppendChar(' ');
    AppendSz(column.DdlType());
    AppendChar(';');
}

void CSQLStatement::WriteCreateIndex(const SqlName& table, const CSQLColumn& first, const CSQLColumn* second)
{
    Reset();
    SetSz("CREATE INDEX IF NOT EXISTS \"main\".\"ind");
    AppendSz(table.Text());
    AppendSz(first.data);
    if (second)
        AppendSz(second->data);
    AppendSz("\" ON \"");
    AppendSz(table.Text());
    AppendSz("\" (");
    for (const CSQLColumn* column : {&first, second}) {
        if (!column)
            continue;
        AppendChar('"');
        AppendSz(column->data);
        AppendChar('"');
        if (strcmp(column->DdlType(), "VARCHAR(45) COLLATE NOCASE") == 0)
            AppendSz(" COLLATE NOCASE");
        AppendChar(',');
    }
}

void CSQLStatement::EndIndex()
{
    SqlDropLast(*this);
    AppendSz(" ASC);");
}

void CSQLStatement::WriteTriggerHead(const SqlName& table, int32_t event, int32_t timing, const CSQLColumn* column,
                                     const char* condition)
{
    static const char* const kEventNames[] = {"trgdel", "trgupd", "trgins"};
    static const char* const kEvents[] = {"DELETE", "UPDATE", "INSERT"};
    static const char* const kTimings[] = {" BEFORE ", " AFTER ", " INSTEAD OF "};
    const int32_t eventIndex = event >= kSqlTriggerDelete && event <= kSqlTriggerInsert ? event : kSqlTriggerUpdate;
    const int32_t timingIndex = timing >= kSqlTriggerBefore && timing <= kSqlTriggerInsteadOf ? timing : kSqlTriggerAfter;
    Reset();
    SetSz("CREATE TRIGGER IF NOT EXISTS ");
    AppendSz(kEventNames[eventIndex]);
    AppendSz(table.Text());
    if (column)
        AppendSz(column->data);
    AppendSz(kTimings[timingIndex]);
    AppendSz(kEvents[eventIndex]);
    if (column && eventIndex == kSqlTriggerUpdate) {
        AppendSz(" OF ");
        AppendSz(column->data);
    }
    AppendSz(" ON ");
    AppendSz(table.Text());
    AppendSz(" FOR EACH ROW");
    if (condition && *condition) {
        AppendSz(" WHEN ");
        AppendSz(condition);
    }
    AppendSz(" BEGIN ");
}

void CSQLStatement::EndTrigger()
{
    if (length == 0 || data[length - 1] != ';')
        AppendChar(';');
    AppendSz(" END");
}
