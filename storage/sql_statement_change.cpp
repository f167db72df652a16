// Statements: the change builder for INSERT, UPDATE and DELETE.
#include "storage/sql_statement_change.h"

#include "storage/sql_statement.h"
#include "storage/sql_text.h"

// Builds INSERT, UPDATE and DELETE texts together with the values to bind. An INSERT gathers
// columns and values in two parallel lists that FinishInsert joins, while an UPDATE writes its
// assignments straight into the statement until AppendWhere closes it. Each list item ends in a
// comma, and the closing call leaves out the last one. The condition has its own buffer and must
// be added after the starting call, which resets it.
void CSQLStatementChange::InsertInto(const SqlName& table)
{
    statement.Reset();
    statement.AddFrom(table);
}

void CSQLStatementChange::SetInt64(const SqlName& column, int64_t value)
{
    // Leaving the column out of both lists keeps them parallel. SetInt and UpdateSetInt64 do write
    // a zero.
    if (value == 0)
        return;
    statement.columnList.AppendSz(column.Text());
    statement.columnList.AppendChar(',');
    valueList.AppendInt64(value);
    valueList.AppendChar(',');
}

void CSQLStatementChange::SetInt(const SqlName& column, int32_t value)
{
    statement.columnList.AppendSz(column.Text());
    statement.columnList.AppendChar(',');
    valueList.AppendInt(value);
    valueList.AppendChar(',');
}

void CSQLStatementChange::SetText(const SqlName& column, const SqlValue& value)
{
    statement.columnList.AppendSz(column.Text());
    statement.columnList.AppendChar(',');
    value.AppendMarker(valueList, insertValues);
    valueList.AppendChar(',');
}

void CSQLStatementChange::SetBlob(const SqlName& column, CStr** bytes)
{
    statement.columnList.AppendSz(column.Text());
    statement.columnList.AppendChar(',');
    statement.AppendBlobMarker(valueList, 0, bytes);
}

void CSQLStatementChange::SetBlob(const SqlName& column, int32_t size)
{
    statement.columnList.AppendSz(column.Text());
    statement.columnList.AppendChar(',');
    statement.AppendBlobMarker(valueList, size, nullptr);
}

void CSQLStatementChange::FinishInsert()
{
    // An insert whose only columns were zeros given to SetInt64 ends here and builds nothing.
    if (statement.columnList.length == 0 || valueList.length == 0 || statement.tables.empty())
        return;
    statement.SetSz("INSERT INTO ");
    statement.AppendSz(statement.tables.front().c_str());
    statement.AppendSz(" (");
    // Length minus one drops the trailing comma: "a,b," and "1,?," become (a,b) VALUES(1,?).
    statement.Append(statement.columnList.length - 1, statement.columnList.data);
    statement.AppendSz(") VALUES(");
    statement.Append(valueList.length - 1, valueList.data);
    statement.AppendSz(");\n");
    statement.values.Append(insertValues);
}

void CSQLStatementChange::Update(const SqlName& table)
{
    statement.Reset();
    statement.SetSz("UPDATE ");
    statement.AppendSz(table.Text());
    statement.AppendSz(" SET ");
    statement.AddFrom(table);
}

void CSQLStatementChange::UpdateSetInt(const SqlName& column, int32_t value)
{
    UpdateSetInt64(column, value);
}

void CSQLStatementChange::UpdateSetInt64(const SqlName& column, int64_t value)
{
    statement.AppendSz(column.Text());
    statement.AppendChar('=');
    statement.AppendInt64(value);
    statement.AppendChar(',');
}

void CSQLStatementChange::UpdateSetText(const SqlName& column, const SqlValue& value)
{
    statement.AppendSz(column.Text());
    statement.AppendChar('=');
    value.AppendMarker(statement, statement.values);
    statement.AppendChar(',');
}

void CSQLStatementChange::UpdateSetBlob(const SqlName& column, CStr** bytes)
{
    statement.AppendSz(column.Text());
    statement.AppendChar('=');
    statement.AppendBlobMarker(statement, 0, bytes);
}

void CSQLStatementChange::UpdateSetBlob(const SqlName& column, int32_t size)
{
    statement.AppendSz(column.Text());
    statement.AppendChar('=');
    statement.AppendBlobMarker(statement, size, nullptr);
}

void CSQLStatementChange::UpdateSetFlags(const SqlName& column, int64_t flags, int64_t mask)
{
    statement.AppendSz(column.Text());
    // A mask of -1 replaces every bit, so the old value is not read and even a NULL column gets
    // flags.
    if (mask == -1) {
        statement.AppendChar('=');
        statement.AppendInt64(flags);
    } else {
        statement.AppendSz("=(");
        statement.AppendSz(column.Text());
        statement.AppendChar('&');
        // Bits outside mask survive: with column 12, mask 6 and flags 3 the text is
        // =(column&-7)|2, giving 8|2 = 10.
        statement.AppendInt64(~mask);
        statement.AppendSz(")|");
        statement.AppendInt64(flags & mask);
    }
    statement.AppendChar(',');
}

void CSQLStatementChange::ClearFlags(const SqlName& column, int64_t mask)
{
    statement.AppendSz(column.Text());
    statement.AppendChar('=');
    statement.AppendSz(column.Text());
    statement.AppendChar('&');
    // Mask 4 writes &-5, which turns 13 into 9.
    statement.AppendInt64(~mask);
    statement.AppendChar(',');
}

void CSQLStatementChange::UpdateIncrement(const SqlName& column, int32_t n)
{
    statement.AppendSz(column.Text());
    statement.AppendChar('=');
    statement.AppendSz(column.Text());
    statement.AppendChar('+');
    // A negative n gives "column+-3", which SQL evaluates as a subtraction.
    statement.AppendInt(n);
    statement.AppendChar(',');
}

void CSQLStatementChange::AppendWhere()
{
    // At least one assignment must come before this, as the last byte goes whatever it is.
    SqlDropLast(statement);
    statement.AppendSz(" WHERE ");
    statement.AppendBuf(statement.where);
    statement.AppendChar('\n');
    // Markers bind by position. The SET values are already in statement.values, so those of the
    // condition must follow them.
    statement.values.Append(statement.where.values);
}

void CSQLStatementChange::Delete(const SqlName& table)
{
    statement.Reset();
    statement.SetSz("DELETE ");
    statement.AddFrom(table);
}

void CSQLStatementChange::FinishDelete()
{
    // Takes off the space after DELETE, since the FROM list starts with its own.
    SqlDropLast(statement);
    statement.AppendFromList();
    // Written even for an empty condition, which SQLite then rejects as a syntax error instead of
    // deleting all rows.
    statement.AppendSz(" WHERE ");
    statement.AppendBuf(statement.where);
    statement.AppendBuf(statement.tail);
    statement.values.Append(statement.where.values);
    statement.values.Append(statement.tailValues);
}
