// Statements: the query builder for SELECT and COUNT.
#include "storage/sql_statement_query.h"

#include "storage/sql_select.h"
#include "storage/sql_statement.h"
#include "storage/sql_text.h"

#include <string>

// Builds SELECT and COUNT texts with the values to bind. The column list goes straight into the
// statement, while condition, grouping and the tail of ordering and limit collect in buffers of
// their own, so these groups of calls need not come in SQL order. FinishSelect joins the parts and
// lines up their values the same way. A text begun by SelectCount is closed by FinishCount
// instead, and SelectAllWhere is complete by itself.
void CSQLStatementQuery::Select(bool distinct)
{
    statement.Reset();
    statement.SetSz(distinct ? "SELECT DISTINCT " : "SELECT ");
}

void CSQLStatementQuery::AddAllColumns(const SqlName& table)
{
    if (table.IsNone()) {
        // Without a table nothing reaches the FROM list, so AddTable or another call must supply
        // one.
        statement.AppendSz("*,");
        return;
    }
    statement.AppendSz(table.Text());
    statement.AppendSz(".*,");
    statement.AddFrom(table);
}

// AddAllColumns and AddSelectColumn do not advance columnCounter, so rely on the returned index as
// the result column only if neither came earlier.
int32_t CSQLStatementQuery::AddColumn(const SqlName& table, const SqlName& column, const char* joinName,
                                      const char* joinValue, const char* alias)
{
    SqlAppendColumnRef(statement, table, column);
    if (alias) {
        statement.AppendSz(" AS ");
        statement.AppendSz(alias);
    }
    statement.AppendChar(',');
    statement.AddFrom(table);
    if (joinName) {
        if (statement.where.length > 0)
            statement.where.AppendSz(" AND ");
        statement.where.AppendSz(joinName);
        statement.where.AppendChar('=');
        statement.where.AppendSz(joinValue);
        statement.where.pending = 1;
    }
    return columnCounter++;
}

int32_t CSQLStatementQuery::AddCount(const SqlName& table, const SqlName& column, const char* alias, bool distinct)
{
    SqlAppendCall(statement, distinct ? "count(DISTINCT " : "count(", table, column, alias);
    statement.AddFrom(table);
    return columnCounter++;
}

int32_t CSQLStatementQuery::AddGroupConcat(const SqlName& table, const SqlName& column, const char* alias)
{
    SqlAppendCall(statement, "group_concat(", table, column, alias);
    statement.AddFrom(table);
    return columnCounter++;
}

// Only the default is recorded here. A sub-select with markers of its own needs the CSQLSelect
// overload.
void CSQLStatementQuery::AddSelectColumn(const CSZBuf& subSelect, const char* alias, const char* defaultValue)
{
    // A sub-select without a row yields NULL, which ifnull turns into the default: ifnull((SELECT
    // ...),?) AS n.
    if (defaultValue)
        statement.AppendSz("ifnull(");
    statement.AppendChar('(');
    statement.AppendSz(subSelect.data);
    statement.AppendChar(')');
    if (defaultValue) {
        statement.AppendSz(",?)");
        statement.values.AddText(defaultValue);
    }
    if (alias) {
        statement.AppendSz(" AS ");
        statement.AppendSz(alias);
    }
    statement.AppendChar(',');
}

void CSQLStatementQuery::AddSelectColumn(const CSQLSelect& subSelect, const char* alias, const char* defaultValue)
{
    // The sub-select's markers stand before the default's.
    statement.values.Append(subSelect.values);
    // The cast selects the other overload; without it this one would call itself endlessly.
    AddSelectColumn(static_cast<const CSZBuf&>(subSelect), alias, defaultValue);
}

void CSQLStatementQuery::AddTable(const SqlName& table, const char* alias)
{
    if (alias)
        statement.AddFromText(std::string(table.Text()) + " AS " + alias);
    else
        statement.AddFrom(table);
}

void CSQLStatementQuery::WhereCompare(const SqlName& table, const SqlName& column, const SqlName& secondTable,
                                      const SqlName& secondColumn, bool andJoin)
{
    statement.where.AddEqualsColumn(table, column, true, secondTable, secondColumn, andJoin);
    // secondTable is not added to FROM and must get there by another call.
    statement.AddFrom(table);
}

void CSQLStatementQuery::GroupBy(const SqlName& column, const SqlName& table, bool caseSensitive)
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

void CSQLStatementQuery::OrderBy(const SqlName& column, const SqlName& table, bool ascending, bool caseSensitive)
{
    // An empty tail means this is the first ordering. Limit shares the tail, so it must come after
    // all orderings.
    statement.tail.AppendSz(statement.tail.length == 0 ? " ORDER BY " : ",");
    if (!table.IsNone()) {
        statement.tail.AppendSz(table.Text());
        statement.tail.AppendChar('.');
    }
    statement.tail.AppendSz(column.Text());
    // COLLATE belongs to the expression and has to stand before DESC.
    if (!caseSensitive)
        statement.tail.AppendSz(" COLLATE NOCASE");
    if (!ascending)
        statement.tail.AppendSz(" DESC");
}

void CSQLStatementQuery::OrderByText(const char* text)
{
    statement.tail.AppendSz(statement.tail.length == 0 ? " ORDER BY " : ", ");
    statement.tail.AppendSz(text);
}

void CSQLStatementQuery::Limit(int32_t count, int32_t offset)
{
    statement.tail.AppendSz(" LIMIT ");
    // SQLite reads "LIMIT 20,10" as skip 20, return 10, so the offset goes first.
    if (offset > 0) {
        statement.tail.AppendInt(offset);
        statement.tail.AppendChar(',');
    }
    statement.tail.AppendInt(count);
}

void CSQLStatementQuery::LimitText(const SqlValue& value)
{
    statement.tail.AppendSz(" LIMIT ");
    // Kept in tailValues, since the tail follows the condition however early this is called.
    value.AppendMarker(statement.tail, statement.tailValues);
}

void CSQLStatementQuery::FinishSelect()
{
    SqlDropLast(statement);
    statement.AppendFromList();
    if (statement.where.length > 0) {
        statement.AppendSz(" WHERE ");
        statement.AppendBuf(statement.where);
    }
    statement.AppendBuf(group);
    statement.AppendBuf(statement.tail);
    // Select-list values are already in place; condition and tail follow as their markers do. Each
    // call appends again, so finish once per Select.
    statement.values.Append(statement.where.values);
    statement.values.Append(statement.tailValues);
}

void CSQLStatementQuery::SelectCount(const SqlName& table, const SqlName& column, const char* alias, bool distinct)
{
    statement.Reset();
    statement.SetSz(distinct ? "SELECT COUNT(DISTINCT " : "SELECT COUNT(");
    // COUNT(*) counts rows, COUNT(column) skips NULLs. DISTINCT needs a column.
    if (column.IsNone()) {
        statement.AppendChar('*');
    } else {
        statement.AppendSz(table.Text());
        statement.AppendChar('.');
        statement.AppendSz(column.Text());
    }
    statement.AppendChar(')');
    if (alias) {
        statement.AppendSz(" AS ");
        statement.AppendSz(alias);
    }
    statement.AppendSz(" FROM ");
    // FROM is written directly, bypassing the tables list, so tables added by other calls do not
    // appear.
    statement.AppendSz(table.Text());
}

void CSQLStatementQuery::FinishCount()
{
    // Grouping, ordering and limit are not copied into a count.
    if (statement.where.length > 0) {
        statement.AppendSz(" WHERE ");
        statement.AppendBuf(statement.where);
    }
    statement.AppendChar(';');
    statement.values.Append(statement.where.values);
}

void CSQLStatementQuery::SelectAllWhere(const SqlName& table, const SqlName& column, const char* value)
{
    statement.Reset();
    statement.SetSz("SELECT * FROM ");
    statement.AppendSz(table.Text());
    statement.AppendSz(" WHERE ");
    statement.AppendSz(column.Text());
    statement.AppendSz("=?;");
    // A null value compares as empty text. Rows holding NULL in the column do not match.
    statement.values.AddText(value ? value : "");
}
