// One SQLite connection: the open sequence (busy time-out, journal mode,
// foreign keys, recursive triggers), plain and built statements, the list of
// statements prepared on it, trace logs switched on by the presence of their
// files, table creation from definitions, transactions and batched writes,
// the system's SQL functions and blob access.
//
// Clients serialise all use of a connection under their own locks; the
// connection's own lock guards only its list of open statements.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/time/clock_source.h"
#include "foundation/text/sz_buf.h"
#include "storage/sql_name.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
class CLockedLog;
class CSQLBlob;
class CSQLStatement;
class CSQLTable;

// Open flags (SQLite's).
enum : int32_t {
    kSqlOpenReadOnly = 1,
    kSqlOpenReadWrite = 2,
    kSqlOpenCreate = 6,  // read/write and create
};

// Transaction kinds of Begin.
enum : int {
    kSqlBeginPlain = 0,
    kSqlBeginDeferred = 1,
    kSqlBeginImmediate = 2,
    kSqlBeginExclusive = 3,
};

// Trace line types (the log's Error, Message and Service).
enum : int {
    kSqlTraceError = 1,
    kSqlTraceMessage = 3,
    kSqlTraceService = 5,
};

class CSQLDatabase {
public:
    // Defaults: open flags 2, busy time-out 60000 ms, journal mode
    // "PERSIST", no shared cache, no per-database log. The first connection
    // object of the process opens the shared trace log "db" when
    // logs/db.log exists; it stays until the last connection object goes.
    CSQLDatabase();
    CSQLDatabase(const CSQLDatabase&) = delete;
    CSQLDatabase& operator=(const CSQLDatabase&) = delete;
    // Commits an open batch, finalizes the statements still prepared on the
    // connection (they forget it) and closes it.
    virtual ~CSQLDatabase();

    // --- Settings (kept across close and reopen) ---
    void SetOpenFlags(int32_t flags) { openFlags = flags; }
    void SetBusyTimeout(int32_t milliseconds) { busyTimeout = milliseconds; }
    // The journal-mode PRAGMA's value; exactly "WAL" also opens with the WAL flag.
    void SetJournalMode(const char* mode) { journalMode.SetSz(mode); }
    // Shared cache, switched on process-wide by the open.
    void SetSharedCache(bool on) { sharedCache = on; }
    // The per-database trace log logs/<name>.log, made by the next Open; null: none.
    void SetLogName(const char* name) { logName.SetSz(name); }
    // Where batches read the time (GetTimeCached unless changed); for tests.
    void SetClock(ClockSource reader) { clock = reader; }

    // --- Connection ---
    // Opens path: 0 on success (also when already open), else SQLite's code
    // with the object left closed. Read/write opens (flags 2 or 6) then
    // issue "PRAGMA foreign_keys = ON;", the journal mode and
    // "PRAGMA recursive_triggers = ON;".
    int Open(const char* path);
    // 0 when closed (or already closed); else SQLite's code, the connection
    // staying open (statements still prepared on it keep it busy).
    int Close();
    bool IsOpen() const { return connection != nullptr; }
    sqlite3* Handle() const { return connection; }
    // The flags the last Open passed to SQLite (open flags plus WAL and
    // shared-cache bits).
    int32_t GetEffectiveOpenFlags() const { return effectiveFlags; }

    // "PRAGMA name[ = value];" through ExecuteSQL.
    int Pragma(const char* name, const char* value);
    // "PRAGMA vacuum;"
    int Vacuum();
    // "PRAGMA cache_size = <pages>;"
    int SetCacheSize(int32_t pages);

    // Runs the statement on this connection (not quiet); 1 when closed.
    // changes receives the connection's change count when given.
    int Execute(CSQLStatement& statement, int32_t* changes = nullptr);
    // Prepares, steps once and finalizes a plain text; a failure is kept as
    // the last error and traced "Execute(<id>:<text>) <message>".
    int ExecuteSQL(const char* text, int32_t* changes = nullptr);
    int ExecuteSQL(uint32_t length, const char* text, int32_t* changes);
    // Whether an answer of Execute or ExecuteSQL says the statement ran:
    // done, or a row.
    static bool Ran(int code);
    // Prepares text into *statement; the unparsed tail is dropped.
    int PrepareText(uint32_t length, const char* text, sqlite3_stmt** statement);
    int64_t LastInsertRowid() const;
    // Changes made by the last statement; 0 when closed.
    int32_t Changes() const;
    // Rows changed by this connection's statements since it opened (grows
    // with every write through it); 0 when closed.
    int64_t TotalChanges() const;
    // SQLite's process-wide memory in use.
    static int64_t GetMemoryUsed();
    // The text of the last SQLite error on this connection.
    const char* GetLastError() const { return lastError.data ? lastError.data : ""; }
    // The connection's current error message ("" when closed).
    const char* ErrorMessage() const;

    // Called by statements as they are prepared and finalized.
    void AddStatement(CSQLStatement* statement);
    void RemoveStatement(CSQLStatement* statement);
    int32_t OpenStatementCount();

    // Writes "name(<id>[:text[ [changes]]])[ extra]" to the shared and the
    // per-database trace log, to each that exists (text "DONE" adds the
    // change count in square brackets). Nothing when neither exists.
    void Trace(int type, const char* name, const char* text, const char* extra);
    bool Tracing() const { return sharedLog() || databaseLog; }

    // --- Tables ---
    // Creates the table (or FTS3 virtual table) when missing, adds columns
    // missing from an older file, its indexes and triggers. The code of the
    // last statement executed.
    int CreateTable(const CSQLTable& table);

    // --- Transactions and batched writes ---
    // "BEGIN DEFERRED/IMMEDIATE/EXCLUSIVE TRANSACTION" for 1/2/3, else
    // "BEGIN TRANSACTION". The batch is not touched.
    int Begin(int type);
    // Ends any batch, traces the commit and executes "COMMIT".
    int Commit();
    // Ends any batch and executes "ROLLBACK".
    int Rollback();
    // "PRAGMA wal_checkpoint;"; 1 when closed.
    int WalCheckpoint();
    // Called before each write of a batched sequence: the first call begins
    // an EXCLUSIVE transaction, later ones join it until it covers 1000
    // further calls or is older than 300 seconds; the call that finds it so
    // commits it and begins the next. A failed commit is returned.
    int BatchBegin();
    // Commits an open batch (then checkpoints a WAL connection); 0 when
    // none is open.
    int BatchCommit();
    // Makes the next BatchBegin commit the open batch.
    void ForceBatchCommit();
    // -1 while no batch is open, else the calls it took after the first.
    int32_t GetBatchCounter() const { return batchCounter; }

    // --- SQL functions (any text encoding) ---
    // IWILD(pattern, text): 1 when the text matches the wildcard pattern
    // ignoring case, 0 when not, NULL for an empty or NULL pattern.
    int RegisterIWild();
    // MD5(text): 32 lower-case hex digits of the text's digest (of the
    // empty text for ''), NULL for NULL.
    int RegisterMD5();
    // EMAILADDR, EMAILDISP, EMAILDOM: the text after the first "<", '"' or
    // "@" (the whole text without one); NULL for NULL. 2 when closed.
    int RegisterEmailFunctions();
    // EMAILSUBJ: the subject without its leading reply and forward
    // prefixes; NULL for NULL. 2 when closed.
    int RegisterEmailSubject();

    // --- Rows by value, blobs ---
    // The row id of the row whose column equals value (an empty or null
    // value stands as "_NA_"), adding counterDelta to its counter column
    // when one is named; without such a row one is inserted (with the
    // counter set to the delta) and its id returned.
    int LookupOrInsert(const SqlName& table, const SqlName& column, const char* value, int64_t* rowId,
                       const SqlName& counterColumn, int32_t counterDelta);
    // Opens the blob of table.column in row rowId for incremental reading
    // (and writing unless readOnly) into blob, closing what it held. 1 for a
    // missing name, row id 0 or a closed connection.
    int BlobGet(const char* table, const char* column, int64_t rowId, bool readOnly, CSQLBlob& blob);
    // Reads the whole blob into buffer (NUL after it); size receives its
    // length. 0 after a successful open, else the open's code.
    int BlobRead(const char* table, const char* column, int64_t rowId, CSZBuf& buffer, int32_t* size);

private:
    static CLockedLog* sharedLog();
    void KeepError();
    int ExecuteOn(const char* text);

    std::recursive_mutex lock;  // guards openStatements
    std::vector<CSQLStatement*> openStatements;
    int32_t openFlags = kSqlOpenReadWrite;
    int32_t busyTimeout = 60000;
    CSZBuf journalMode{"PERSIST"};
    bool sharedCache = false;
    CSZBuf logName;
    sqlite3* connection = nullptr;
    std::unique_ptr<CLockedLog> databaseLog;
    CSZBuf lastError;
    int32_t effectiveFlags = 0;
    int32_t batchCounter = -1;
    time_t batchStart = 0;
    int32_t batchMaxOperations = 1000;
    int32_t batchMaxSeconds = 300;
    ClockSource clock;
};
