// How the SQL builders take a table or column name: a schema object, any
// text buffer or a plain text; a null name stands for "none".
#pragma once

#include "foundation/text/sz_buf.h"

class CSQLTable;

class SqlName {
public:
    SqlName(std::nullptr_t) {}
    SqlName(const char* name) : text(name) {}
    SqlName(const CSZBuf& name) : text(name.data ? name.data : "") {}
    // A table: an alias object also carries the name of the table it stands for.
    SqlName(const CSQLTable& table);

    bool IsNone() const { return text == nullptr; }
    // The name, "" for none.
    const char* Text() const { return text ? text : ""; }
    // The table an alias object stands for, or null.
    const char* AliasBase() const { return aliasBase; }

private:
    const char* text = nullptr;
    const char* aliasBase = nullptr;
};
