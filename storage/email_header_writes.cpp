// The header database: rows written, re-stated and deleted, and the address
// reference counts that go with them.
#include "storage/email_header_store.h"

#include "foundation/text/mb_helpers.h"
#include "foundation/containers/sz_list_base.h"
#include "platform/single_lock.h"
#include "storage/email_header_result.h"
#include "storage/sql_database.h"
#include "storage/sql_result.h"
#include "storage/sql_statement.h"

#include <vector>

namespace {

// A transaction ends at the insert that takes it past this count.
constexpr int32_t kHeaderBatchInserts = 660;
// Address rows without references are removed once more header rows than
// this were deleted.
constexpr int32_t kHeaderPurgeAfter = 1200;

}  // namespace

// Lookup and insert run under one lock, so two threads using this object cannot both add the same
// name; the schema declares no unique constraint on szName. A null name is treated as "".
int CEmailHeaderStore::RegisterStore(const char* storeName, int64_t* storeId)
{
    CSingleLock guard(GetLock(), 1);
    if (!OpenLocked())
        return kHeaderFailed;
    CSQLStatement find;
    find.Query().SelectAllWhere(schema.stores, schema.sName, storeName ? storeName : "");
    int result = db->Execute(find);
    if (result == kSqlRow) {
        if (storeId)
            *storeId = find.GetFirstInt64();
        return kHeaderOk;
    }
    // Only a lookup that ended cleanly without a row may lead to the insert. After a failed one
    // the store might exist already, and inserting would give it a second row.
    if (!SqlSucceeded(result))
        return kHeaderFailed;
    CSQLStatement add;
    add.Change().InsertInto(schema.stores);
    add.Change().SetText(schema.sName, storeName ? storeName : "");
    add.Change().SetText(schema.sStatus, "created");
    add.Change().FinishInsert();
    if (!SqlSucceeded(db->Execute(add)))
        return kHeaderFailed;
    if (storeId)
        *storeId = db->LastInsertRowid();
    return kHeaderOk;
}

// Takes one reference on an address and returns its row id, raising nRefs of an existing row or
// inserting a new row that starts at 1. The caller holds the lock with the database open. On
// failure addressId is left untouched, so callers set it to 0 beforehand and store NULL for it.
int CEmailHeaderStore::AddAddressRef(const std::string& address, int64_t* addressId)
{
    std::vector<char> lower(address.begin(), address.end());
    lower.push_back(0);
    StrLowerNMb(static_cast<int32_t>(address.size()), lower.data());
    // A missing address is counted under a name of its own.
    const char* text = lower[0] ? lower.data() : "_NA_";
    CSQLStatement* find = Prepared(findAddress, "SELECT uid FROM tabEmailAddress WHERE szAddress=$_PRM1");
    if (!find || find->BindText(1, text) != kSqlOk)
        return kHeaderBadArgument;
    const int found = db->Execute(*find);
    if (found == kSqlRow) {
        // The id must be read before the reset, which takes the statement off its row.
        const int64_t id = find->GetFirstInt64();
        find->RowReset();
        *addressId = id;
        CSQLStatement* count = Prepared(countAddress, "UPDATE tabEmailAddress SET nRefs=nRefs+1 WHERE uid=$_PRM1");
        if (count && count->BindInt64(1, id) == kSqlOk)
            db->Execute(*count);
        return kHeaderOk;
    }
    CSQLStatement* add = Prepared(addAddress, "INSERT INTO tabEmailAddress (szAddress,nRefs) VALUES($_PRM1,1)");
    // The lookup must have ended with kSqlDone; after an error the address could already be
    // present and would get a duplicate row.
    if (found != kSqlDone || !add || add->BindText(1, text) != kSqlOk || !SqlSucceeded(db->Execute(*add)))
        return kHeaderBadArgument;
    *addressId = db->LastInsertRowid();
    return kHeaderOk;
}

// Writes in the order the ids require: sender and From first, because the header row stores their
// ids, then the header, then the recipient links, which need the header's id. All of it shares one
// batch transaction, which is committed at the earliest after the last link.
int CEmailHeaderStore::InsertHeader(int64_t storeId, const EmailHeaderRow& row)
{
    CSingleLock guard(GetLock(), 1);
    if (!OpenLocked())
        return kHeaderFailed;
    if (storeId == 0 || row.name.empty())
        return kHeaderBadArgument;
    BeginBatch();
    // Counted before the insert is tried, so a failed insert also moves the batch towards its end.
    ++batchCounter;
    int64_t senderId = 0;
    int64_t fromId = 0;
    AddAddressRef(row.sender, &senderId);
    AddAddressRef(row.from, &fromId);
    // One reading serves both lnDate and lnDateChanged, so a new row starts with equal times.
    const time_t now = clock();
    CSQLStatement* insert = Prepared(
        addHeader,
        "INSERT INTO tabEmailHeaders (uidStore,nFlags,lnDate,lnDateChanged,szShortcode,nSize,lnDateEmail,szUID,"
        "szCntry,szIP,szSubj,szSubjNorm,uidSndr,uidFrom,szFrm,szAction,szReason,szData,szError,szMatch,"
        "szRemoteUID,szVirus) VALUES($_PRM1,$_PRM2,$_PRM3,$_PRM4,$_PRM5,$_PRM6,$_PRM7,$_PRM8,$_PRM9,$_PRM10,"
        "$_PRM11,$_PRM12,$_PRM13,$_PRM14,$_PRM15,$_PRM16,$_PRM17,$_PRM18,$_PRM19,$_PRM20,$_PRM21,$_PRM22)");
    int result = kHeaderBadArgument;
    if (insert) {
        // Ids of 0 (an address that could not be counted) are stored as NULL.
        auto bindId = [insert](int position, int64_t id) {
            return id ? insert->BindInt64(position, id) : insert->BindText(position, nullptr);
        };
        // Entry i belongs to parameter i + 5, so row.name at index 3 goes to $_PRM8, szUID. The
        // two null entries hold the places of parameters 6 and 7, the size and date, which are
        // bound as numbers below.
        const std::string* texts[] = {&row.shortcode, nullptr,         nullptr,     &row.name,   &row.country,
                                      &row.ip,        &row.subject,    &row.subjectNorm};
        // The result codes are ORed together; as SQLite's success code is 0, a single failed
        // binding is enough to keep the insert from running.
        int bound = bindId(1, storeId) | insert->BindInt(2, kHeaderLive) | insert->BindInt64(3, now) |
                    insert->BindInt64(4, now) | insert->BindInt64(6, row.size) | insert->BindInt64(7, row.dateEmail) |
                    bindId(13, senderId) | bindId(14, fromId);
        for (int i = 0; i < 8; ++i) {
            if (texts[i])
                bound |= insert->BindText(i + 5, texts[i]->c_str());
        }
        // Entry i belongs to parameter i + 15, in the order of the INSERT text, where szMatch
        // comes before szRemoteUID. A change to either list must be made in both.
        const std::string* tail[] = {&row.fromName, &row.action, &row.reason,    &row.data,
                                     &row.error,    &row.match,  &row.remoteUid, &row.virus};
        for (int i = 0; i < 8; ++i)
            bound |= insert->BindText(i + 15, tail[i]->c_str());
        if (bound == kSqlOk && SqlSucceeded(db->Execute(*insert))) {
            // Has to be saved before the loop, since adding a new address or a link changes the
            // last inserted id.
            const int64_t rowId = db->LastInsertRowid();
            for (const std::string& recipient : row.recipients) {
                int64_t addressId = 0;
                // A recipient listed twice gets two references and two links, which matches the
                // delete trigger lowering the count once per link.
                AddAddressRef(recipient, &addressId);
                CSQLStatement* link =
                    Prepared(addRecipient, "INSERT INTO tabRcptAddr (uidEmail,uidAddr) VALUES($_PRM1,$_PRM2)");
                if (link && link->BindInt64(1, rowId) == kSqlOk &&
                    (addressId ? link->BindInt64(2, addressId) : link->BindText(2, nullptr)) == kSqlOk)
                    db->Execute(*link);
            }
            result = kHeaderOk;
        }
    }
    // With 660 counted inserts the transaction stays open; the 661st commits it.
    if (batchCounter > kHeaderBatchInserts)
        CommitBatch();
    return result;
}

int CEmailHeaderStore::InsertHeader(int64_t storeId, CEmail* email)
{
    // The row is read out of the e-mail before any lock is taken here, so that work does not hold
    // up other users of the database.
    EmailHeaderRow row;
    if (!email || !EmailHeaderRowOf(*email, row)) {
        // An unreadable e-mail still opens the database, as every write does.
        return Open(1) ? kHeaderBadArgument : kHeaderFailed;
    }
    return InsertHeader(storeId, row);
}

int CEmailHeaderStore::DeleteByName(const char* name)
{
    CSingleLock guard(GetLock(), 1);
    if (!OpenLocked())
        return kHeaderFailed;
    CSQLStatement links;
    // The links go first because they are found through the header row; once that is deleted, the
    // subselect would no longer find them. No batch is begun here: the deletes join an open
    // transaction, or else each commits on its own.
    links.SetSz("DELETE FROM tabRcptAddr WHERE uidEmail IN (SELECT tabEmailHeaders.uid FROM tabEmailHeaders "
                "WHERE tabEmailHeaders.szUID=?)");
    links.Bindings().AddText(name ? name : "");
    if (ExecuteWrite(links) != kHeaderOk)
        return kHeaderFailed;
    CSQLStatement rows("DELETE FROM tabEmailHeaders WHERE szUID=?");
    rows.Bindings().AddText(name ? name : "");
    if (ExecuteWrite(rows) != kHeaderOk)
        return kHeaderFailed;
    // Read directly after the header delete, as the next statement would replace the count. SQLite
    // leaves out the address rows changed by the trigger.
    deletedTotal += db->Changes();
    PurgeUnusedAddresses();
    return kHeaderOk;
}

int CEmailHeaderStore::DeleteByIds(const std::vector<int64_t>& ids)
{
    if (ids.empty())
        return kHeaderOk;
    CSingleLock guard(GetLock(), 1);
    if (!OpenLocked())
        return kHeaderFailed;
    // Counts the ids asked for, not the rows found. The total only paces the address purge, so ids
    // without a row merely bring that forward.
    deletedTotal += static_cast<int32_t>(ids.size());
    CSQLStatement links;
    links.SetSz("DELETE FROM tabRcptAddr WHERE ");
    // The condition is built in the statement's separate WHERE part and then appended to the
    // DELETE text.
    links.Where().AddInIds("uidEmail", ids, true);
    links.AppendBuf(links.Where());
    db->Execute(links);
    CSQLStatement rows;
    rows.SetSz("DELETE FROM tabEmailHeaders WHERE ");
    rows.Where().AddInIds("uid", ids, true);
    rows.AppendBuf(rows.Where());
    if (ExecuteWrite(rows) != kHeaderOk)
        return kHeaderFailed;
    PurgeUnusedAddresses();
    return kHeaderOk;
}

int CEmailHeaderStore::DeleteStoreRows(int64_t storeId)
{
    CSingleLock guard(GetLock(), 1);
    if (!OpenLocked())
        return kHeaderFailed;
    // Puts both deletes into the batch transaction, so they become durable together when that is
    // committed later.
    BeginBatch();
    CSQLStatement links;
    links.SetSz("DELETE FROM tabRcptAddr WHERE uidEmail IN (SELECT tabEmailHeaders.uid FROM tabEmailHeaders "
                "WHERE tabEmailHeaders.uidStore=");
    links.AppendInt64(storeId);
    links.AppendChar(')');
    if (ExecuteWrite(links) != kHeaderOk)
        return kHeaderFailed;
    CSQLStatement rows("DELETE FROM tabEmailHeaders WHERE uidStore=");
    rows.AppendInt64(storeId);
    if (ExecuteWrite(rows) != kHeaderOk)
        return kHeaderFailed;
    deletedTotal += db->Changes();
    PurgeUnusedAddresses();
    return kHeaderOk;
}

// At a total of 1200 nothing happens; at 1201 the total restarts at 0 and the unused addresses go.
// The lock is taken again although the delete methods already hold it, which works because it is
// re-entrant.
void CEmailHeaderStore::PurgeUnusedAddresses()
{
    CSingleLock guard(GetLock(), 1);
    if (deletedTotal <= kHeaderPurgeAfter)
        return;
    deletedTotal = 0;
    db->ExecuteSQL("DELETE FROM tabEmailAddress WHERE nRefs=0");
}

// Only uidStore changes; state and change time stay as they were. A name without a row still gives
// kHeaderOk.
int CEmailHeaderStore::SetStoreByName(const char* name, int64_t targetStoreId)
{
    CSingleLock guard(GetLock(), 1);
    if (!OpenLocked())
        return kHeaderFailed;
    BeginBatch();
    CSQLStatement move("UPDATE tabEmailHeaders SET uidStore=");
    move.AppendInt64(targetStoreId);
    move.AppendSz(" WHERE szUID=?\n");
    move.Bindings().AddText(name ? name : "");
    return ExecuteWrite(move);
}

// Shared tail of the status setters, whose callers hold the lock with the database open. The
// condition goes into the SQL as it stands, so outside text must come in through values, whose
// order follows the placeholders. State and time are written as numbers and take up no
// placeholder.
int CEmailHeaderStore::StatusUpdate(const char* condition, const CSQLBindings* values, int32_t state)
{
    BeginBatch();
    CSQLStatement update("UPDATE tabEmailHeaders SET nFlags=");
    update.AppendInt(state);
    update.AppendSz(",lnDateChanged=");
    // The change time is renewed even for rows already in the wanted state, so age limits on
    // lnDateChanged start over for them.
    update.AppendInt64(clock());
    update.AppendSz(" WHERE ");
    update.AppendSz(condition);
    update.AppendChar('\n');
    if (values)
        update.Bindings().Append(*values);
    return ExecuteWrite(update);
}

int CEmailHeaderStore::SetStatusByName(const char* name, int32_t state)
{
    CSingleLock guard(GetLock(), 1);
    // The name is tested first, so a call without one does not open the database.
    if (!name || !*name || !OpenLocked())
        return kHeaderFailed;
    CSQLBindings values;
    values.AddText(name);
    return StatusUpdate("szUID=?", &values, state);
}

int CEmailHeaderStore::SetStatusByNames(const CSZListBase& names, int32_t state)
{
    CSingleLock guard(GetLock(), 1);
    if (names.count == 0 || !OpenLocked())
        return kHeaderFailed;
    CSQLWhere condition;
    // Fills both the condition text and its bound values; the two must be passed on together.
    condition.AddInTexts("szUID", true, names, true);
    return StatusUpdate(condition.data, &condition.values, state);
}

int CEmailHeaderStore::UpdateStatus(int64_t storeId, bool allRows, int32_t limit, int64_t before,
                                    int32_t fromState, int32_t toState)
{
    CSingleLock guard(GetLock(), 1);
    // Guards against re-stating a whole store by accident. allRows only gives permission and adds
    // nothing to the SQL, so a limit or time passed with it still narrows the rows.
    if (!(allRows || limit > 0 || before > 0) || !OpenLocked())
        return kHeaderFailed;
    // The rows are picked in a subselect because SQLite accepts ORDER BY and LIMIT directly on an
    // UPDATE only when built with that option. Store 7, limit 100, fromState 2 and no time give
    // "uidStore=7 AND nFlags=2 ORDER BY lnDateChanged LIMIT 100", the hundred live rows unchanged
    // the longest.
    CSZBuf condition("uid IN (SELECT uid FROM tabEmailHeaders WHERE uidStore=");
    condition.AppendInt64(storeId);
    if (fromState >= 0) {
        condition.AppendSz(" AND nFlags=");
        condition.AppendInt(fromState);
    }
    if (before > 0) {
        // The comparison is strict: a row changed exactly at the given time is left alone.
        condition.AppendSz(" AND lnDateChanged<");
        condition.AppendInt64(before);
    }
    if (limit > 0) {
        condition.AppendSz(" ORDER BY lnDateChanged LIMIT ");
        condition.AppendInt(limit);
    }
    condition.AppendChar(')');
    return StatusUpdate(condition.data, nullptr, toState);
}
