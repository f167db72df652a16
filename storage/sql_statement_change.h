// A statement's change building: the INSERT, UPDATE and DELETE texts, their
// columns and values.
#pragma once

#include "foundation/text/sz_buf.h"
#include "storage/sql_bindings.h"
#include "storage/sql_name.h"
#include "storage/sql_value.h"

#include <cstdint>

class CSQLStatement;
class CStr;

class CSQLStatementChange {
public:
    explicit CSQLStatementChange(CSQLStatement& statement) : statement(statement) {}
    CSQLStatementChange(const CSQLStatementChange&) = delete;
    CSQLStatementChange& operator=(const CSQLStatementChange&) = delete;

    // Every operation that starts a statement resets it first
    // (CSQLStatement::Reset). Every value from outside is written as a "?"
    // marker and recorded, in text order, to be bound when the statement is
    // prepared.

    void InsertInto(const SqlName& table);
    // Nothing for 0 (the column then takes its default).
    void SetInt64(const SqlName& column, int64_t value);
    void SetInt(const SqlName& column, int32_t value);
    void SetText(const SqlName& column, const SqlValue& value);
    // The column gets "$BLOB<n>"; the blob takes over *data (nulled).
    void SetBlob(const SqlName& column, CStr** data);
    // A zero-filled blob of size bytes.
    void SetBlob(const SqlName& column, int32_t size);
    // "INSERT INTO table (columns) VALUES(values);\n", only when both lists
    // are non-empty.
    void FinishInsert();

    // "UPDATE table SET ".
    void Update(const SqlName& table);
    void UpdateSetInt(const SqlName& column, int32_t value);
    void UpdateSetInt64(const SqlName& column, int64_t value);
    void UpdateSetText(const SqlName& column, const SqlValue& value);
    void UpdateSetBlob(const SqlName& column, CStr** data);
    void UpdateSetBlob(const SqlName& column, int32_t size);
    // column=flags with mask -1, else column=(column&~mask)|(flags&mask).
    void UpdateSetFlags(const SqlName& column, int64_t flags, int64_t mask);
    // column=column&~mask.
    void ClearFlags(const SqlName& column, int64_t mask);
    // column=column+n.
    void UpdateIncrement(const SqlName& column, int32_t n);
    // Drops the last ",", then " WHERE " condition and a line feed.
    void AppendWhere();

    // "DELETE ".
    void Delete(const SqlName& table);
    // Drops the last byte, then FROM, " WHERE " condition (always), the tail.
    void FinishDelete();

private:
    friend class CSQLStatement;

    CSQLStatement& statement;
    CSZBuf valueList;
    CSQLBindings insertValues;  // of valueList
};
