// A table definition: its name (the text), whether it is a full-text table,
// and its columns and triggers in definition order; also the alias form that
// names a second use of another table in one query.
#pragma once

#include "foundation/text/sz_buf.h"

#include <cstdint>
#include <vector>

class CSQLColumn;
class CSQLTrigger;

class CSQLTable : public CSZBuf {
public:
    // The table this object is an alias of; null for a real table. Not owned.
    const CSQLTable* base = nullptr;
    // Non-zero: created as an FTS3 virtual table.
    int32_t fullText = 0;
    // Not owned; the definitions outlive the table object's use.
    std::vector<CSQLColumn*> columns;
    std::vector<CSQLTrigger*> triggers;

    CSQLTable() = default;
    // An alias named aliasName of the table base; queries then write
    // "<base> AS <alias>" in FROM.
    CSQLTable(const char* aliasName, const CSQLTable* aliased);
    CSQLTable(const CSQLTable&) = delete;
    CSQLTable& operator=(const CSQLTable&) = delete;

    // Names the table and empties both lists.
    void SetName(const char* name, int32_t fullTextFlag);
    // The column's index becomes the current column count, then it is appended.
    void AddColumn(CSQLColumn* column);
    void AddTrigger(CSQLTrigger* trigger);
    // The number of columns whose constraint holds "PRIMARY KEY".
    int32_t PrimaryKeyCount() const;
};
