// The header database: opening, creating and releasing, transactions.
#include "storage/email_header_store.h"

#include "foundation/files/file_ops.h"
#include "platform/single_lock.h"
#include "storage/email_header_result.h"
#include "storage/sql_column.h"
#include "storage/sql_database.h"
#include "storage/sql_result.h"
#include "storage/sql_statement.h"

#include <sys/stat.h>

namespace {

// Transactions end at the first write that finds them older than this.
constexpr time_t kHeaderBatchSeconds = 300;
// What the object itself takes beside SQLite's memory.
constexpr int64_t kHeaderObjectBytes = 2528;

}  // namespace

CEmailHeaderStore::CEmailHeaderStore(const char* filePath) : path(filePath ? filePath : ""), db(new CSQLDatabase)
{
}

// Release has to come first: it commits and finalizes the prepared statements while the connection
// object still exists.
CEmailHeaderStore::~CEmailHeaderStore()
{
    Release(1);
    db.reset();
}

// The object is built on the first call, which C++ makes thread-safe, and destroyed at normal
// process exit, where its destructor commits what is still pending.
CEmailHeaderStore& CEmailHeaderStore::Global()
{
    static CEmailHeaderStore store;
    return store;
}

int CEmailHeaderStore::Open(int lockNow)
{
    CSingleLock guard(GetLock(), lockNow);
    return OpenLocked();
}

// The caller holds the lock. Operations call this at their start, so a database closed by Release
// comes back by itself; when it is already open the call costs nothing.
int CEmailHeaderStore::OpenLocked()
{
    if (open)
        return 1;
    db->SetJournalMode("PERSIST");
    db->SetSharedCache(false);
    struct stat logInfo {};
    // Logging is switched on by the mere presence of the log file, looked up again at each real
    // open.
    db->SetLogName(stat("logs/emailstore.log", &logInfo) == 0 ? "emailstore" : nullptr);
    struct stat fileInfo {};
    const bool exists = stat(path.c_str(), &fileInfo) == 0;
    // A successful open replaces this value, with 0 in CreateNew or the current time in
    // OpenExisting; the file's own time remains only when opening an existing file fails.
    openTime = exists ? fileInfo.st_mtime : 0;
    if (!exists || fileInfo.st_size <= 0)
        return CreateNew();
    return OpenExisting();
}

int CEmailHeaderStore::CreateNew()
{
    // A database created now holds no message yet: every message file is
    // newer than it.
    openTime = 0;
    db->SetOpenFlags(kSqlOpenCreate);
    if (db->Open(path.c_str()) == kSqlOk) {
        db->SetCacheSize(cacheSize);
        schema.CreateTables(*db);
        // CreateTables reports nothing, but SQLite refuses a trigger on a table that does not
        // exist, so this result also reveals that tabRcptAddr or tabEmailHeaders is missing.
        if (SqlSucceeded(CEmailHeaderSchema::CreateTriggers(*db)))
            open = 1;
    }
    if (!open) {
        db->Close();
        // A half-built file left here would be taken for an existing database next time, and
        // OpenExisting creates no triggers.
        DeleteFileSafe(path.c_str(), 0);
    }
    return open;
}

int CEmailHeaderStore::OpenExisting()
{
    if (db->Open(path.c_str()) != kSqlOk)
        return 0;
    db->SetCacheSize(cacheSize);
    schema.CreateTables(*db);
    CSQLStatement check;
    // Creating the address index doubles as the test that the file is usable: the database counts
    // as open only when this succeeds. On failure the file is closed but kept, unlike in
    // CreateNew.
    check.Ddl().WriteCreateIndex(schema.addresses, schema.aAddress, nullptr);
    check.Ddl().EndIndex();
    if (SqlSucceeded(db->Execute(check))) {
        open = 1;
        openTime = clock();
    } else {
        db->Close();
    }
    return open;
}

void CEmailHeaderStore::Release(int lockNow)
{
    CSingleLock guard(GetLock(), lockNow);
    // A database that is not open has nothing to commit; it is not opened
    // only to be closed again.
    if (!open)
        return;
    // The order matters: the commit needs the connection, and SQLite does not fully close a
    // connection while statements prepared on it remain.
    CommitBatch();
    DropPrepared();
    db->Close();
    open = 0;
}

int CEmailHeaderStore::IsOpen()
{
    CSingleLock guard(GetLock(), 1);
    return open;
}

time_t CEmailHeaderStore::GetOpenTime()
{
    CSingleLock guard(GetLock(), 1);
    return openTime;
}

int64_t CEmailHeaderStore::GetMemoryUsage()
{
    // The cast through uint32_t keeps the widened value from turning negative.
    return static_cast<int64_t>(static_cast<uint32_t>(CSQLDatabase::GetMemoryUsed())) + kHeaderObjectBytes;
}

void CEmailHeaderStore::SetCacheSize(int32_t pages)
{
    CSingleLock guard(GetLock(), 1);
    cacheSize = pages;
}

int32_t CEmailHeaderStore::GetCacheSize()
{
    CSingleLock guard(GetLock(), 1);
    return cacheSize;
}

void CEmailHeaderStore::SetClock(ClockSource reader)
{
    CSingleLock guard(GetLock(), 1);
    clock = reader ? reader : SystemSeconds;
}

int CEmailHeaderStore::Vacuum()
{
    CSingleLock guard(GetLock(), 1);
    if (!OpenLocked())
        return kSqlError;
    // SQLite refuses VACUUM inside a transaction.
    CommitBatch();
    return db->Vacuum();
}

// Takes no lock itself, so the caller must hold it and have the database open. A transaction begun
// at second 1000 is still joined at 1300; at 1301 it is committed and a new one begins.
void CEmailHeaderStore::BeginBatch()
{
    if (batchCounter >= 0) {
        if (clock() - batchStart <= kHeaderBatchSeconds)
            return;
        CommitBatch();
    }
    db->Begin(kSqlBeginExclusive);
    batchCounter = 0;
    batchStart = clock();
}

void CEmailHeaderStore::CommitBatch()
{
    if (batchCounter < 0)
        return;
    batchCounter = -1;
    db->Commit();
}

int32_t CEmailHeaderStore::GetBatchCounter()
{
    CSingleLock guard(GetLock(), 1);
    return batchCounter;
}

int32_t CEmailHeaderStore::GetDeletedTotal()
{
    CSingleLock guard(GetLock(), 1);
    return deletedTotal;
}

// The text is used only when the slot has to be prepared, so a slot must be given the same text on
// every call.
CSQLStatement* CEmailHeaderStore::Prepared(std::unique_ptr<CSQLStatement>& slot, const char* text)
{
    // A statement whose step failed was finalized: it is prepared anew.
    if (slot && slot->IsPrepared()) {
        slot->BindReset();
        return slot.get();
    }
    slot = std::make_unique<CSQLStatement>(text);
    if (slot->Prepare(db.get(), 0) != kSqlOk) {
        slot.reset();
        return nullptr;
    }
    return slot.get();
}

void CEmailHeaderStore::DropPrepared()
{
    findAddress.reset();
    countAddress.reset();
    addAddress.reset();
    addHeader.reset();
    addRecipient.reset();
}

// Success means the statement ran, not that it changed a row.
int CEmailHeaderStore::ExecuteWrite(CSQLStatement& statement)
{
    return SqlSucceeded(db->Execute(statement)) ? kHeaderOk : kHeaderFailed;
}
