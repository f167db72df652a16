/*
 * Appends small SQL fragments to a caller's buffer; list writers put a comma after each item and
 * cut the final one with SqlDropLast.
 */
#include "storage/sql_text.h"

void SqlAppendColumnRef(CSZBuf& out, const SqlName& table, const SqlName& column)
{
    if (column.IsNone()) {
        out.AppendSz("rowid");
        return;
    }
    if (!table.IsNone()) {
        out.AppendSz(table.Text());
        out.AppendChar('.');
    }
    out.AppendSz(column.Text());
}

void SqlAppendCall(CSZBuf& out, const char* opening, const SqlName& table, const SqlName& column, const char* alias)
{
    out.AppendSz(opening);
    SqlAppendColumnRef(out, table, column);
    out.AppendChar(')');
    if (alias) {
        out.AppendSz(" AS ");
        out.AppendSz(alias);
    }
    out.AppendChar(',');
}

void SqlDropLast(CSZBuf& text)
{
    // An empty text stays untouched; otherwise the terminator moves back one byte, turning "a,b,"
    // into "a,b".
    if (text.length > 0 && text.data) {
        --text.length;
        text.data[text.length] = 0;
    }
}
