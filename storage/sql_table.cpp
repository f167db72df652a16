/*
 * Keeps a table definition as two ordered lists of borrowed pointers, numbering columns from 0 as
 * they arrive, so an index matches its place in the list.
 */
#include "storage/sql_table.h"

#include "storage/sql_column.h"

CSQLTable::CSQLTable(const char* aliasName, const CSQLTable* aliased) : CSZBuf(aliasName), base(aliased) {}

void CSQLTable::SetName(const char* name, int32_t fullTextFlag)
{
    SetSz(name);
    fullText = fullTextFlag;
    columns.clear();
    triggers.clear();
}

void CSQLTable::AddColumn(CSQLColumn* column)
{
    column->index = static_cast<int32_t>(columns.size());
    columns.push_back(column);
}

void CSQLTable::AddTrigger(CSQLTrigger* trigger)
{
    triggers.push_back(trigger);
}

int32_t CSQLTable::PrimaryKeyCount() const
{
    int32_t count = 0;
    // A composite key counts once per column.
    for (const CSQLColumn* column : columns)
        count += column->IsPrimaryKey() ? 1 : 0;
    return count;
}
