// Statements: reading the current row.
#include "storage/sql_statement.h"

#include "foundation/containers/sz_list.h"
#include "foundation/containers/xsz_list.h"
#include "storage/sql_column.h"
#include "storage/sql_database.h"
#include "storage/sql_result.h"
#include "storage/storage_result.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The leading decimal number of text: blanks skipped, optional sign,
// stopping at the first other character; 0 for null or no digits, and the
// nearest end of the range when the digits run past it.
int64_t SqlLeadingNumber(const char* text)
{
    if (!text)
        return 0;
    return strtoll(text, nullptr, 10);
}

}  // namespace

// True only while the last Next produced a row; RowReset and the end of the rows both clear it,
// and the getters then return null or 0.
bool CSQLStatement::HasRow() const
{
    return handle && onRow;
}

int CSQLStatement::GetColumnCount()
{
    return handle ? sqlite3_column_count(handle) : 0;
}

const char* CSQLStatement::GetColumnName(int index)
{
    if (!handle || index < 0 || index >= sqlite3_column_count(handle))
        return nullptr;
    return sqlite3_column_name(handle, index);
}

// The match is exact in case, and among columns of the same name the first wins. ReadTexts
// recognises a missing column by a negative result.
int CSQLStatement::GetColumnIndex(const char* name)
{
    if (!name)
        return kStorageNotFound;
    // Without a handle the count is 0, so the loop never passes a null handle to SQLite.
    const int count = GetColumnCount();
    for (int i = 0; i < count; ++i) {
        const char* columnName = sqlite3_column_name(handle, i);
        if (columnName && strcmp(columnName, name) == 0)
            return i;
    }
    return kStorageNotFound;
}

int CSQLStatement::RowReset()
{
    if (database)
        database->Trace(kSqlTraceMessage, "RowReset", nullptr, nullptr);
    // sqlite3_reset repeats the error of a failed last step, so a non-zero result does not mean
    // the rewind failed. The row state below is therefore cleared whatever it returns.
    const int result = handle ? sqlite3_reset(handle) : kSqlOk;
    rowCounter = 0;
    onRow = 0;
    done = 0;
    return result;
}

int CSQLStatement::Next(bool forward)
{
    if (!handle)
        return kSqlError;
    // Stepping a finished statement again can make SQLite restart it from its first row, so the
    // end is remembered here until RowReset.
    if (done)
        return kSqlDone;
    const int result = sqlite3_step(handle);
    // An error leaves both flags clear: no row can be read, but a later Next will step again.
    onRow = result == SQLITE_ROW;
    done = result == SQLITE_DONE;
    // SQLite only steps forward; the argument decides merely whether the counter goes up or down.
    if (result == SQLITE_ROW)
        rowCounter += forward ? 1 : -1;
    return result;
}

const char* CSQLStatement::GetText(int index)
{
    // SQLite leaves column reads undefined without a current row or with an index out of range, so
    // both are ruled out first.
    if (!HasRow() || index < 0 || index >= sqlite3_column_count(handle))
        return nullptr;
    // SQLite owns the text, and the next step or reset invalidates it, so copy it before calling
    // Next. An SQL NULL comes back as a null pointer.
    return reinterpret_cast<const char*>(sqlite3_column_text(handle, index));
}

const char* CSQLStatement::GetText(const char* name)
{
    return GetText(GetColumnIndex(name));
}

int CSQLStatement::ColumnFor(const CSQLColumn& column)
{
    // A stored index is used as the result position without comparing names. CSQLTable::AddColumn
    // sets it to the place in the table definition, so the query must return its columns in that
    // order.
    return column.index >= 0 ? column.index : GetColumnIndex(column.data);
}

const char* CSQLStatement::GetText(const CSQLColumn& column)
{
    return GetText(ColumnFor(column));
}

// Ignores the stored index and searches by name, which suits queries that return columns in
// another order.
const char* CSQLStatement::GetTextByName(const CSQLColumn& column)
{
    return GetText(column.data);
}

int32_t CSQLStatement::GetInt(int index)
{
    // Clamping the 64-bit number avoids wrapping: "3000000000" gives 2147483647. NULL, a missing
    // column and no row give 0.
    return static_cast<int32_t>(std::clamp<int64_t>(SqlLeadingNumber(GetText(index)), INT32_MIN, INT32_MAX));
}

int32_t CSQLStatement::GetInt(const char* name)
{
    return GetInt(GetColumnIndex(name));
}

int32_t CSQLStatement::GetInt(const CSQLColumn& column)
{
    return GetInt(ColumnFor(column));
}

int64_t CSQLStatement::GetInt64(int index)
{
    return SqlLeadingNumber(GetText(index));
}

int64_t CSQLStatement::GetInt64(const char* name)
{
    return GetInt64(GetColumnIndex(name));
}

int64_t CSQLStatement::GetInt64(const CSQLColumn& column)
{
    return GetInt64(ColumnFor(column));
}

void CSQLStatement::AppendRowText(CSZBuf& out)
{
    const int count = GetColumnCount();
    for (int i = 0; i < count; ++i) {
        // The comma follows the last column too, so a row of 1 and x appends "1,x,".
        out.AppendSz(GetText(i));
        out.AppendChar(',');
    }
}

CXSZList* CSQLStatement::GetRowList(CXSZList* list)
{
    const int count = GetColumnCount();
    // A list created here is returned and not kept, so the caller must release it. Its size
    // argument is at least 1 even when there are no columns.
    if (!list)
        list = new CXSZList(count > 0 ? count : 1);
    for (int i = 0; i < count; ++i)
        list->AddCopy(GetText(i));
    return list;
}

int64_t CSQLStatement::GetFirstInt64()
{
    // Uses SQLite's own integer conversion instead of going through the text as GetInt64 does.
    return HasRow() && sqlite3_column_count(handle) > 0 ? sqlite3_column_int64(handle, 0) : 0;
}

int32_t CSQLStatement::ReadTexts(const char* name, CSZList& list, bool unique)
{
    // A null name means reading every column of each row.
    const int index = name ? GetColumnIndex(name) : -1;
    if (name && index < 0)
        return list.count;
    // Reading starts at the current row, so Next must have succeeded before the call; rows already
    // passed are not revisited.
    while (HasRow()) {
        const int first = name ? index : 0;
        const int last = name ? index : GetColumnCount() - 1;
        for (int i = first; i <= last; ++i) {
            const char* text = GetText(i);
            if (!text)
                continue;
            if (unique)
                list.AddUnique(text, strcmp);
            else
                list.AddCopy(text);
        }
        if (Next(true) != SQLITE_ROW)
            break;
    }
    // The total includes entries that were in the list before the call.
    return list.count;
}

int32_t CSQLStatement::ReadTexts(const CSQLColumn& column, CSZList& list, bool unique)
{
    return ReadTexts(column.data, list, unique);
}

int32_t CSQLStatement::ReadIdPairs(const CSQLColumn& first, std::vector<int64_t>& firstIds, const CSQLColumn& second,
                                   std::vector<int64_t>& secondIds)
{
    // Both vectors grow by one per row, with 0 standing in for NULL, so equal positions stay
    // paired if they started at equal length.
    while (HasRow()) {
        firstIds.push_back(GetInt64(first.data));
        secondIds.push_back(GetInt64(second.data));
        if (Next(true) != SQLITE_ROW)
            break;
    }
    return static_cast<int32_t>(firstIds.size());
}
