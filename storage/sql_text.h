// Small text writers shared by the SQL builders: column references, calls
// and the trailing-character cut.
#pragma once

#include "storage/sql_name.h"

class CSZBuf;

// Appends table "." column, the column alone without a table, or "rowid"
// without a column.
void SqlAppendColumnRef(CSZBuf& out, const SqlName& table, const SqlName& column);
// Removes the last byte of a non-empty text.
void SqlDropLast(CSZBuf& text);
// Appends opening (a function name with its "(", and "DISTINCT " when
// wanted), the column reference, ")", " AS " alias when given, and ",".
void SqlAppendCall(CSZBuf& out, const char* opening, const SqlName& table, const SqlName& column, const char* alias);
