// One column of a table definition: its name (the text), SQL type,
// constraint and optional foreign-key reference, from which the DDL is written.
#pragma once

#include "foundation/text/sz_buf.h"

#include <cstdint>

class CSQLTable;

class CSQLColumn : public CSZBuf {
public:
    // Position in its table's column list (and in a SELECT of all its
    // columns); -1 until added to a table.
    int32_t index = -1;
    // SQL type text, "INTEGER" or "VARCHAR(45)" for instance; a type that
    // begins with "FLAG" is written as "INTEGER".
    CSZBuf type;
    // "PRIMARY KEY AUTOINCREMENT", "INDEX" ...; "INDEX" anywhere asks for an
    // index on the column, and a constraint that begins with it is not
    // written into the column definition.
    CSZBuf constraint;
    // Both set for a column with a foreign key; not owned.
    CSQLColumn* referencedColumn = nullptr;
    CSQLTable* referencedTable = nullptr;

    CSQLColumn() = default;
    CSQLColumn(const CSQLColumn&) = delete;
    CSQLColumn& operator=(const CSQLColumn&) = delete;

    // Each definer sets the fields and appends the column to table. Null
    // texts count as empty.
    void SetText(CSQLTable& table, const char* name, CSQLTable* refTable, CSQLColumn* refColumn,
                 const char* sqlType, const char* sqlConstraint);
    // Type "INTEGER".
    void SetInteger(CSQLTable& table, const char* name, CSQLTable* refTable, CSQLColumn* refColumn,
                    const char* sqlConstraint);
    // No reference.
    void SetPlain(CSQLTable& table, const char* name, const char* sqlType, const char* sqlConstraint);

    // The type as the DDL writes it ("" when none).
    const char* DdlType() const;
    bool WantsIndex() const;
    bool IsPrimaryKey() const;
    bool HasReference() const { return referencedColumn && referencedTable; }
};
