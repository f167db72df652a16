// The connection: open sequence, plain statements, the open-statement list
// and the trace logs.
#include "storage/sql_database.h"

#include "core/logs/locked_log.h"
#include "foundation/files/file_info.h"
#include "foundation/time/time_clock.h"
#include "storage/sql_result.h"
#include "storage/sql_statement.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace {

// The process-wide trace log and the count of connection objects. Objects
// are normally made and destroyed by one thread at a time; the lock keeps
// the pair consistent when they are not.
// Process-wide: guards the two below.
std::mutex gSqlSharedLogLock;
// Process-wide: one trace log for every connection; under gSqlSharedLogLock.
std::unique_ptr<CLockedLog> gSqlSharedLog;
// Process-wide: under gSqlSharedLogLock.
int32_t gSqlConnectionObjects = 0;

}  // namespace

CSQLDatabase::CSQLDatabase() : clock(GetTimeCached)
{
    std::lock_guard<std::mutex> guard(gSqlSharedLogLock);
    // The file is looked for only while no connection object exists, so a logs/db.log created
    // later is not noticed until the count has gone back to 0.
    if (gSqlConnectionObjects == 0 && !gSqlSharedLog && FileExists("logs/db.log")) {
        gSqlSharedLog = std::make_unique<CLockedLog>("db", 0, 1);
        gSqlSharedLog->SetMaxSizeKB(2024);
        gSqlSharedLog->SetHistory(25);
    }
    ++gSqlConnectionObjects;
}

CSQLDatabase::~CSQLDatabase()
{
    // The batch is committed first, while the connection and its statements are still usable.
    BatchCommit();
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        // The loop ends only because Disconnect takes the statement off the list through
        // RemoveStatement; that call locks again on this thread, which is why the mutex is
        // recursive. Taking the last entry each time keeps no iterator across the erase.
        while (!openStatements.empty())
            openStatements.back()->Disconnect();
    }
    Close();
    // Still set when Close was refused, for instance because a blob handle is open.
    // sqlite3_close_v2 then lets SQLite free the connection once the last such object is gone.
    if (connection)
        sqlite3_close_v2(connection);
    connection = nullptr;
    databaseLog.reset();
    std::lock_guard<std::mutex> guard(gSqlSharedLogLock);
    if (--gSqlConnectionObjects == 0)
        gSqlSharedLog.reset();
}

CLockedLog* CSQLDatabase::sharedLog()
{
    return gSqlSharedLog.get();
}

int CSQLDatabase::Open(const char* path)
{
    // Stands before the check for an open connection, so calling Open again can add a log named
    // since. A log already made is kept even if the name changes.
    if (logName.length > 0 && !databaseLog) {
        databaseLog = std::make_unique<CLockedLog>(logName.data, 0, 1);
        databaseLog->SetMaxSizeKB(1024);
        databaseLog->SetHistory(10);
    }
    if (connection)
        return kSqlOk;
    if (sharedCache)
        sqlite3_enable_shared_cache(1);
    effectiveFlags = openFlags;
    if (journalMode.data && strcmp(journalMode.data, "WAL") == 0)
        effectiveFlags |= SQLITE_OPEN_WAL;
    if (sharedCache)
        effectiveFlags |= SQLITE_OPEN_SHAREDCACHE;
    const int result = sqlite3_open_v2(path ? path : "", &connection, effectiveFlags, nullptr);
    if (!SqlSucceeded(result)) {
        // SQLite usually hands back a handle even when the open fails; it holds the error message,
        // so the text is taken before the handle is closed.
        if (connection) {
            lastError.SetSz(sqlite3_errmsg(connection));
            sqlite3_close(connection);
        }
        connection = nullptr;
        return result;
    }
    sqlite3_busy_timeout(connection, busyTimeout);
    if (openFlags == kSqlOpenReadWrite || openFlags == kSqlOpenCreate) {
        Pragma("foreign_keys", "ON");
        Pragma("journal_mode", journalMode.data);
        Pragma("recursive_triggers", "ON");
        if (databaseLog) {
            CStr line;
            line.Format("DB Version: %s (%s) %d", sqlite3_libversion(), sqlite3_sourceid(), sqlite3_libversion_number());
            databaseLog->Write(kSqlTraceService, kLogCritical, line.data);
        }
    }
    return kSqlOk;
}

int CSQLDatabase::Close()
{
    if (!connection)
        return kSqlOk;
    // SQLite answers SQLITE_BUSY while statements or blobs are open; the pointer is then kept, so
    // Close can be tried again.
    const int result = sqlite3_close(connection);
    if (result == SQLITE_OK)
        connection = nullptr;
    return result;
}

int CSQLDatabase::Pragma(const char* name, const char* value)
{
    CSZBuf text("PRAGMA ");
    text.AppendSz(name);
    if (value && *value) {
        text.AppendSz(" = ");
        text.AppendSz(value);
    }
    text.AppendChar(';');
    return ExecuteSQL(text.length, text.data, nullptr);
}

int CSQLDatabase::Vacuum()
{
    return Pragma("vacuum", nullptr);
}

int CSQLDatabase::SetCacheSize(int32_t pages)
{
    CSZBuf value;
    value.AppendInt(pages);
    return Pragma("cache_size", value.data);
}

int CSQLDatabase::Execute(CSQLStatement& statement, int32_t* changes)
{
    if (!connection)
        return kSqlError;
    const int result = statement.Execute(this, 0);
    // Filled in even when the statement failed. SQLite's count is that of the last completed
    // INSERT, UPDATE or DELETE, so after a SELECT it is an older one.
    if (changes)
        *changes = Changes();
    return result;
}

bool CSQLDatabase::Ran(int code)
{
    return code == SQLITE_OK || code == SQLITE_DONE || code == SQLITE_ROW;
}

int CSQLDatabase::ExecuteSQL(const char* text, int32_t* changes)
{
    return ExecuteSQL(text ? static_cast<uint32_t>(strlen(text)) : 0, text, changes);
}

int CSQLDatabase::ExecuteSQL(uint32_t length, const char* text, int32_t* changes)
{
    if (!connection)
        return kSqlError;
    sqlite3_stmt* statement = nullptr;
    int result = PrepareText(length, text, &statement);
    // An empty text or a mere comment prepares to no statement and counts as success. Only one
    // step is made: a SELECT answers SQLITE_ROW at its first row and the others are dropped.
    if (SqlSucceeded(result) && statement)
        result = sqlite3_step(statement);
    if (statement)
        sqlite3_finalize(statement);
    if (SqlSucceeded(result)) {
        if (changes)
            *changes = Changes();
        return result;
    }
    // The message is still that of the failed step, since finalizing a statement reports its last
    // failure again.
    KeepError();
    if (Tracing()) {
        CSZBuf shown(length, text);
        Trace(kSqlTraceError, "Execute", shown.data, GetLastError());
    }
    return result;
}

int CSQLDatabase::PrepareText(uint32_t length, const char* text, sqlite3_stmt** statement)
{
    *statement = nullptr;
    if (!connection)
        return kSqlError;
    return sqlite3_prepare_v2(connection, text ? text : "", static_cast<int>(length), statement, nullptr);
}

int64_t CSQLDatabase::LastInsertRowid() const
{
    return connection ? sqlite3_last_insert_rowid(connection) : 0;
}

int32_t CSQLDatabase::Changes() const
{
    return connection ? sqlite3_changes(connection) : 0;
}

int64_t CSQLDatabase::TotalChanges() const
{
    return connection ? sqlite3_total_changes64(connection) : 0;
}

int64_t CSQLDatabase::GetMemoryUsed()
{
    return sqlite3_memory_used();
}

const char* CSQLDatabase::ErrorMessage() const
{
    return connection ? sqlite3_errmsg(connection) : "";
}

void CSQLDatabase::KeepError()
{
    const char* message = ErrorMessage();
    // Kept in a buffer of our own because SQLite may overwrite its message at the next call on the
    // connection.
    lastError.SetSz(message);
}

void CSQLDatabase::AddStatement(CSQLStatement* statement)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // A statement is listed once however often it is added, so one RemoveStatement is enough to
    // take it off.
    if (std::find(openStatements.begin(), openStatements.end(), statement) == openStatements.end())
        openStatements.push_back(statement);
}

void CSQLDatabase::RemoveStatement(CSQLStatement* statement)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    auto found = std::find(openStatements.begin(), openStatements.end(), statement);
    if (found != openStatements.end())
        openStatements.erase(found);
}

int32_t CSQLDatabase::OpenStatementCount()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return static_cast<int32_t>(openStatements.size());
}

void CSQLDatabase::Trace(int type, const char* name, const char* text, const char* extra)
{
    CLockedLog* shared = sharedLog();
    if (!shared && !databaseLog)
        return;
    CSZBuf line(name);
    line.AppendChar('(');
    // The id is the low 32 bits of this object's address in hex, enough to tell connections apart
    // in the shared log.
    line.AppendFormat("%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
    if (text) {
        line.AppendChar(':');
        line.AppendSz(text);
        // With three rows changed the line reads "name(<id>:DONE[3])".
        if (strcmp(text, "DONE") == 0) {
            line.AppendChar('[');
            line.AppendInt(Changes());
            line.AppendChar(']');
        }
    }
    line.AppendChar(')');
    if (extra) {
        line.AppendChar(' ');
        line.AppendSz(extra);
    }
    if (shared)
        shared->Write(type, kLogGeneral, line.data);
    if (databaseLog)
        databaseLog->Write(type, kLogGeneral, line.data);
}
