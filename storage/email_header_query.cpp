/*
 * Reads the rows of an executed header query one at a time. The first row is current from the
 * start, so a caller reads before it calls Next. The object owns the statement and the store's
 * lock, which stays held for the object's lifetime. Columns are read by position, by
 * EmailHeaderColumn or by name; the last two give "" or 0 for missing columns.
 */
#include "storage/email_header_query.h"

#include "platform/single_lock.h"
#include "storage/email_header_result.h"
#include "storage/sql_result.h"
#include "storage/sql_statement.h"

#include <cstring>

namespace {

// The order must follow EmailHeaderColumn, whose values index this table and positions.
constexpr const char* kHeaderColumnNames[kHeaderColCount] = {
    "uid", "nFlags", "szUID", "szSubj", "szCntry", "szSender", "szRcpt", "lnDateEmail", "lnDate", "szMatch",
    "szReason", "szShortcode"};

}  // namespace

CEmailHeaderQuery::CEmailHeaderQuery(std::unique_ptr<CSingleLock> heldLock, std::unique_ptr<CSQLStatement> rows)
    : statement(std::move(rows)), lock(std::move(heldLock))
{
    for (int& position : positions)
        position = -1;
}

CEmailHeaderQuery::~CEmailHeaderQuery()
{
    // The statement goes first, so that it is closed while the lock still guards the database.
    statement.reset();
    lock.reset();
}

int CEmailHeaderQuery::Next()
{
    if (!statement)
        return kHeaderNoRow;
    // An error while stepping looks the same as the end of the rows.
    return statement->Next() == kSqlRow ? kHeaderOk : kHeaderNoRow;
}

int CEmailHeaderQuery::GetText(int position, CStr& text, int mode)
{
    if (!statement || position < 0 || position >= statement->GetColumnCount())
        return kHeaderNoRow;
    const char* value = statement->GetText(position);
    // NULL counts as success and appends nothing.
    if (!value)
        return kHeaderOk;
    const int32_t length = static_cast<int32_t>(strlen(value));
    if (mode == 0)
        text.Append(length, value);
    else
        text.AppendEscaped(length, value, mode);
    return kHeaderOk;
}

void CEmailHeaderQuery::ResolveColumns()
{
    // The uid position doubles as the mark that the lookup has been done.
    if (!statement || positions[kHeaderColUid] != -1)
        return;
    for (int i = 0; i < kHeaderColCount; ++i)
        positions[i] = statement->GetColumnIndex(kHeaderColumnNames[i]);
}

const char* CEmailHeaderQuery::Text(EmailHeaderColumn column)
{
    ResolveColumns();
    if (!statement || positions[column] < 0)
        return "";
    const char* value = statement->GetText(positions[column]);
    return value ? value : "";
}

int64_t CEmailHeaderQuery::Int64(EmailHeaderColumn column)
{
    ResolveColumns();
    if (!statement || positions[column] < 0)
        return 0;
    return statement->GetInt64(positions[column]);
}

const char* CEmailHeaderQuery::TextByName(const char* name)
{
    if (!statement)
        return "";
    const char* value = statement->GetText(name);
    return value ? value : "";
}

const char* CEmailHeaderQuery::GetSender()
{
    return TextByName("szSender");
}

const char* CEmailHeaderQuery::GetFrom()
{
    return TextByName("szFrom");
}

const char* CEmailHeaderQuery::GetRecipients()
{
    return TextByName("szRcpt");
}
