// A pending row write: column values collected one by one, then written into
// a statement as an UPDATE of the row with a key value, or as an INSERT when
// no key column is set.
#pragma once

#include "foundation/text/sz_buf.h"
#include "storage/sql_where.h"

#include <cstdint>
#include <string>
#include <vector>

class CSQLColumn;
class CSQLStatement;
class CSQLTable;

class CSQLUpdate {
public:
    CSQLUpdate() = default;
    CSQLUpdate(const CSQLUpdate&) = delete;
    CSQLUpdate& operator=(const CSQLUpdate&) = delete;

    // The table and the key column (null: the write is an INSERT); the key
    // value becomes keyValue in decimal unless it is 0, which keeps the one
    // set before.
    void SetKey(const CSQLTable* writeTable, const CSQLColumn* column, int64_t keyValue);
    void SetKeyText(const CSQLTable* writeTable, const CSQLColumn* column, const char* keyValue);
    void AddInt64(const CSQLColumn* column, int64_t value);
    void AddInt(const CSQLColumn* column, int32_t value);
    // Every value is bound as text to a "?" marker.
    void AddText(const CSQLColumn* column, const char* value);
    // The value "(SELECT columns FROM table WHERE whereColumn=?)", written
    // as an expression with value bound.
    void AddSelect(const CSQLColumn* column, const char* columns, const char* fromTable, const char* whereColumn,
                   const char* value);
    // Resets statement and writes the UPDATE (with " WHERE " key condition)
    // or "INSERT INTO t (c1,c2) VALUES(?,?);\n", with the values recorded in
    // the statement's bindings. Nothing without a table.
    void BuildSQL(CSQLStatement& statement);
    // Forgets the collected values (not the table and key).
    void ClearValues();

private:
    struct Value {
        const CSQLColumn* column;
        std::string marked;  // "?" or an expression with one "?", written by this class
        std::string bound;   // the value of its marker
    };
    void Add(const CSQLColumn* column, std::string marked, std::string bound);

    const CSQLColumn* keyColumn = nullptr;
    CSZBuf keyText;
    const CSQLTable* table = nullptr;
    std::vector<Value> values;
    CSQLWhere condition;
};
