// The values a built statement binds to its "?" markers, in the order the
// markers stand in the text: every value from outside reaches SQLite this
// way and never as part of the statement text.
#pragma once

#include <string>
#include <vector>

class CSZBuf;
struct sqlite3_stmt;

class CSQLBindings {
public:
    // Records a text value; null records SQL NULL.
    void AddText(const char* text);
    // Appends other's values after these.
    void Append(const CSQLBindings& other);
    void Clear() { values.clear(); }
    bool Empty() const { return values.empty(); }
    size_t Count() const { return values.size(); }
    // The value's text, null for SQL NULL or out of range.
    const char* Text(size_t index) const;
    // Binds the values to the statement's nameless parameters in their
    // order; named ones ("$_PRM1", "$BLOB0") are left to their owners.
    // SQLITE_RANGE when the counts differ, else SQLite's first failure or 0.
    int BindTo(sqlite3_stmt* handle) const;
    // Appends "[" each value as a quoted literal (apostrophes doubled,
    // control bytes and backslashes as \xHH) or NULL, comma-separated "]",
    // for a log line.
    void AppendForLog(CSZBuf& out) const;

private:
    struct Value {
        bool isNull;
        std::string text;
    };
    std::vector<Value> values;
};
