// A value the SQL builders write into a statement. Text from anywhere is
// bound as a parameter (a "?" marker in the text); only a parameter marker
// that the code itself names (SqlParam) is written bare.
#pragma once

#include "foundation/text/sz_buf.h"
#include "storage/sql_bindings.h"

#include <cstddef>

// The parameter marker "$_PRM<number>" (number from 1), bound by position
// with BindText, BindInt or BindInt64 once the statement is prepared.
struct SqlParam {
    explicit SqlParam(int position) : number(position) {}
    int number;
};

class SqlValue {
public:
    SqlValue(std::nullptr_t) {}
    SqlValue(const char* value) : text(value) {}
    SqlValue(const CSZBuf& value) : text(value.data ? value.data : "") {}
    SqlValue(SqlParam marker) : param(marker.number) {}

    // No text and no parameter.
    bool IsNull() const { return text == nullptr && param == 0; }
    bool IsParam() const { return param != 0; }
    // The text, "" for null or a parameter.
    const char* Text() const { return text ? text : ""; }
    // Appends "$_PRM<n>" for a parameter, else "?" with the text (""
    // for null) recorded in bindings.
    void AppendMarker(CSZBuf& out, CSQLBindings& bindings) const;

private:
    const char* text = nullptr;
    int param = 0;
};
