// A trigger definition: its body (the text, one or more SQL statements),
// event, timing, optional column and WHEN condition, with writers for the
// body statements the schemas use.
#pragma once

#include "foundation/text/sz_buf.h"
#include "storage/sql_name.h"

#include <cstdint>
#include <vector>

class CSQLColumn;
class CSQLTable;

enum : int32_t {
    kSqlTriggerDelete = 0,
    kSqlTriggerUpdate = 1,
    kSqlTriggerInsert = 2,
};
enum : int32_t {
    kSqlTriggerBefore = 0,
    kSqlTriggerAfter = 1,
    kSqlTriggerInsteadOf = 2,
};

class CSQLTrigger : public CSZBuf {
public:
    int32_t event = kSqlTriggerUpdate;
    int32_t timing = kSqlTriggerAfter;
    // The column of an UPDATE OF trigger, also part of its name; not owned.
    CSQLColumn* column = nullptr;
    // The WHEN expression; empty for none.
    CSZBuf condition;

    CSQLTrigger() = default;
    CSQLTrigger(const CSQLTrigger&) = delete;
    CSQLTrigger& operator=(const CSQLTrigger&) = delete;

    // Empties the body, stores the fields and appends the trigger to table.
    void Set(CSQLTable& table, int32_t triggerEvent, int32_t triggerTiming, CSQLColumn* ofColumn,
             const char* whenCondition);

    // Body writers. old picks the old or the new row; an INSERT trigger
    // always reads the new one.
    // "INSERT INTO t (c1,c2) VALUES (new.v1,new.v2);"
    void AddInsertRow(const SqlName& table, const std::vector<SqlName>& columns, const std::vector<SqlName>& values);
    // "UPDATE t SET c=t.source WHERE t.key=old.value;" (".rowid" without a key column).
    void AddCopyColumn(const SqlName& table, const SqlName& target, const SqlName& keyValue, bool old,
                       const SqlName& keyColumn, const SqlName& source);
    // "UPDATE t SET c=c+1 WHERE t.key=old.value;" (a negative delta brings its "-").
    void AddCounterUpdate(const SqlName& table, const SqlName& counter, int32_t delta, const SqlName& keyValue,
                          bool old, const SqlName& keyColumn);
    // "DELETE  FROM t WHERE t.c=old.o;"
    void AddDeleteMatch(const SqlName& table, const SqlName& match, const SqlName& oldColumn);
    // "DELETE  FROM t WHERE t.rowid=old.rowid;"
    void AddDeleteRow(const SqlName& table);
    // Appends text and then ";" unless the body already ends with one.
    void AppendStatement(const char* text);

private:
    bool ReadsOld(bool old) const { return old && event != kSqlTriggerInsert; }
    void AppendKeyPart(const SqlName& table, const SqlName& keyValue, bool old, const SqlName& keyColumn);
};
