#include "storage/sql_value.h"

#include "storage/sql_text.h"

void SqlValue::AppendLiteral(CSZBuf& out) const
{
    if (param != 0) {
        out.AppendSz("$_PRM");
        out.AppendInt(param);
        return;
    }
    out.AppendChar('\'');
    SqlAppendEscaped(out, text);
    out.AppendChar('\'');
}
