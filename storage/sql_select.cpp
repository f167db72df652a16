/*
 * Assembles the text of a sub-select piece by piece. Begin starts the text and empties the parts,
 * the column calls append to the text while collecting tables and conditions on the side, and
 * Finish joins everything in SQL order. Condition, group and order can therefore be filled in any
 * order between Begin and Finish. At least one column with a table must be added, and Finish is
 * called once.
 */
#include "storage/sql_select.h"

#include "storage/sql_text.h"

#include <algorithm>

void CSQLSelect::Begin(bool distinct)
{
    SetSz(distinct ? "SELECT DISTINCT " : "SELECT ");
    tables.clear();
    where.Reset();
    group.Clear();
    order.Clear();
    values.Clear();
}

void CSQLSelect::AddTable(const SqlName& table)
{
    if (table.IsNone())
        return;
    std::string name = table.Text();
    // Names are compared exactly and kept in order of first use: columns from a, b and a give
    // "FROM a,b".
    if (std::find(tables.begin(), tables.end(), name) == tables.end())
        tables.push_back(std::move(name));
}

void CSQLSelect::AddColumn(const SqlName& table, const SqlName& column, const char* alias,
                           const SqlName& whereColumn, const SqlValue& whereValue)
{
    if (!table.IsNone()) {
        AppendSz(table.Text());
        AppendChar('.');
    }
    AppendSz(column.Text());
    if (alias) {
        AppendSz(" AS ");
        AppendSz(alias);
    }
    AppendChar(',');
    AddTable(table);
    if (!whereColumn.IsNone())
        where.AddEqualsText(table, whereColumn, whereValue, true, false);
}

void CSQLSelect::AddGroupConcat(const SqlName& table, const SqlName& column, const char* alias, bool distinct)
{
    SqlAppendCall(*this, distinct ? "group_concat(DISTINCT " : "group_concat(", table, column, alias);
    AddTable(table);
}

void CSQLSelect::Finish()
{
    // Each column was written with a comma behind it; the last one has to go before FROM.
    SqlDropLast(*this);
    AppendSz(" FROM ");
    for (size_t i = 0; i < tables.size(); ++i) {
        if (i > 0)
            AppendChar(',');
        AppendSz(tables[i].c_str());
    }
    if (where.length > 0) {
        AppendSz(" WHERE ");
        AppendBuf(where);
    }
    values.Clear();
    // Only the condition's values are taken over, so group and order must not contain "?" markers
    // of their own, or markers and values would no longer match.
    values.Append(where.values);
    AppendBuf(group);
    AppendBuf(order);
}
