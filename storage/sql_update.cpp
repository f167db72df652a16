/*
 * Queues column values and turns them into one UPDATE or INSERT, with the values bound as text.
 * SetKey or SetKeyText chooses the table and, by a non-null or null key column, the form. BuildSQL
 * leaves the queue in place, so call ClearValues before collecting a different row.
 */
#include "storage/sql_update.h"

#include "storage/sql_column.h"
#include "storage/sql_statement.h"
#include "storage/sql_table.h"
#include "storage/sql_text.h"

void CSQLUpdate::SetKey(const CSQLTable* writeTable, const CSQLColumn* column, int64_t keyValue)
{
    table = writeTable;
    keyColumn = column;
    // Key 0 cannot be set this way; SetKeyText with "0" can do it.
    if (keyValue != 0) {
        keyText.Clear();
        keyText.AppendInt64(keyValue);
    }
}

void CSQLUpdate::SetKeyText(const CSQLTable* writeTable, const CSQLColumn* column, const char* keyValue)
{
    table = writeTable;
    keyColumn = column;
    keyText.SetSz(keyValue);
}

void CSQLUpdate::Add(const CSQLColumn* column, std::string marked, std::string bound)
{
    // Only the column's address is stored, so the column must live until BuildSQL has run; the
    // strings are held by the entry.
    values.push_back(Value{column, std::move(marked), std::move(bound)});
}

void CSQLUpdate::AddInt64(const CSQLColumn* column, int64_t value)
{
    Add(column, "?", std::to_string(value));
}

void CSQLUpdate::AddInt(const CSQLColumn* column, int32_t value)
{
    Add(column, "?", std::to_string(value));
}

void CSQLUpdate::AddText(const CSQLColumn* column, const char* value)
{
    // A null value is bound as an empty text, not as SQL NULL.
    Add(column, "?", value ? value : "");
}

void CSQLUpdate::AddSelect(const CSQLColumn* column, const char* columns, const char* fromTable,
                           const char* whereColumn, const char* value)
{
    std::string marked = "(SELECT ";
    // Only the value gets a marker; the column and table names become part of the SQL as given.
    marked += columns;
    marked += " FROM ";
    marked += fromTable;
    marked += " WHERE ";
    marked += whereColumn;
    marked += "=?)";
    Add(column, std::move(marked), value ? value : "");
}

void CSQLUpdate::ClearValues()
{
    values.clear();
}

void CSQLUpdate::BuildSQL(CSQLStatement& statement)
{
    statement.Reset();
    if (!table)
        return;
    if (keyColumn) {
        statement.SetSz("UPDATE ");
        statement.AppendSz(table->data);
        statement.AppendSz(" SET ");
        // Each "?" is matched by position, so marker and binding are added in the same pass.
        for (const Value& value : values) {
            statement.AppendSz(value.column->data);
            statement.AppendChar('=');
            statement.AppendSz(value.marked.c_str());
            statement.Bindings().AddText(value.bound.c_str());
            statement.AppendChar(',');
        }
        // The last byte is taken to be the comma of the last value, so at least one value must
        // have been added.
        SqlDropLast(statement);
        condition.Reset();
        condition.AddEqualsText(*table, *keyColumn, keyText, true, false);
        statement.AppendSz(" WHERE ");
        statement.AppendBuf(condition);
        // The key's marker stands after those of SET, so its binding must be appended last.
        statement.Bindings().Append(condition.values);
        return;
    }
    statement.SetSz("INSERT INTO ");
    statement.AppendSz(table->data);
    statement.AppendSz(" (");
    for (const Value& value : values) {
        statement.AppendSz(value.column->data);
        statement.AppendChar(',');
    }
    SqlDropLast(statement);
    statement.AppendSz(") VALUES(");
    for (const Value& value : values) {
        statement.AppendSz(value.marked.c_str());
        statement.Bindings().AddText(value.bound.c_str());
        statement.AppendChar(',');
    }
    SqlDropLast(statement);
    statement.AppendSz(");\n");
}
