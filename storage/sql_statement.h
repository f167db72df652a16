// One SQL statement from its text (the CSZBuf) to its last row: the
// builders that write the text (query, change and table definitions; each
// an object of its own), preparing, binding and stepping it on a CSQLDatabase
// with trace lines, and reading the current row (there is no
// separate row object: whoever holds the statement reads its rows).
//
// A statement belongs to one client thread under the client's own lock;
// only its registration in the connection's list of open statements is
// locked by the connection.
#pragma once

#include "foundation/text/sz_buf.h"
#include "storage/sql_bindings.h"
#include "storage/sql_blob.h"
#include "storage/sql_name.h"
#include "storage/sql_statement_change.h"
#include "storage/sql_statement_ddl.h"
#include "storage/sql_statement_query.h"
#include "storage/sql_value.h"
#include "storage/sql_where.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sqlite3_stmt;
class CSQLColumn;
class CSQLDatabase;
class CSZList;
class CXSZList;

class CSQLStatement : public CSZBuf {
public:
    CSQLStatement() = default;
    // A statement with fixed text.
    explicit CSQLStatement(const char* text) : CSZBuf(text) {}
    CSQLStatement(const CSQLStatement&) = delete;
    CSQLStatement& operator=(const CSQLStatement&) = delete;
    // Finalizes the statement.
    virtual ~CSQLStatement();

    // --- Running ---

    // Takes db when none is held yet; prepares the text when not prepared
    // (its code is returned when that fails), traces "Execute" with the text
    // (and the bound values, when any, escaped for the log after it) and
    // steps once: 100 a row is ready ("ROWS"), 101 done ("NOROWS" for a
    // SELECT, else "DONE[<changes>]"), 6 a locked table (finalized and
    // traced even when quiet), any other code finalizes the statement and,
    // unless quiet, is traced as an error. Without a database: 1, and unless
    // quiet the error text "No DB". A prepared statement is not prepared
    // again: executing it again steps it once more.
    virtual int Execute(CSQLDatabase* db, int quiet);
    // Resets and steps again; the step's code (0 without a database).
    virtual int Requery();
    // Prepares the text on db and binds the blob list to "$BLOB0",
    // "$BLOB1" ... (a missing name records "Blob bind parameter does not
    // exist" without failing the prepare); the list is emptied either way.
    // Then binds the builder's recorded values to the "?" markers (kept for
    // BindReset); counts that differ fail the prepare with SQLITE_RANGE.
    // A failed prepare finalizes the statement. 1 without a database.
    int Prepare(CSQLDatabase* db, int quiet);
    // Unregisters from the database and finalizes; the text stays.
    virtual void Finalize();
    // Finalizes and forgets the database; called by a connection that goes
    // away while the statement is still prepared on it.
    void Disconnect();
    bool IsPrepared() const { return handle != nullptr; }
    CSQLDatabase* GetDatabase() const { return database; }

    // Binding by position (from 1), for the "$_PRM<n>" markers: in a built
    // text with "?" markers, position n binds the marker "$_PRM<n>" wherever
    // it stands. A null text
    // binds NULL. 1 when not prepared, 0 on success, else SQLite's code,
    // which is also kept with the connection's message as the error text.
    int BindText(int position, const char* text);
    int BindInt(int position, int32_t value);
    int BindInt64(int position, int64_t value);
    // Traces "BindReset", clears the bindings and resets; row counter 0. The
    // builder's recorded values are bound again. 1 without a database.
    int BindReset();

    // --- The current row ---

    // 0 when not prepared.
    virtual int GetColumnCount();
    // Null when out of range.
    virtual const char* GetColumnName(int index);
    // First column of that name (exact compare), kStorageNotFound when none.
    virtual int GetColumnIndex(const char* name);
    // Traces "RowReset", resets, row counter 0; the reset's code.
    virtual int RowReset();
    // Steps to the next row: 100 with a row, 101 at the end. The row counter
    // moves by +1, or by -1 when not forward (SQLite itself only goes
    // forward). A statement that already reached its end stays there: it is
    // not run again until it is reset.
    virtual int Next(bool forward = true);
    // The column's text; null for SQL NULL, an unknown column or no current row.
    virtual const char* GetText(int index);
    virtual const char* GetText(const char* name);
    // By the definition's index, or by its name when its index is -1.
    virtual const char* GetText(const CSQLColumn& column);
    virtual const char* GetTextByName(const CSQLColumn& column);
    // The leading decimal number of the column's text (blanks skipped,
    // optional sign); 0 for NULL or no digits.
    virtual int32_t GetInt(int index);
    virtual int32_t GetInt(const char* name);
    virtual int32_t GetInt(const CSQLColumn& column);
    virtual int64_t GetInt64(int index);
    virtual int64_t GetInt64(const char* name);
    virtual int64_t GetInt64(const CSQLColumn& column);
    // Appends every column's text and "," to out.
    virtual void AppendRowText(CSZBuf& out);
    // Every column's text into list (a new list owned by the caller when
    // null); returns the list.
    virtual CXSZList* GetRowList(CXSZList* list);
    int64_t GetInt64ByName(const char* name) { return GetInt64(name); }
    // Column 0 of the current row read as a number; 0 without a row.
    int64_t GetFirstInt64();
    // Changes of the last statement on the connection; 0 without one.
    int32_t GetChanges();
    // For the current row and every further one: the named column's text
    // (every column's when name is null) into list, skipping texts already
    // there when unique. Returns the list's count.
    int32_t ReadTexts(const char* name, CSZList& list, bool unique);
    int32_t ReadTexts(const CSQLColumn& column, CSZList& list, bool unique);
    // For the current row and every further one, the two columns' numbers
    // appended to the two lists. Returns the first list's count.
    int32_t ReadIdPairs(const CSQLColumn& first, std::vector<int64_t>& firstIds, const CSQLColumn& second,
                        std::vector<int64_t>& secondIds);

    int32_t GetRowCounter() const { return rowCounter; }
    bool IsDone() const { return done != 0; }
    int GetLastResult() const { return lastResult; }
    const char* GetErrorText() const { return errorText.data ? errorText.data : ""; }

    // --- Building ---
    // Every operation that starts a statement resets it first: finalizes it
    // and empties the text and every builder part (not the blob list).

    void Reset();
    // The SELECT and COUNT builder, the INSERT, UPDATE and DELETE builder
    // and the table definitions (written by CSQLDatabase::CreateTable); each
    // writes this statement's text.
    CSQLStatementQuery& Query() { return query; }
    CSQLStatementChange& Change() { return change; }
    CSQLStatementDdl& Ddl() { return ddl; }

    // The condition the builders write WHERE from.
    CSQLWhere& Where() { return where; }
    // The values of the "?" markers written into the text so far, in order;
    // whoever appends marked text of its own records its values here.
    CSQLBindings& Bindings() { return values; }

private:
    friend class CSQLStatementQuery;
    friend class CSQLStatementChange;
    friend class CSQLStatementDdl;

    void AddFrom(const SqlName& table);
    void AddFromText(const std::string& entry);
    void AppendFromList();
    void AppendBlobMarker(CSZBuf& target, int32_t size, CStr** data);
    void KeepError(int code);
    // Keeps a failed bind's code and message; returns the code.
    int BindResult(int result);
    // Whether a row is current, so that column reads are defined.
    bool HasRow() const;
    int ColumnFor(const CSQLColumn& column);
    // The index of the "$_PRM<position>" marker in a text with recorded
    // values, else position itself.
    int MarkerPosition(int position);

    int32_t rowCounter = 0;
    sqlite3_stmt* handle = nullptr;
    CSQLDatabase* database = nullptr;  // not owned
    uint8_t done = 0;
    uint8_t onRow = 0;
    int lastResult = 0;
    CSZBuf errorText;

    std::vector<std::string> tables;  // FROM, first use first, each once
    CSZBuf columnList;
    CSQLWhere where;
    CSZBuf tail;
    std::vector<std::unique_ptr<CSQLBlob>> blobs;
    CSQLBindings values;        // of the text, bound at Prepare
    CSQLBindings tailValues;    // of tail
    CSQLStatementQuery query{*this};
    CSQLStatementChange change{*this};
    CSQLStatementDdl ddl{*this};
};
