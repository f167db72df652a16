// The connection: transactions and batched writes.
#include "storage/sql_database.h"

#include "storage/sql_result.h"

#include <sqlite3.h>

int CSQLDatabase::Begin(int type)
{
    // A type outside the three cases gets a plain BEGIN, which SQLite treats as deferred.
    switch (type) {
    case kSqlBeginDeferred:
        return ExecuteSQL("BEGIN DEFERRED TRANSACTION");
    case kSqlBeginImmediate:
        return ExecuteSQL("BEGIN IMMEDIATE TRANSACTION");
    case kSqlBeginExclusive:
        return ExecuteSQL("BEGIN EXCLUSIVE TRANSACTION");
    default:
        return ExecuteSQL("BEGIN TRANSACTION");
    }
}

int CSQLDatabase::Commit()
{
    // -1 means no batch is open. BatchBegin depends on this reset: after its BatchCommit the loop
    // comes round again and has to find the counter negative to begin a new transaction.
    batchCounter = -1;
    Trace(kSqlTraceMessage, "Execute", "******************** COMMIT *********************", nullptr);
    return ExecuteSQL("COMMIT");
}

int CSQLDatabase::Rollback()
{
    batchCounter = -1;
    return ExecuteSQL("ROLLBACK");
}

int CSQLDatabase::WalCheckpoint()
{
    if (!connection)
        return kSqlError;
    return Pragma("wal_checkpoint", nullptr);
}

// Meant to be called before each write. It opens an exclusive transaction when no batch is open
// and otherwise counts the call into the open one; once a limit is passed it commits and loops to
// begin the next batch.
int CSQLDatabase::BatchBegin()
{
    for (;;) {
        const time_t now = clock();
        if (batchCounter < 0) {
            // A begin that failed leaves no batch open, so the next call
            // tries again instead of joining a transaction that is not there.
            const int result = Begin(kSqlBeginExclusive);
            if (SqlSucceeded(result)) {
                batchCounter = 0;
                batchStart = now;
            }
            return result;
        }
        ++batchCounter;
        // The opening call leaves the counter at 0, so with batchMaxOperations 100 the next 100
        // calls join and the one after them commits, unless the time limit ends the batch sooner.
        if (now - batchStart <= batchMaxSeconds && batchCounter <= batchMaxOperations)
            return kSqlOk;
        const int result = BatchCommit();
        if (!SqlSucceeded(result))
            return result;
    }
}

int CSQLDatabase::BatchCommit()
{
    if (batchCounter < 0)
        return kSqlOk;
    int result = Commit();
    // The checkpoint runs only after a successful commit in WAL mode, and its code then replaces
    // the commit's.
    if (SqlSucceeded(result) && (effectiveFlags & SQLITE_OPEN_WAL))
        result = WalCheckpoint();
    return result;
}

void CSQLDatabase::ForceBatchCommit()
{
    // Nothing is committed here: the counter is pushed past the limit so that the next BatchBegin
    // commits and starts afresh. A closed batch stays at -1.
    if (batchCounter >= 0)
        batchCounter = batchMaxOperations + 1;
}
