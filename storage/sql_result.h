// Result codes of the SQL layer: SQLite's own codes, of which OK, ROW and
// DONE count as success everywhere, plus the few the layer adds itself.
#pragma once

enum : int {
    kSqlOk = 0,
    kSqlError = 1,        // also: the connection or statement is not open
    kSqlNotOpen = 2,      // a function registration on a closed connection
    kSqlLocked = 6,       // a table in the database is locked
    kSqlRow = 100,        // a row is ready
    kSqlDone = 101,       // the statement ran to its end
};

// True for the three codes that count as success.
inline bool SqlSucceeded(int code)
{
    return code == kSqlOk || code == kSqlRow || code == kSqlDone;
}
