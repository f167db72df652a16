// The connection: rows found or added by value, and blob access.
#include "storage/sql_database.h"

#include "storage/sql_blob.h"
#include "storage/sql_result.h"
#include "storage/sql_statement.h"

#include <sqlite3.h>

// Searches for the value first and inserts a row only when the search ends without one. A single
// statement object carries the lookup, the update and the insert in turn. The code may be kSqlRow
// or kSqlDone on success, so callers should test it with SqlSucceeded.
int CSQLDatabase::LookupOrInsert(const SqlName& table, const SqlName& column, const char* value, int64_t* rowId,
                                 const SqlName& counterColumn, int32_t counterDelta)
{
    // Null and empty values are both stored as this text, so they share one row.
    if (!value || !*value)
        value = "_NA_";
    CSQLStatement statement;
    statement.Query().SelectAllWhere(table, column, value);
    int result = Execute(statement);
    if (result == kSqlRow) {
        // The id must be read before the statement is rebuilt, since starting a new text finalizes
        // the lookup and its row is gone. Column 0 is compared with rowid below, so the table's
        // integer key has to come first.
        const int64_t found = statement.GetFirstInt64();
        if (rowId)
            *rowId = found;
        if (counterColumn.IsNone())
            return result;
        CSZBuf rowidColumn(table.Text());
        rowidColumn.AppendSz(".rowid");
        statement.Change().Update(table);
        statement.Change().UpdateIncrement(counterColumn, counterDelta);
        statement.Where().AddEqualsQuoted(rowidColumn.data, found, true);
        statement.Change().AppendWhere();
        return Execute(statement);
    }
    // Finding no row gives kSqlDone, which counts as success and goes on to the insert; only real
    // errors stop here.
    if (!SqlSucceeded(result))
        return result;
    statement.Change().InsertInto(table);
    statement.Change().SetText(column, value);
    // The new row starts with the delta itself, so the first use is counted like the later ones.
    if (!counterColumn.IsNone())
        statement.Change().SetInt(counterColumn, counterDelta);
    statement.Change().FinishInsert();
    result = Execute(statement);
    // On failure the caller's rowId is left as it was.
    if (SqlSucceeded(result) && rowId)
        *rowId = LastInsertRowid();
    return result;
}

int CSQLDatabase::BlobGet(const char* table, const char* column, int64_t rowId, bool readOnly, CSQLBlob& blob)
{
    if (!table || !column || rowId == 0 || !connection)
        return kSqlError;
    sqlite3_blob* opened = nullptr;
    const int result = sqlite3_blob_open(connection, "main", table, column, rowId, readOnly ? 0 : 1, &opened);
    if (result != SQLITE_OK) {
        if (opened)
            sqlite3_blob_close(opened);
        // The error is kept before tracing, because the trace line takes its text from
        // GetLastError.
        KeepError();
        if (Tracing()) {
            CSZBuf text(table);
            text.AppendChar('.');
            text.AppendSz(column);
            text.AppendChar(' ');
            text.AppendInt64(rowId);
            Trace(kSqlTraceError, "BlobGet", text.data, GetLastError());
        }
        return result;
    }
    // The open handle passes to blob; nothing after this point in the function closes it.
    blob.Attach(opened);
    return kSqlOk;
}

int CSQLDatabase::BlobRead(const char* table, const char* column, int64_t rowId, CSZBuf& buffer, int32_t* size)
{
    CSQLBlob blob;
    const int result = BlobGet(table, column, rowId, true, blob);
    if (result != kSqlOk)
        return result;
    const int32_t total = blob.GetSize();
    if (size)
        *size = total;
    buffer.Clear();
    if (total > 0) {
        // One byte more than the blob is reserved for the closing zero: 5 bytes need a capacity of
        // at least 6, which the check below confirms before data is written.
        buffer.Reserve(static_cast<uint32_t>(total) + 1, 0);
        int32_t count = total;
        if (buffer.capacity > static_cast<uint32_t>(total) && blob.Read(0, buffer.data, &count) == SQLITE_OK) {
            // The length comes from the count left by the read, and the zero goes just behind it,
            // so the buffer can also be used as text.
            buffer.length = static_cast<uint32_t>(count);
            buffer.data[count] = 0;
        }
    }
    return kSqlOk;
}
