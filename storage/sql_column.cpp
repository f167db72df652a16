/*
 * Fills in column definitions and answers what the DDL needs to know of them. SetInteger and
 * SetPlain both go through SetText; type and constraint are later judged by plain, case-sensitive
 * text comparison.
 */
#include "storage/sql_column.h"

#include "storage/sql_table.h"

#include <cstring>

void CSQLColumn::SetText(CSQLTable& table, const char* name, CSQLTable* refTable, CSQLColumn* refColumn,
                         const char* sqlType, const char* sqlConstraint)
{
    SetSz(name);
    type.SetSz(sqlType);
    constraint.SetSz(sqlConstraint);
    referencedTable = refTable;
    referencedColumn = refColumn;
    index = -1;
    // Comes last, so that the table is given a column whose fields are all set.
    table.AddColumn(this);
}

void CSQLColumn::SetInteger(CSQLTable& table, const char* name, CSQLTable* refTable, CSQLColumn* refColumn,
                            const char* sqlConstraint)
{
    SetText(table, name, refTable, refColumn, "INTEGER", sqlConstraint);
}

void CSQLColumn::SetPlain(CSQLTable& table, const char* name, const char* sqlType, const char* sqlConstraint)
{
    SetText(table, name, nullptr, nullptr, sqlType, sqlConstraint);
}

const char* CSQLColumn::DdlType() const
{
    if (!type.data)
        return "";
    // Only the first four letters count: "FLAGS" becomes INTEGER too, "flag" does not.
    return strncmp(type.data, "FLAG", 4) == 0 ? "INTEGER" : type.data;
}

bool CSQLColumn::WantsIndex() const
{
    return constraint.data && strstr(constraint.data, "INDEX");
}

bool CSQLColumn::IsPrimaryKey() const
{
    return constraint.data && strstr(constraint.data, "PRIMARY KEY");
}
