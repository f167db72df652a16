/*
 * Writes a value as a numbered marker, or as "?" with its text recorded for binding.
 */
#include "storage/sql_value.h"

void SqlValue::AppendMarker(CSZBuf& out, CSQLBindings& bindings) const
{
    if (param != 0) {
        out.AppendSz("$_PRM");
        out.AppendInt(param);
        return;
    }
    out.AppendChar('?');
    bindings.AddText(Text());
}
