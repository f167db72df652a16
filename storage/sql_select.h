// A sub-select (the text) that statements embed in IN (...) conditions and
// result columns: its own FROM list, condition, GROUP BY and ORDER BY.
#pragma once

#include "foundation/text/sz_buf.h"
#include "storage/sql_name.h"
#include "storage/sql_value.h"
#include "storage/sql_where.h"

#include <string>
#include <vector>

class CSQLSelect : public CSZBuf {
public:
    std::vector<std::string> tables;
    CSQLWhere where;
    CSZBuf group;
    CSZBuf order;
    // The values of the "?" markers in the finished text, in order.
    CSQLBindings values;

    CSQLSelect() = default;
    CSQLSelect(const CSQLSelect&) = delete;
    CSQLSelect& operator=(const CSQLSelect&) = delete;

    // "SELECT " ["DISTINCT "]; the tables, condition, group, order and
    // values emptied.
    void Begin(bool distinct);
    // [table.]column [" AS " alias] ","; the table to FROM; with a where
    // column, the condition table.whereColumn=? (AND, case-sensitive).
    void AddColumn(const SqlName& table, const SqlName& column, const char* alias = nullptr,
                   const SqlName& whereColumn = nullptr, const SqlValue& whereValue = nullptr);
    // "group_concat(" ["DISTINCT "] table.column ")" [" AS " alias] ",".
    void AddGroupConcat(const SqlName& table, const SqlName& column, const char* alias, bool distinct);
    // Drops the last ",", then FROM, WHERE (when any), group and order; the
    // condition's values become the values.
    void Finish();

private:
    void AddTable(const SqlName& table);
};
