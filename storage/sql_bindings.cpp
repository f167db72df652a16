/*
 * Keeps values apart from the SQL text: they go in as copies, each with its own null flag, BindTo
 * hands them to a prepared statement by walking its nameless parameters, and AppendForLog prints
 * the same list in the same order.
 */
#include "storage/sql_bindings.h"

#include "foundation/text/sz_buf.h"

#include <sqlite3.h>

void CSQLBindings::AddText(const char* text)
{
    // The flag keeps NULL apart from an empty text, which is bound as ''.
    values.push_back(Value{text == nullptr, text ? text : ""});
}

void CSQLBindings::Append(const CSQLBindings& other)
{
    values.insert(values.end(), other.values.begin(), other.values.end());
}

const char* CSQLBindings::Text(size_t index) const
{
    if (index >= values.size() || values[index].isNull)
        return nullptr;
    return values[index].text.c_str();
}

int CSQLBindings::BindTo(sqlite3_stmt* handle) const
{
    const int count = sqlite3_bind_parameter_count(handle);
    size_t next = 0;
    for (int position = 1; position <= count; ++position) {
        // A named parameter takes a position but no value: in "?, $BLOB0, ?" the two values go to
        // positions 1 and 3.
        if (sqlite3_bind_parameter_name(handle, position) != nullptr)
            continue;
        if (next >= values.size())
            return SQLITE_RANGE;
        const Value& value = values[next++];
        // SQLITE_TRANSIENT makes SQLite copy the text, so these values may change before the
        // statement runs.
        const int bound = value.isNull ? sqlite3_bind_null(handle, position)
                                       : sqlite3_bind_text(handle, position, value.text.data(),
                                                           static_cast<int>(value.text.size()), SQLITE_TRANSIENT);
        if (bound != SQLITE_OK)
            return bound;
    }
    return next == values.size() ? SQLITE_OK : SQLITE_RANGE;
}

void CSQLBindings::AppendForLog(CSZBuf& out) const
{
    out.AppendChar('[');
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            out.AppendChar(',');
        if (values[i].isNull) {
            out.AppendSz("NULL");
            continue;
        }
        out.AppendChar('\'');
        for (const char c : values[i].text) {
            // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control bytes.
            const auto byte = static_cast<unsigned char>(c);
            if (c == '\'')
                out.AppendSz("''");
            else if (byte < 0x20 || byte == 0x7f || c == '\\')
                out.AppendFormat("\\x%02x", byte);
            else
                out.AppendChar(c);
        }
        out.AppendChar('\'');
    }
    out.AppendChar(']');
}
