// A statement's table definitions (written by CSQLDatabase::CreateTable):
// CREATE TABLE, CREATE VIRTUAL TABLE, ALTER TABLE ... ADD COLUMN, CREATE
// INDEX and CREATE TRIGGER texts.
#pragma once

#include "foundation/text/sz_buf.h"
#include "storage/sql_name.h"

#include <cstdint>

class CSQLColumn;
class CSQLStatement;
class CSQLTable;

class CSQLStatementDdl {
public:
    explicit CSQLStatementDdl(CSQLStatement& statement) : statement(statement) {}
    CSQLStatementDdl(const CSQLStatementDdl&) = delete;
    CSQLStatementDdl& operator=(const CSQLStatementDdl&) = delete;

    void WriteCreateTable(const CSQLTable& table);
    void FinishCreateTable();
    void WriteCreateVirtualTable(const CSQLTable& table);
    void FinishCreateVirtualTable();
    // "ALTER TABLE t ADD COLUMN c type;".
    void WriteAddColumn(const CSQLTable& table, const CSQLColumn& column);
    // CREATE INDEX IF NOT EXISTS "main"."ind<t><c1>[<c2>]" ON "t" ("c1"[,"c2"] ASC);
    void WriteCreateIndex(const SqlName& table, const CSQLColumn& first, const CSQLColumn* second);
    void EndIndex();
    // CREATE TRIGGER IF NOT EXISTS trg<event><table>[<column>] ... BEGIN
    void WriteTriggerHead(const SqlName& table, int32_t event, int32_t timing, const CSQLColumn* column,
                          const char* condition);
    void EndTrigger();

private:
    friend class CSQLStatement;

    void AppendColumnDefinition(const CSQLColumn& column, bool full);

    CSQLStatement& statement;
    CSZBuf foreignKeys;
};
