// Statements: what the query, change and table-definition builders share:
// the reset, the FROM list and the blob markers.
#include "storage/sql_statement.h"

#include <algorithm>

// Clears the state the builders share and writes the pieces they have in common. Reset also
// empties the buffers inside change, ddl and query, so no text or value list there carries over.
// Tables collect in a list first and reach the text through AppendFromList.
void CSQLStatement::Reset()
{
    Finalize();
    Clear();
    tables.clear();
    columnList.Clear();
    change.valueList.Clear();
    ddl.foreignKeys.Clear();
    where.Reset();
    tail.Clear();
    query.group.Clear();
    values.Clear();
    change.insertValues.Clear();
    tailValues.Clear();
    query.columnCounter = 0;
    rowCounter = 0;
    done = 0;
}

void CSQLStatement::AddFromText(const std::string& entry)
{
    // Whole texts are compared, so "t AS a" and "t AS b" both stay.
    if (std::find(tables.begin(), tables.end(), entry) == tables.end())
        tables.push_back(entry);
}

void CSQLStatement::AddFrom(const SqlName& table)
{
    if (table.IsNone())
        return;
    if (table.AliasBase())
        AddFromText(std::string(table.AliasBase()) + " AS " + table.Text());
    else
        AddFromText(table.Text());
}

void CSQLStatement::AppendFromList()
{
    AppendSz(" FROM ");
    for (size_t i = 0; i < tables.size(); ++i) {
        if (i > 0)
            AppendChar(',');
        AppendSz(tables[i].c_str());
    }
}

void CSQLStatement::AppendBlobMarker(CSZBuf& target, int32_t size, CStr** bytes)
{
    target.AppendSz("$BLOB");
    // Read before push_back, this is the new blob's index: $BLOB2 when two are held.
    target.AppendInt(static_cast<int32_t>(blobs.size()));
    target.AppendChar(',');
    blobs.push_back(bytes ? std::make_unique<CSQLBlob>(bytes) : std::make_unique<CSQLBlob>(size));
}
