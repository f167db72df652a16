// Statements: preparing, binding, executing and tracing.
#include "storage/sql_statement.h"

#include "storage/sql_database.h"
#include "storage/sql_result.h"

#include <sqlite3.h>

#include <cstring>

CSQLStatement::~CSQLStatement()
{
    Finalize();
}

void CSQLStatement::KeepError(int code)
{
    lastResult = code;
    const char* message = database ? database->ErrorMessage() : "";
    // The text is copied because the connection's own message changes with later calls on it.
    errorText.SetSz(message);
}

int CSQLStatement::Prepare(CSQLDatabase* db, int quiet)
{
    if (!db)
        return kSqlError;
    // An earlier handle is released while database still names the connection it was registered
    // with.
    Finalize();
    database = db;
    const int result = db->PrepareText(length, data, &handle);
    for (size_t i = 0; i < blobs.size(); ++i) {
        CSQLBlob& blob = *blobs[i];
        CSZBuf name("$BLOB");
        name.AppendInt(static_cast<int32_t>(i));
        // SQLite numbers parameters from 1, so 0 is free to mean that the text has no such marker.
        const int position = handle ? sqlite3_bind_parameter_index(handle, name.data) : 0;
        if (position == 0) {
            errorText.SetSz("Blob bind parameter does not exist");
            continue;
        }
        // A blob without bytes is bound as zeros of the wanted size, which reserves the room in
        // the row; a negative size becomes 0.
        const int bound = blob.bytes
            ? sqlite3_bind_blob(handle, position, blob.bytes->data, blob.bytes->length, SQLITE_TRANSIENT)
            : sqlite3_bind_zeroblob(handle, position, blob.size > 0 ? blob.size : 0);
        if (bound != SQLITE_OK)
            KeepError(bound);
    }
    blobs.clear();
    if (SqlSucceeded(result) && handle && !values.Empty()) {
        const int bound = values.BindTo(handle);
        if (bound != SQLITE_OK) {
            // The message is saved before the handle is finalized, as in Execute.
            KeepError(bound);
            Finalize();
            return bound;
        }
    }
    if (!SqlSucceeded(result)) {
        Finalize();
        KeepError(result);
    } else if (handle) {
        // Only a statement with a live handle is registered. An empty text prepares successfully
        // but yields no handle, so it is not added.
        db->AddStatement(this);
    }
    done = 0;
    onRow = 0;
    return result;
}

void CSQLStatement::Finalize()
{
    if (!handle)
        return;
    // The statement leaves the connection's list before its handle dies, so the list does not keep
    // an entry with a finalized handle. The database pointer stays, which lets a later Execute
    // prepare the text again.
    if (database)
        database->RemoveStatement(this);
    sqlite3_finalize(handle);
    handle = nullptr;
    onRow = 0;
}

void CSQLStatement::Disconnect()
{
    // Finalize needs the database pointer to unregister, so it is cleared only afterwards.
    Finalize();
    database = nullptr;
}

int CSQLStatement::Execute(CSQLDatabase* db, int quiet)
{
    // A database already held wins; a different db passed here is ignored.
    if (db && !database)
        database = db;
    int result = kSqlOk;
    if (!handle)
        result = Prepare(database, quiet);
    // With no database Prepare has already returned kSqlError, and that is the code handed back.
    if (!database) {
        if (!quiet)
            errorText.SetSz("No DB");
        return result;
    }
    CSZBuf bound;
    if (!values.Empty())
        values.AppendForLog(bound);
    database->Trace(kSqlTraceMessage, "Execute", data ? data : "", bound.data);
    if (handle && SqlSucceeded(result)) {
        result = sqlite3_step(handle);
        rowCounter = 0;
        if (result == SQLITE_ROW) {
            database->Trace(kSqlTraceMessage, "Execute", "ROWS", nullptr);
            done = 0;
            onRow = 1;
            return result;
        }
        onRow = 0;
        if (result == SQLITE_DONE) {
            // The comparison is case-sensitive and covers exactly the 7 characters "SELECT ", so
            // "select 1" would be traced as DONE. It affects the trace word only.
            database->Trace(kSqlTraceMessage, "Execute", data && strncmp(data, "SELECT ", 7) == 0 ? "NOROWS" : "DONE",
                            nullptr);
            done = 1;
            return result;
        }
        if (result == SQLITE_LOCKED) {
            KeepError(result);
            Finalize();
            // The fixed text is used only when the connection supplied no message.
            if (errorText.length == 0)
                errorText.SetSz("A table in the database is locked");
            database->Trace(kSqlTraceError, "Execute", errorText.data, nullptr);
            return result;
        }
        // The message belongs to the failed step: keep it before finalizing.
        KeepError(result);
        Finalize();
    }
    // Success arrives here only when there was nothing to step, such as an empty text that gave no
    // handle.
    if (SqlSucceeded(result))
        return result;
    if (!quiet) {
        // A message kept by the failed step or by Prepare is not overwritten; this fills the text
        // only when it is still empty.
        if (errorText.length == 0)
            KeepError(result);
        database->Trace(kSqlTraceError, "Execute", errorText.data, nullptr);
    }
    return result;
}

int CSQLStatement::Requery()
{
    if (!database || !handle)
        return kSqlOk;
    int result = sqlite3_reset(handle);
    // sqlite3_reset repeats the error of a failed last step, in which case the statement is not
    // run again. Bindings survive the reset, so the same values are used.
    if (SqlSucceeded(result)) {
        result = sqlite3_step(handle);
        rowCounter = 0;
        onRow = result == SQLITE_ROW;
        done = result == SQLITE_DONE;
    }
    return result;
}

int CSQLStatement::BindResult(int result)
{
    if (result != SQLITE_OK)
        KeepError(result);
    return result;
}

// SQLite numbers "?" and named markers together in order of appearance. If two "?" stand before
// "$_PRM1", position 1 has to be bound at index 3, so the marker is looked up by name; without
// recorded values the position is used as given.
int CSQLStatement::MarkerPosition(int position)
{
    if (values.Empty())
        return position;
    CSZBuf name("$_PRM");
    name.AppendInt(position);
    const int index = sqlite3_bind_parameter_index(handle, name.data);
    return index != 0 ? index : position;
}

int CSQLStatement::BindText(int position, const char* text)
{
    if (!handle)
        return kSqlError;
    position = MarkerPosition(position);
    // SQLite copies the text, so the caller may release it straight after the call, as a loop
    // binding a temporary string does.
    return BindResult(text ? sqlite3_bind_text(handle, position, text, static_cast<int>(strlen(text)), SQLITE_TRANSIENT)
                           : sqlite3_bind_null(handle, position));
}

int CSQLStatement::BindInt(int position, int32_t value)
{
    return handle ? BindResult(sqlite3_bind_int(handle, MarkerPosition(position), value)) : kSqlError;
}

int CSQLStatement::BindInt64(int position, int64_t value)
{
    return handle ? BindResult(sqlite3_bind_int64(handle, MarkerPosition(position), value)) : kSqlError;
}

int CSQLStatement::BindReset()
{
    if (!database)
        return kSqlError;
    database->Trace(kSqlTraceMessage, "BindReset", nullptr, nullptr);
    int result = kSqlOk;
    if (handle) {
        result = sqlite3_clear_bindings(handle);
        // The reset must come before the recorded values are bound again, because binding is
        // refused on a statement still in mid-run. Values bound by position are not restored; the
        // caller sets them anew.
        if (result == SQLITE_OK)
            result = sqlite3_reset(handle);
        if (result == SQLITE_OK && !values.Empty())
            result = BindResult(values.BindTo(handle));
    }
    // The row state is cleared even when nothing is prepared.
    rowCounter = 0;
    onRow = 0;
    done = 0;
    return result;
}

int32_t CSQLStatement::GetChanges()
{
    return database ? database->Changes() : 0;
}
