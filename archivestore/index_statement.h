// A prepared statement of the archive index, finalized with its owner,
// with the value binding and reading its users share.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <utility>

inline void BindStatementText(sqlite3_stmt* statement, int position, const std::string& text)
{
    sqlite3_bind_text(statement, position, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

inline void BindStatementBlob(sqlite3_stmt* statement, int position, const std::string& bytes)
{
    sqlite3_bind_blob(statement, position, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

class IndexStatement {
public:
    // Prepares text on db; Handle() is null when it does not prepare.
    IndexStatement(sqlite3* db, const char* text)
    {
        if (db)
            sqlite3_prepare_v2(db, text, -1, &statement, nullptr);
    }
    IndexStatement(sqlite3* db, const std::string& text) : IndexStatement(db, text.c_str()) {}
    IndexStatement(IndexStatement&& other) noexcept : statement(std::exchange(other.statement, nullptr)) {}
    IndexStatement(const IndexStatement&) = delete;
    IndexStatement& operator=(const IndexStatement&) = delete;
    IndexStatement& operator=(IndexStatement&&) = delete;
    ~IndexStatement() { sqlite3_finalize(statement); }

    sqlite3_stmt* Handle() const { return statement; }
    // SQLite's code of the next step; SQLITE_MISUSE when not prepared.
    int Step() { return statement ? sqlite3_step(statement) : SQLITE_MISUSE; }
    // Ends the statement's run (and with it the read it holds) and forgets
    // its values, for the next run.
    void Reset()
    {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
    void Bind(int position, int64_t value) { sqlite3_bind_int64(statement, position, value); }
    void Bind(int position, const std::string& text) { BindStatementText(statement, position, text); }
    std::string Text(int column) const
    {
        const unsigned char* text = sqlite3_column_text(statement, column);
        return text ? std::string(reinterpret_cast<const char*>(text),
                                  static_cast<size_t>(sqlite3_column_bytes(statement, column)))
                    : std::string();
    }
    std::string Blob(int column) const
    {
        const void* bytes = sqlite3_column_blob(statement, column);
        return bytes ? std::string(static_cast<const char*>(bytes),
                                   static_cast<size_t>(sqlite3_column_bytes(statement, column)))
                     : std::string();
    }
    int64_t Number(int column) const { return sqlite3_column_int64(statement, column); }

private:
    sqlite3_stmt* statement = nullptr;
};
