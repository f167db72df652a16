/*
 * Ties a transaction to a scope through the active flag, which a successful Begin sets and Commit
 * and Rollback clear, so the destructor acts only on an open one. After a failed Commit or Restart
 * the database pointer is gone and further calls return kSqlError; after Rollback, Restart still
 * works.
 */
#include "storage/sql_transaction.h"

#include "storage/sql_database.h"
#include "storage/sql_result.h"

CSQLTransaction::CSQLTransaction(CSQLDatabase* db, int kind) : type(kind), database(db)
{
    active = database && SqlSucceeded(database->Begin(type));
}

CSQLTransaction::~CSQLTransaction()
{
    if (active)
        Rollback();
}

int CSQLTransaction::Commit()
{
    if (!database || !active)
        return kSqlError;
    const int result = database->Commit();
    active = false;
    if (!SqlSucceeded(result)) {
        database->Rollback();
        database = nullptr;
    }
    return result;
}

int CSQLTransaction::Restart()
{
    if (!database)
        return kSqlError;
    const int result = database->Begin(type);
    active = SqlSucceeded(result);
    if (!active)
        database = nullptr;
    return result;
}

int CSQLTransaction::Rollback()
{
    if (!database || !active)
        return kSqlError;
    int result = database->Rollback();
    if (!SqlSucceeded(result))
        result = database->Rollback();
    active = false;
    return result;
}
