// Statements: the query builder for SELECT, INSERT, UPDATE and DELETE.
#include "storage/sql_statement.h"

#include "storage/sql_select.h"
#include "storage/sql_text.h"

#include <algorithm>

void CSQLStatement::Reset()
{
    Finalize();
    Clear();
    tables.clear();
    columnList.Clear();
    valueList.Clear();
    foreignKeys.Clear();
    where.Reset();
    tail.Clear();
    group.Clear();
    values.Clear();
    insertValues.Clear();
    tailValues.Clear();
    columnCounter = 0;
    rowCounter = 0;
    done = 0;
}

void CSQLStatement::AddFromText(const std::string& entry)
{
    if (std::find(tables.begin(), tables.end(), entry) == tables.end())
        tables.push_back(entry);
}

void CSQLStatement::AddFrom(const SqlName& table)
{
    if (table.IsNone())
        return;
    if (table.AliasBase())
        AddFromText(std::string(table.AliasBase()) + " AS " + table.Text());
    else
        AddFromText(table.Text());
}

void CSQLStatement::AppendFromList()
{
    AppendSz(" FROM ");
    for (size_t i = 0; i < tables.size(); ++i) {
        if (i > 0)
            AppendChar(',');
        AppendSz(tables[i].c_str());
    }
}

void CSQLStatement::Select(bool distinct)
{
    Reset();
    SetSz(distinct ? "SELECT DISTINCT " : "SELECT ");
}

void CSQLStatement::AddAllColumns(const SqlName& table)
{
    if (table.IsNone()) {
        AppendSz("*,");
        return;
    }
    AppendSz(table.Text());
    AppendSz(".*,");
    AddFrom(table);
}

int32_t CSQLStatement::AddColumn(const SqlName& table, const SqlName& column, const char* joinName,
                                 const char* joinValue, const char* alias)
{
    SqlAppendColumnRef(*this, table, column);
    if (alias) {
        AppendSz(" AS ");
        AppendSz(alias);
    }
    AppendChar(',');
    AddFrom(table);
    if (joinName) {
        if (where.length > 0)
            where.AppendSz(" AND ");
        where.AppendSz(joinName);
        where.AppendChar('=');
        where.AppendSz(joinValue);
        where.pending = 1;
    }
    return columnCounter++;
}

int32_t CSQLStatement::AddCount(const SqlName& table, const SqlName& column, const char* alias, bool distinct)
{
    SqlAppendCall(*this, distinct ? "count(DISTINCT " : "count(", table, column, alias);
    AddFrom(table);
    return columnCounter++;
}

int32_t CSQLStatement::AddGroupConcat(const SqlName& table, const SqlName& column, const char* alias)
{
    SqlAppendCall(*this, "group_concat(", table, column, alias);
    AddFrom(table);
    return columnCounter++;
}

void CSQLStatement::AddSelectColumn(const CSZBuf& subSelect, const char* alias, const char* defaultValue)
{
    if (defaultValue)
        AppendSz("ifnull(");
    AppendChar('(');
    AppendSz(subSelect.data);
    AppendChar(')');
    if (defaultValue) {
        AppendSz(",?)");
        values.AddText(defaultValue);
    }
    if (alias) {
        AppendSz(" AS ");
        AppendSz(alias);
    }
    AppendChar(',');
}

void CSQLStatement::AddSelectColumn(const CSQLSelect& subSelect, const char* alias, const char* defaultValue)
{
    // The sub-select's markers stand before the default's.
    values.Append(subSelect.values);
    AddSelectColumn(static_cast<const CSZBuf&>(subSelect), alias, defaultValue);
}

void CSQLStatement::AddTable(const SqlName& table, const char* alias)
{
    if (alias)
        AddFromText(std::string(table.Text()) + " AS " + alias);
    else
        AddFrom(table);
}

void CSQLStatement::WhereCompare(const SqlName& table, const SqlName& column, const SqlName& secondTable,
                                 const SqlName& secondColumn, bool andJoin)
{
    where.AddEqualsColumn(table, column, true, secondTable, secondColumn, andJoin);
    AddFrom(table);
}

void CSQLStatement::GroupBy(const SqlName& column, const SqlName& table, bool caseSensitive)
{
    group.AppendSz(group.length == 0 ? " GROUP BY " : ",");
    if (!table.IsNone()) {
        group.AppendSz(table.Text());
        group.AppendChar('.');
    }
    group.AppendSz(column.Text());
    if (!caseSensitive)
        group.AppendSz(" COLLATE NOCASE");
}

void CSQLStatement::OrderBy(const SqlName& column, const SqlName& table, bool ascending, bool caseSensitive)
{
    tail.AppendSz(tail.length == 0 ? " ORDER BY " : ",");
    if (!table.IsNone()) {
        tail.AppendSz(table.Text());
        tail.AppendChar('.');
    }
    tail.AppendSz(column.Text());
    if (!caseSensitive)
        tail.AppendSz(" COLLATE NOCASE");
    if (!ascending)
        tail.AppendSz(" DESC");
}

void CSQLStatement::OrderByText(const char* text)
{
    tail.AppendSz(tail.length == 0 ? " ORDER BY " : ", ");
    tail.AppendSz(text);
}

void CSQLStatement::Limit(int32_t count, int32_t offset)
{
    tail.AppendSz(" LIMIT ");
    if (offset > 0) {
        tail.AppendInt(offset);
        tail.AppendChar(',');
    }
    tail.AppendInt(count);
}

void CSQLStatement::LimitText(const SqlValue& value)
{
    tail.AppendSz(" LIMIT ");
    value.AppendMarker(tail, tailValues);
}

void CSQLStatement::FinishSelect()
{
    SqlDropLast(*this);
    AppendFromList();
    if (where.length > 0) {
        AppendSz(" WHERE ");
        AppendBuf(where);
    }
    AppendBuf(group);
    AppendBuf(tail);
    values.Append(where.values);
    values.Append(tailValues);
}

void CSQLStatement::SelectCount(const SqlName& table, const SqlName& column, const char* alias, bool distinct)
{
    Reset();
    SetSz(distinct ? "SELECT COUNT(DISTINCT " : "SELECT COUNT(");
    if (column.IsNone()) {
        AppendChar('*');
    } else {
        AppendSz(table.Text());
        AppendChar('.');
        AppendSz(column.Text());
    }
    AppendChar(')');
    if (alias) {
        AppendSz(" AS ");
        AppendSz(alias);
    }
    AppendSz(" FROM ");
    AppendSz(table.Text());
}

void CSQLStatement::FinishCount()
{
    if (where.length > 0) {
        AppendSz(" WHERE ");
        AppendBuf(where);
    }
    AppendChar(';');
    values.Append(where.values);
}

void CSQLStatement::SelectAllWhere(const SqlName& table, const SqlName& column, const char* value)
{
    Reset();
    SetSz("SELECT * FROM ");
    AppendSz(table.Text());
    AppendSz(" WHERE ");
    AppendSz(column.Text());
    AppendSz("=?;");
    values.AddText(value ? value : "");
}

void CSQLStatement::InsertInto(const SqlName& table)
{
    Reset();
    AddFrom(table);
}

void CSQLStatement::SetInt64(const SqlName& column, int64_t value)
{
    if (value == 0)
        return;
    columnList.AppendSz(column.Text());
    columnList.AppendChar(',');
    valueList.AppendInt64(value);
    valueList.AppendChar(',');
}

void CSQLStatement::SetInt(const SqlName& column, int32_t value)
{
    columnList.AppendSz(column.Text());
    columnList.AppendChar(',');
    valueList.AppendInt(value);
    valueList.AppendChar(',');
}

void CSQLStatement::SetText(const SqlName& column, const SqlValue& value)
{
    columnList.AppendSz(column.Text());
    columnList.AppendChar(',');
    value.AppendMarker(valueList, insertValues);
    valueList.AppendChar(',');
}

void CSQLStatement::AppendBlobMarker(CSZBuf& target, int32_t size, CStr** bytes)
{
    target.AppendSz("$BLOB");
    target.AppendInt(static_cast<int32_t>(blobs.size()));
    target.AppendChar(',');
    blobs.push_back(bytes ? std::make_unique<CSQLBlob>(bytes) : std::make_unique<CSQLBlob>(size));
}

void CSQLStatement::SetBlob(const SqlName& column, CStr** bytes)
{
    columnList.AppendSz(column.Text());
    columnList.AppendChar(',');
    AppendBlobMarker(valueList, 0, bytes);
}

void CSQLStatement::SetBlob(const SqlName& column, int32_t size)
{
    columnList.AppendSz(column.Text());
    columnList.AppendChar(',');
    AppendBlobMarker(valueList, size, nullptr);
}

void CSQLStatement::FinishInsert()
{
    if (columnList.length == 0 || valueList.length == 0 || tables.empty())
        return;
    SetSz("INSERT INTO ");
    AppendSz(tables.front().c_str());
    AppendSz(" (");
    Append(columnList.length - 1, columnList.data);
    AppendSz(") VALUES(");
    Append(valueList.length - 1, valueList.data);
    AppendSz(");\n");
    values.Append(insertValues);
}

void CSQLStatement::Update(const SqlName& table)
{
    Reset();
    SetSz("UPDATE ");
    AppendSz(table.Text());
    AppendSz(" SET ");
    AddFrom(table);
}

void CSQLStatement::UpdateSetInt(const SqlName& column, int32_t value)
{
    UpdateSetInt64(column, value);
}

void CSQLStatement::UpdateSetInt64(const SqlName& column, int64_t value)
{
    AppendSz(column.Text());
    AppendChar('=');
    AppendInt64(value);
    AppendChar(',');
}

void CSQLStatement::UpdateSetText(const SqlName& column, const SqlValue& value)
{
    AppendSz(column.Text());
    AppendChar('=');
    value.AppendMarker(*this, values);
    AppendChar(',');
}

void CSQLStatement::UpdateSetBlob(const SqlName& column, CStr** bytes)
{
    AppendSz(column.Text());
    AppendChar('=');
    AppendBlobMarker(*this, 0, bytes);
}

void CSQLStatement::UpdateSetBlob(const SqlName& column, int32_t size)
{
    AppendSz(column.Text());
    AppendChar('=');
    AppendBlobMarker(*this, size, nullptr);
}

void CSQLStatement::UpdateSetFlags(const SqlName& column, int64_t flags, int64_t mask)
{
    AppendSz(column.Text());
    if (mask == -1) {
        AppendChar('=');
        AppendInt64(flags);
    } else {
        AppendSz("=(");
        AppendSz(column.Text());
        AppendChar('&');
        AppendInt64(~mask);
        AppendSz(")|");
        AppendInt64(flags & mask);
    }
    AppendChar(',');
}

void CSQLStatement::ClearFlags(const SqlName& column, int64_t mask)
{
    AppendSz(column.Text());
    AppendChar('=');
    AppendSz(column.Text());
    AppendChar('&');
    AppendInt64(~mask);
    AppendChar(',');
}

void CSQLStatement::UpdateIncrement(const SqlName& column, int32_t n)
{
    AppendSz(column.Text());
    AppendChar('=');
    AppendSz(column.Text());
    AppendChar('+');
    AppendInt(n);
    AppendChar(',');
}

void CSQLStatement::AppendWhere()
{
    SqlDropLast(*this);
    AppendSz(" WHERE ");
    AppendBuf(where);
    AppendChar('\n');
    values.Append(where.values);
}

void CSQLStatement::Delete(const SqlName& table)
{
    Reset();
    SetSz("DELETE ");
    AddFrom(table);
}

void CSQLStatement::FinishDelete()
{
    SqlDropLast(*this);
    AppendFromList();
    AppendSz(" WHERE ");
    AppendBuf(where);
    AppendBuf(tail);
    values.Append(where.values);
    values.Append(tailValues);
}
