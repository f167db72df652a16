/*
 * Builds a condition as text and gathers the bound values beside it, in the order of their "?"
 * markers. The methods that add conditions share the pending flag, which decides whether a
 * connector comes first: OpenGroup clears it, and the next condition or CloseGroup sets it again.
 * AddOrder and AddLimit write no connector and belong after the conditions, in that order, as SQL
 * requires.
 */
#include "storage/sql_where.h"

#include "foundation/containers/sz_list_base.h"
#include "storage/sql_select.h"
#include "storage/sql_text.h"

#include <cstring>
#include <string>

void CSQLWhere::Reset()
{
    Clear();
    values.Clear();
    pending = 1;
    limitWritten = 0;
    orderWritten = 0;
    depth = 0;
}

void CSQLWhere::AppendConnector(bool andJoin)
{
    // The length test lets the first condition of an empty text go without a connector, whatever
    // andJoin says.
    if (pending && length > 0)
        AppendSz(andJoin ? " AND " : " OR ");
}

void CSQLWhere::AppendPrefix(const SqlName& table, const SqlName& column, bool andJoin, bool negate)
{
    AppendConnector(andJoin);
    // NOT binds more loosely than a comparison in SQLite, so "NOT a=1" negates the whole
    // comparison without parentheses.
    if (negate)
        AppendSz("NOT ");
    SqlAppendColumnRef(*this, table, column);
    pending = 1;
}

// Opens a parenthesis that CloseGroup must match. Adding a=1, a group with b=2 and an OR-joined
// c=3, then closing, gives "a=1 AND (b=2 OR c=3)".
void CSQLWhere::OpenGroup(bool andJoin, bool negate)
{
    AppendConnector(andJoin);
    if (negate)
        AppendSz("NOT ");
    AppendChar('(');
    pending = 0;
    ++depth;
}

void CSQLWhere::CloseGroup()
{
    AppendChar(')');
    --depth;
    pending = 1;
}

void CSQLWhere::AddEqualsText(const SqlName& table, const SqlName& column, const SqlValue& value, bool andJoin,
                              bool noCase)
{
    AddCompareText(table, column, "=", value, andJoin, noCase);
}

void CSQLWhere::AddEqualsOptional(const SqlName& column, const SqlValue& value, bool andJoin, bool noCase)
{
    // "=" with NULL is never true in SQL, so a null value needs its own test; an empty text is
    // still compared as a value.
    if (value.IsNull()) {
        AppendPrefix(nullptr, column, andJoin, false);
        AppendSz(" ISNULL");
        return;
    }
    AddCompareText(nullptr, column, "=", value, andJoin, noCase);
}

void CSQLWhere::AddEqualsQuoted(const SqlName& column, int64_t value, bool andJoin)
{
    AppendPrefix(nullptr, column, andJoin, false);
    // The number is bound as text here, while AddEqualsInt64 writes its digits into the SQL.
    // SQLite converts the text when the column has numeric affinity.
    AppendSz("=?");
    values.AddText(std::to_string(value).c_str());
}

void CSQLWhere::AddCompareText(const SqlName& table, const SqlName& column, const char* op, const SqlValue& value,
                               bool andJoin, bool noCase)
{
    AppendPrefix(table, column, andJoin, false);
    AppendSz(op);
    // Appends the marker and records its value together, which keeps the two sequences in step.
    value.AppendMarker(*this, values);
    if (noCase)
        AppendSz(" COLLATE NOCASE");
}

void CSQLWhere::AddRaw(const char* left, const char* op, const char* value, bool andJoin, bool noCase)
{
    AppendConnector(andJoin);
    // The left side and operator are copied as given, so they must already be valid SQL.
    AppendSz(left);
    AppendSz(op);
    AppendChar('?');
    values.AddText(value ? value : "");
    if (noCase)
        AppendSz(" COLLATE NOCASE");
    // A condition was written: the next one needs its connector, also
    // straight after an opening parenthesis.
    pending = 1;
}

void CSQLWhere::AddExpression(const char* function, const SqlName& table, const SqlName& column, const char* value,
                              bool andJoin, bool negate)
{
    AppendConnector(andJoin);
    if (negate)
        AppendSz("NOT ");
    AppendSz(function);
    AppendChar('(');
    // With function f, table t and column c this writes "f(t.c,?)".
    SqlAppendColumnRef(*this, table, column);
    AppendSz(",?)");
    values.AddText(value ? value : "");
    pending = 1;
}

void CSQLWhere::AddEqualsColumn(const SqlName& table, const SqlName& column, bool equal, const SqlName& secondTable,
                                const SqlName& secondColumn, bool andJoin)
{
    AppendPrefix(table, column, andJoin, false);
    AppendSz(equal ? "=" : "!=");
    // The second side always gets a table prefix, so unlike the first it needs a table name.
    AppendSz(secondTable.Text());
    AppendChar('.');
    AppendSz(secondColumn.Text());
}

void CSQLWhere::AddEqualsInt64(const SqlName& table, const SqlName& column, bool equal, int64_t value, bool andJoin)
{
    AppendPrefix(table, column, andJoin, false);
    if (!equal)
        AppendChar('!');
    AppendChar('=');
    AppendInt64(value);
}

void CSQLWhere::AddInSelect(const SqlName& table, const SqlName& column, bool in, const CSZBuf& subSelect,
                            bool andJoin, bool caseSensitive)
{
    AppendPrefix(table, column, andJoin, false);
    // The collation must follow the left operand, because that is the side SQLite uses for IN.
    // When it is left out, the column's own collation applies.
    if (!caseSensitive)
        AppendSz(" COLLATE NOCASE");
    if (!in)
        AppendSz(" NOT");
    AppendSz(" IN (");
    // This overload copies text alone; a subselect with its own markers should go through the
    // CSQLSelect overload, which also brings the values.
    AppendSz(subSelect.data);
    AppendChar(')');
}

void CSQLWhere::AddInSelect(const SqlName& table, const SqlName& column, bool in, const CSQLSelect& subSelect,
                            bool andJoin, bool caseSensitive)
{
    // The cast selects the text overload; without it the call would recurse into itself.
    AddInSelect(table, column, in, static_cast<const CSZBuf&>(subSelect), andJoin, caseSensitive);
    // The subselect's markers come after those already written, so its values go at the end as
    // well.
    values.Append(subSelect.values);
}

void CSQLWhere::AddColumnInSelect(const SqlName& column, const CSZBuf& subSelect, bool andJoin)
{
    AppendPrefix(nullptr, column, andJoin, false);
    AppendSz(" IN (");
    AppendSz(subSelect.data);
    AppendChar(')');
}

void CSQLWhere::AddColumnInSelect(const SqlName& column, const CSQLSelect& subSelect, bool andJoin)
{
    AddColumnInSelect(column, static_cast<const CSZBuf&>(subSelect), andJoin);
    // Keeps the values in marker order, as in AddInSelect.
    values.Append(subSelect.values);
}

void CSQLWhere::AddInTexts(const SqlName& column, bool in, const CSZListBase& list, bool andJoin)
{
    AppendPrefix(nullptr, column, andJoin, false);
    if (!in)
        AppendSz(" NOT");
    // One marker is written even for an empty list, and "" is bound to it, so the condition then
    // tests against an empty text. Three items give "(?,?,?)".
    AppendSz(" IN (?");
    for (int32_t i = 1; i < list.count; ++i)
        AppendSz(",?");
    AppendChar(')');
    if (list.count == 0)
        values.AddText("");
    for (int32_t i = 0; i < list.count; ++i)
        values.AddText(list.items[i] ? list.items[i] : "");
}

void CSQLWhere::AddInIds(const SqlName& column, const std::vector<int64_t>& ids, bool andJoin)
{
    AppendPrefix(nullptr, column, andJoin, false);
    AppendSz(" IN (");
    // The ids are written as digits and need no bindings. With no ids the text is "IN ()", which
    // SQLite accepts and treats as matching nothing.
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0)
            AppendChar(',');
        AppendInt64(ids[i]);
    }
    AppendChar(')');
}

void CSQLWhere::AddLike(const SqlName& table, const SqlName& column, const char* pattern, bool andJoin, bool convert)
{
    AppendPrefix(table, column, andJoin, false);
    AppendSz(" LIKE ?");
    std::string converted;
    bool escaped = false;
    // With convert set, "*" and "?" become the LIKE wildcards and existing LIKE characters become
    // literal: "a*_?" turns into "a%\__". Without it the pattern is bound unchanged.
    for (const char* at = pattern ? pattern : ""; *at; ++at) {
        const char c = *at;
        if (convert && c == '*') {
            converted += '%';
        } else if (convert && c == '?') {
            converted += '_';
        } else if (convert && (c == '%' || c == '_' || c == '\\')) {
            // The escape character itself is escaped too, or a trailing
            // backslash would leave the pattern malformed.
            converted += '\\';
            converted += c;
            escaped = true;
        } else {
            converted += c;
        }
    }
    values.AddText(converted.c_str());
    // SQLite's LIKE has no default escape character, so the clause is needed as soon as one
    // backslash was inserted.
    if (escaped)
        AppendSz(" ESCAPE '\\'");
}

void CSQLWhere::AddIfNull(const SqlName& table, const SqlName& column, const char* op, int64_t value, bool andJoin,
                          bool negate, int64_t defaultValue)
{
    // Without a default, a NULL column makes the comparison NULL and the row is left out; with
    // one, ifnull compares the default instead.
    if (defaultValue == kSqlNoDefault) {
        AppendPrefix(table, column, andJoin, negate);
    } else {
        AppendConnector(andJoin);
        if (negate)
            AppendSz("NOT ");
        AppendSz("ifnull(");
        SqlAppendColumnRef(*this, table, column);
        AppendChar(',');
        AppendInt64(defaultValue);
        AppendChar(')');
        pending = 1;
    }
    // For column c and value 6, "&=" writes "c&6=6" (both bits set), "&" writes "c&6" (at least
    // one set) and "&=0" writes "c&6=0" (neither set). In SQLite "&" binds tighter than "=",
    // unlike in C, so no parentheses are needed.
    if (strcmp(op, "&=") == 0) {
        AppendChar('&');
        AppendInt64(value);
        AppendChar('=');
        AppendInt64(value);
    } else if (strcmp(op, "&") == 0) {
        AppendChar('&');
        AppendInt64(value);
    } else if (strcmp(op, "&=0") == 0) {
        AppendChar('&');
        AppendInt64(value);
        AppendSz("=0");
    } else {
        AppendSz(op);
        AppendInt64(value);
    }
}

void CSQLWhere::AddText(const char* text, bool andJoin)
{
    // Returning before the connector keeps an empty text from leaving a dangling AND or OR.
    if (!text || !*text)
        return;
    AppendConnector(andJoin);
    // The text is not wrapped, so one containing OR needs its own parentheses to combine correctly
    // with AND.
    AppendSz(text);
    pending = 1;
}

void CSQLWhere::AddOrder(const char* column)
{
    // The keyword is written on every call, so several sort columns must be passed together in one
    // comma-separated text.
    AppendSz(" ORDER BY ");
    AppendSz(column);
    orderWritten = 1;
}

void CSQLWhere::AddLimit(int32_t count)
{
    AppendSz(" LIMIT ");
    // SQLite reads a negative count as no limit, and 0 returns no rows.
    AppendInt(count);
    limitWritten = 1;
}
