// A statement's query building: the SELECT and COUNT texts, their result
// columns, FROM list, condition, grouping, ordering and limit.
#pragma once

#include "foundation/text/sz_buf.h"
#include "storage/sql_name.h"
#include "storage/sql_value.h"

#include <cstdint>

class CSQLSelect;
class CSQLStatement;

class CSQLStatementQuery {
public:
    explicit CSQLStatementQuery(CSQLStatement& statement) : statement(statement) {}
    CSQLStatementQuery(const CSQLStatementQuery&) = delete;
    CSQLStatementQuery& operator=(const CSQLStatementQuery&) = delete;

    // Every operation that starts a statement resets it first
    // (CSQLStatement::Reset). Every value from outside is written as a "?"
    // marker and recorded, in text order, to be bound when the statement is
    // prepared.

    // "SELECT " ["DISTINCT "].
    void Select(bool distinct);
    // table ".*," (or "*," without table); the table to FROM.
    void AddAllColumns(const SqlName& table);
    // table "." column [" AS " alias] ","; the table to FROM. A join name
    // (code's column text) adds the condition joinName=joinValue, both
    // verbatim. Returns the column's position among the counted columns.
    int32_t AddColumn(const SqlName& table, const SqlName& column, const char* joinName = nullptr,
                      const char* joinValue = nullptr, const char* alias = nullptr);
    // "count(" ["DISTINCT "] [table "."] column ")" [" AS " alias] ",".
    int32_t AddCount(const SqlName& table, const SqlName& column, const char* alias, bool distinct);
    // "group_concat(" table "." column ")" [" AS " alias] ",".
    int32_t AddGroupConcat(const SqlName& table, const SqlName& column, const char* alias);
    // ["ifnull("] "(" sub-select ")" [",?)" with the default bound] [" AS "
    // alias] ",". A built sub-select brings its values along.
    void AddSelectColumn(const CSZBuf& subSelect, const char* alias, const char* defaultValue);
    void AddSelectColumn(const CSQLSelect& subSelect, const char* alias, const char* defaultValue);
    // The table to FROM, as "table AS alias" with an alias.
    void AddTable(const SqlName& table, const char* alias = nullptr);
    // Condition first.column=second.column2; the first table to FROM.
    void WhereCompare(const SqlName& table, const SqlName& column, const SqlName& secondTable,
                      const SqlName& secondColumn, bool andJoin);
    void GroupBy(const SqlName& column, const SqlName& table, bool caseSensitive);
    void OrderBy(const SqlName& column, const SqlName& table, bool ascending, bool caseSensitive);
    // Code's own ordering text, verbatim.
    void OrderByText(const char* text);
    // " LIMIT " [offset ","] count.
    void Limit(int32_t count, int32_t offset);
    // " LIMIT " and the value's marker.
    void LimitText(const SqlValue& value);
    // Drops the last ",", then FROM, WHERE (when any), GROUP BY, the tail. No ";".
    void FinishSelect();
    // "SELECT COUNT(" ["DISTINCT "] (table.column or "*") ")" [" AS " alias] " FROM " table.
    void SelectCount(const SqlName& table, const SqlName& column, const char* alias, bool distinct);
    // " WHERE " condition when any, then ";".
    void FinishCount();
    // "SELECT * FROM table WHERE column=?;" with the value bound.
    void SelectAllWhere(const SqlName& table, const SqlName& column, const char* value);

private:
    friend class CSQLStatement;

    CSQLStatement& statement;
    CSZBuf group;
    int32_t columnCounter = 0;
};
