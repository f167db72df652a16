// The header database's queries: conditions, cursors, counts, lookups and
// the bulk state change by filter.
#include "storage/email_header_store.h"

#include "foundation/text/mb_helpers.h"
#include "foundation/containers/sz_list.h"
#include "platform/single_lock.h"
#include "storage/email_header_filter.h"
#include "storage/email_header_query.h"
#include "storage/email_header_result.h"
#include "storage/sql_database.h"
#include "storage/sql_result.h"
#include "storage/sql_statement.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// These texts are subqueries tied to the current tabEmailHeaders row. A message without the
// address yields NULL in that column, where a join would drop the message or repeat it for each
// recipient. The outer query must therefore have tabEmailHeaders among its tables.
constexpr const char* kHeaderSenderColumn =
    "SELECT tabEmailAddress.szAddress FROM tabEmailAddress WHERE tabEmailAddress.uid=tabEmailHeaders.uidSndr";
constexpr const char* kHeaderFromColumn =
    "SELECT tabEmailAddress.szAddress FROM tabEmailAddress WHERE tabEmailAddress.uid=tabEmailHeaders.uidFrom";
constexpr const char* kHeaderRecipientsColumn =
    "SELECT group_concat(tabEmailAddress.szAddress) FROM tabEmailAddress,tabRcptAddr WHERE "
    "tabEmailAddress.uid=tabRcptAddr.uidAddr AND tabRcptAddr.uidEmail=tabEmailHeaders.uid";
// Ends in an open WHERE; AppendHeaderInSelect adds the condition and the closing parenthesis.
constexpr const char* kHeaderAddressIds = "SELECT tabEmailAddress.uid FROM tabEmailAddress WHERE ";

// Copies the text with its terminator and lowers all but that: "Ab" takes three chars and passes
// length 2. The text must not be null, so the caller puts "" in place of a null entry.
std::string LowerAddress(const char* text)
{
    std::vector<char> lower(text, text + strlen(text) + 1);
    StrLowerNMb(static_cast<int32_t>(lower.size() - 1), lower.data());
    return lower.data();
}

// Only the exact entry "*@*" counts. A lone "*" is not recognised here and goes on as an ordinary
// pattern.
bool ListsEveryRecipient(const CSZListBase& recipients)
{
    for (int32_t i = 0; i < recipients.count; ++i) {
        if (recipients.items[i] && strcmp(recipients.items[i], "*@*") == 0)
            return true;
    }
    return false;
}

}  // namespace

void CEmailHeaderStore::AddAddressColumns(CSQLStatement& statement) const
{
    statement.Query().AddSelectColumn(CSZBuf(kHeaderSenderColumn), "szSender", nullptr);
    statement.Query().AddSelectColumn(CSZBuf(kHeaderFromColumn), "szFrom", nullptr);
    statement.Query().AddSelectColumn(CSZBuf(kHeaderRecipientsColumn), "szRcpt", nullptr);
}

// Works in two shapes. With exactPatterns the recipient rows are joined into the statement, so the
// caller can read the address that matched; otherwise nested IN selects test the message without
// adding rows. A null or empty list adds nothing in either shape.
void CEmailHeaderStore::AddRecipientFilter(bool exactPatterns, CSQLStatement& statement,
                                           const CSZListBase* recipients) const
{
    if (!recipients || recipients->count == 0)
        return;
    // Skipping the condition also lets messages without any recipient row through, which a pattern
    // match would exclude. The exact shape can't skip it, because its caller relies on the join
    // made below.
    if (!exactPatterns && ListsEveryRecipient(*recipients))
        return;
    CSQLWhere matches;
    for (int32_t i = 0; i < recipients->count; ++i) {
        // Both GLOB and "=" compare case-sensitively in SQLite by default, so the entry is lowered
        // and is expected to meet lower-case stored addresses.
        const std::string recipient = LowerAddress(recipients->items[i] ? recipients->items[i] : "");
        const bool wild = recipient.find_first_of("*?") != std::string::npos;
        matches.AddCompareText(schema.addresses, schema.aAddress, wild ? " GLOB " : "=", recipient.c_str(), false,
                               false);
    }
    CSQLWhere& where = statement.Where();
    if (exactPatterns) {
        // The lookups read the matching address itself, so they join the
        // recipient rows (and group by message).
        statement.Query().AddTable(schema.recipients);
        where.AddEqualsColumn(schema.headers, schema.hId, true, schema.recipients, schema.rEmail, true);
        AppendHeaderInSelect(where, "tabRcptAddr.uidAddr", kHeaderAddressIds, matches, true);
        return;
    }
    // Listings and counts see each message once, however many of its
    // recipients match.
    CSQLWhere inRecipients;
    // Built from the inside out: the address condition selects address ids, these select message
    // ids from tabRcptAddr, and the header's uid is tested against those. Each step carries the
    // bound values of the one inside it.
    AppendHeaderInSelect(inRecipients, "tabRcptAddr.uidAddr", kHeaderAddressIds, matches, true);
    AppendHeaderInSelect(where, "tabEmailHeaders.uid", "SELECT tabRcptAddr.uidEmail FROM tabRcptAddr WHERE ",
                         inRecipients, true);
}

// The common condition builder for the cursors, the count and the bulk change. Each field that is
// set adds its condition, joined by AND; null pointers, a store id of 0 or less, and a negative
// state or date add none. Callers select their columns first and call FinishSelect afterwards.
void CEmailHeaderStore::ApplyFilter(CSQLStatement& statement, const EmailHeaderFilter& filter) const
{
    CSQLWhere& where = statement.Where();
    // Ties the store rows to the header rows. A statement that selects store columns without this
    // would pair each header with every store.
    if (filter.joinStores)
        statement.Query().WhereCompare(schema.stores, schema.sId, schema.headers, schema.hStore, true);
    if (filter.name)
        where.AddEqualsText(schema.headers, schema.hUID, filter.name, true, false);
    if (filter.names)
        where.AddInTexts("szUID", true, *filter.names, true);
    if (filter.shortCode)
        where.AddEqualsText(schema.headers, schema.hShortcode, filter.shortCode, true, false);
    if (filter.storeId > 0)
        where.AddEqualsInt64(schema.headers, schema.hStore, true, filter.storeId, true);
    if (filter.state >= 0) {
        // The state field also carries option bits such as kHeaderCommitFirst; the mask removes
        // them before the state is compared.
        const int32_t state = filter.state & kHeaderStateMask;
        if (state <= kHeaderLive) {
            where.AddEqualsInt64(schema.headers, schema.hFlags, true, state, true);
        } else if (state == kHeaderLiveOrDeleted) {
            where.AddText("(tabEmailHeaders.nFlags=2 OR tabEmailHeaders.nFlags=1)", true);
        }
    }
    // Only a negative value switches this off; 0 is a real limit.
    if (filter.before >= 0)
        where.AddIfNull(schema.headers, schema.hDate, "<", filter.before, true);
    AddRecipientFilter(false, statement, filter.recipients);
    AppendHeaderFilter(ParseHeaderFilter(filter.filterText, filter.filterFlags), where);
    const std::string order = HeaderSortText(filter.sortKeys);
    if (!order.empty())
        statement.Query().OrderByText(order.c_str());
    if (filter.offset > 0 || filter.count > 0)
        statement.Query().Limit(filter.count, filter.offset);
}

// Copies the listing fields one by one, so a name, name list or short code in the given filter has
// no effect on listings. With limited set, SQLite applies offset and count, as QuerySorted wants;
// ListXML passes false because it counts every match and cuts its own window.
EmailHeaderFilter CEmailHeaderStore::ListingFilter(const EmailHeaderFilter& given, bool limited)
{
    EmailHeaderFilter filter;
    filter.storeId = given.storeId;
    filter.state = given.state;
    filter.recipients = given.recipients;
    filter.filterText = given.filterText;
    filter.filterFlags = given.filterFlags;
    filter.before = given.before;
    if (limited) {
        filter.offset = given.offset;
        filter.count = given.count;
    }
    filter.sortKeys = given.sortKeys;
    filter.joinStores = true;
    return filter;
}

// Takes over the held lock and the statement. Both move into the cursor only if there is a first
// row, which is then already current; otherwise they are destroyed here and the lock is released.
// No match returns kHeaderOk with an empty cursor, so callers must test the cursor as well as the
// result.
int CEmailHeaderStore::RunQuery(std::unique_ptr<CSingleLock> guard, std::unique_ptr<CSQLStatement> statement,
                                std::unique_ptr<CEmailHeaderQuery>* cursor)
{
    cursor->reset();
    const int result = db->Execute(*statement);
    if (result == kSqlRow) {
        *cursor = std::make_unique<CEmailHeaderQuery>(std::move(guard), std::move(statement));
        return kHeaderOk;
    }
    return result == kSqlDone ? kHeaderOk : kHeaderQueryFailed;
}

// A null name or short code adds no condition, so with both null every message of the store
// matches.
int CEmailHeaderStore::QueryByUID(int64_t storeId, std::unique_ptr<CEmailHeaderQuery>* cursor, const char* name,
                                  const char* shortCode)
{
    // The lock is on the heap because it has to outlive this call: the cursor keeps it until it is
    // destroyed, and the store stays locked that long.
    auto guard = std::make_unique<CSingleLock>(GetLock(), 1);
    cursor->reset();
    if (!OpenLocked())
        return kHeaderFailed;
    auto statement = std::make_unique<CSQLStatement>();
    statement->Query().Select(false);
    statement->Query().AddAllColumns(schema.headers);
    AddAddressColumns(*statement);
    EmailHeaderFilter filter;
    filter.storeId = storeId;
    filter.name = name;
    filter.shortCode = shortCode;
    filter.joinStores = true;
    ApplyFilter(*statement, filter);
    statement->Query().FinishSelect();
    return RunQuery(std::move(guard), std::move(statement), cursor);
}

int CEmailHeaderStore::QueryByNames(int64_t storeId, const CSZListBase& names,
                                    std::unique_ptr<CEmailHeaderQuery>* cursor)
{
    auto guard = std::make_unique<CSingleLock>(GetLock(), 1);
    cursor->reset();
    if (!OpenLocked())
        return kHeaderFailed;
    auto statement = std::make_unique<CSQLStatement>();
    statement->Query().Select(false);
    AddAddressColumns(*statement);
    // No header column is selected here, yet the address subqueries refer to tabEmailHeaders, so
    // the table has to be named explicitly.
    statement->Query().AddTable(schema.headers);
    EmailHeaderFilter filter;
    filter.storeId = storeId;
    filter.names = &names;
    filter.joinStores = true;
    ApplyFilter(*statement, filter);
    statement->Query().FinishSelect();
    return RunQuery(std::move(guard), std::move(statement), cursor);
}

// Selects only uid and szUID, so the cursor gives "" or 0 for its other columns. No sort key is
// set, so the row order is unspecified.
int CEmailHeaderStore::QueryByStatus(int64_t storeId, int32_t state, std::unique_ptr<CEmailHeaderQuery>* cursor)
{
    auto guard = std::make_unique<CSingleLock>(GetLock(), 1);
    cursor->reset();
    if (!OpenLocked())
        return kHeaderFailed;
    if (state >= 0 && (state & kHeaderCommitFirst))
        CommitBatch();
    auto statement = std::make_unique<CSQLStatement>();
    statement->Query().Select(false);
    statement->Query().AddColumn(schema.headers, schema.hId);
    statement->Query().AddColumn(schema.headers, schema.hUID);
    EmailHeaderFilter filter;
    filter.storeId = storeId;
    filter.state = state;
    ApplyFilter(*statement, filter);
    statement->Query().FinishSelect();
    return RunQuery(std::move(guard), std::move(statement), cursor);
}

int CEmailHeaderStore::QuerySorted(const EmailHeaderFilter& given, std::unique_ptr<CEmailHeaderQuery>* cursor)
{
    auto guard = std::make_unique<CSingleLock>(GetLock(), 1);
    cursor->reset();
    if (!OpenLocked())
        return kHeaderFailed;
    // The commit comes before the SELECT is run, and a negative state must not be read as having
    // the flag.
    if (given.state >= 0 && (given.state & kHeaderCommitFirst))
        CommitBatch();
    auto statement = std::make_unique<CSQLStatement>();
    statement->Query().Select(false);
    statement->Query().AddAllColumns(schema.headers);
    AddAddressColumns(*statement);
    ApplyFilter(*statement, ListingFilter(given, true));
    statement->Query().FinishSelect();
    return RunQuery(std::move(guard), std::move(statement), cursor);
}

// A null count is allowed. Otherwise it is set to 0 before anything can fail, so the caller never
// sees an old value.
int CEmailHeaderStore::CountRows(int64_t storeId, int32_t state, const CSZListBase* recipients, int32_t limit,
                                 int64_t* count)
{
    CSingleLock guard(GetLock(), 1);
    if (count)
        *count = 0;
    if (!OpenLocked())
        return kHeaderQueryFailed;
    if (state >= 0 && (state & kHeaderCommitFirst))
        CommitBatch();
    CSQLStatement statement;
    statement.Query().Select(false);
    statement.Query().AddCount(schema.headers, schema.hId, nullptr, false);
    statement.Query().AddTable(schema.headers);
    EmailHeaderFilter filter;
    filter.storeId = storeId;
    filter.state = state;
    filter.recipients = recipients;
    filter.count = limit;
    ApplyFilter(statement, filter);
    statement.Query().FinishSelect();
    const int result = db->Execute(statement);
    if (!SqlSucceeded(result))
        return kHeaderQueryFailed;
    if (result == kSqlRow && count)
        *count = statement.GetFirstInt64();
    return kHeaderOk;
}

// An unknown name is not an error here: it returns kHeaderOk with an empty storeName. If the name
// exists in several stores, the first row returned decides.
int CEmailHeaderStore::FindStoreName(const char* name, CStr& storeName)
{
    CSingleLock guard(GetLock(), 1);
    storeName.Set(0, "");
    if (!OpenLocked())
        return kHeaderFailed;
    CSQLStatement statement("SELECT tabStore.szName FROM tabStore,tabEmailHeaders WHERE "
                            "tabStore.uid=tabEmailHeaders.uidStore AND tabEmailHeaders.szUID=?");
    statement.Bindings().AddText(name ? name : "");
    const int result = db->Execute(statement);
    if (!SqlSucceeded(result))
        return kHeaderFailed;
    if (result == kSqlRow)
        storeName.AppendSz(statement.GetText("szName"));
    return kHeaderOk;
}

// Reads the name and one matching recipient address of the message with this row id. Unlike
// FindStoreName it reports no match as kHeaderFailed, and name and address then keep their old
// content.
int CEmailHeaderStore::FindRecipientMatch(const char* rowId, CStr& name, const CSZListBase& recipients,
                                          CStr& address)
{
    CSingleLock guard(GetLock(), 1);
    if (!OpenLocked())
        return kHeaderFailed;
    CSQLStatement statement;
    statement.Query().Select(false);
    statement.Query().AddColumn(schema.headers, schema.hUID);
    statement.Query().AddColumn(schema.addresses, schema.aAddress);
    statement.Query().WhereCompare(schema.addresses, schema.aId, schema.recipients, schema.rAddress, true);
    statement.Where().AddRaw("tabEmailHeaders.uid", "=", rowId ? rowId : "", true, false);
    AddRecipientFilter(true, statement, &recipients);
    // Reduces the joined recipient rows to one per message. If two recipients match, SQLite shows
    // the address of one of them, and which one is not fixed.
    statement.Query().GroupBy(schema.hId, schema.headers, false);
    statement.Query().FinishSelect();
    if (db->Execute(statement) != kSqlRow)
        return kHeaderFailed;
    name.Set(0, "");
    name.AppendSz(statement.GetText(0));
    address.Set(0, "");
    address.AppendSz(statement.GetText(1));
    return kHeaderOk;
}

// The list is input and output at once: it comes in holding row ids and goes out holding the szUID
// names of those messages that pass the recipient filter. If the database can't be opened, the ids
// are left in place.
int CEmailHeaderStore::FilterByRecipients(CSZList& names, const CSZListBase& recipients)
{
    CSingleLock guard(GetLock(), 1);
    if (!OpenLocked())
        return kHeaderFailed;
    CSQLStatement statement;
    statement.Query().Select(false);
    statement.Query().AddColumn(schema.headers, schema.hUID);
    statement.Where().AddInTexts("tabEmailHeaders.uid", true, names, true);
    AddRecipientFilter(false, statement, &recipients);
    statement.Query().GroupBy(schema.hId, schema.headers, false);
    statement.Query().FinishSelect();
    // Has to follow AddInTexts, which takes the ids from this list. Emptying it before the query
    // runs means that a failed query or one without a match leaves no ids behind that could be
    // taken for names.
    names.RemoveAll();
    if (db->Execute(statement) != kSqlRow)
        return kHeaderFailed;
    statement.ReadTexts(schema.hUID.data, names, false);
    return names.count > 0 ? kHeaderOk : kHeaderFailed;
}

// No match returns kHeaderFailed and leaves name as it was. If several messages share the code,
// the first row returned is used.
int CEmailHeaderStore::FindByShortcode(const char* shortCode, CStr& name)
{
    CSingleLock guard(GetLock(), 1);
    if (!OpenLocked())
        return kHeaderFailed;
    CSQLStatement statement("SELECT tabEmailHeaders.szUID FROM tabEmailHeaders WHERE szShortcode=?");
    statement.Bindings().AddText(shortCode ? shortCode : "");
    if (db->Execute(statement) != kSqlRow)
        return kHeaderFailed;
    name.Set(0, "");
    name.AppendSz(statement.GetText(0));
    return kHeaderOk;
}

// Adds to the set without clearing it, so names of several stores can be gathered. After an error
// in mid-read the names found so far remain in it. A NULL name goes in as "".
int CEmailHeaderStore::ReadStoreNames(int64_t storeId, std::unordered_set<std::string>& names)
{
    CSingleLock guard(GetLock(), 1);
    if (!OpenLocked())
        return kHeaderFailed;
    CSQLStatement statement("SELECT szUID FROM tabEmailHeaders WHERE uidStore=");
    statement.AppendInt64(storeId);
    int result = db->Execute(statement);
    for (; result == kSqlRow; result = statement.Next()) {
        const char* name = statement.GetText(0);
        names.insert(name ? name : "");
    }
    return SqlSucceeded(result) ? kHeaderOk : kHeaderFailed;
}

// Marks all matching messages in one UPDATE, with the listing conditions as its subselect. The
// state is fixed to live, so rows already marked keep their earlier change time when the call is
// repeated.
int CEmailHeaderStore::SetStatusByFilter(int64_t storeId, const char* filterText, int32_t filterFlags,
                                         int64_t before, const CSZListBase* recipients, int64_t targetStoreId)
{
    CSingleLock guard(GetLock(), 1);
    if (!OpenLocked())
        return kHeaderFailed;
    BeginBatch();
    CSQLStatement matching;
    matching.Query().Select(false);
    matching.Query().AddColumn(schema.headers, schema.hId);
    EmailHeaderFilter filter;
    filter.storeId = storeId;
    filter.state = kHeaderLive;
    filter.recipients = recipients;
    filter.filterText = filterText;
    filter.filterFlags = filterFlags;
    filter.before = before;
    ApplyFilter(matching, filter);
    matching.Query().FinishSelect();
    // The change time moves with the state, so that the purge age of the
    // store counts from the deletion.
    CSQLStatement update("UPDATE tabEmailHeaders SET nFlags=1,lnDateChanged=");
    update.AppendInt64(clock());
    // A target of 0 or less leaves the messages in their store; 5 adds ",uidStore=5" to the same
    // update.
    if (targetStoreId > 0) {
        update.AppendSz(",uidStore=");
        update.AppendInt64(targetStoreId);
    }
    update.AppendSz(" WHERE uid IN (");
    update.AppendBuf(matching);
    update.AppendChar(')');
    // The values line up with the placeholders because the UPDATE text before the subselect has
    // none: its integers are written as digits. A placeholder added there would need its value
    // bound before this line.
    update.Bindings().Append(matching.Bindings());
    return ExecuteWrite(update);
}
