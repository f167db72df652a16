// The header database: rows written, re-stated and deleted, and the address
// reference counts that go with them.
#include "storage/email_header_store.h"

#include "foundation/mb_helpers.h"
#include "foundation/sz_list_base.h"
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

int CEmailHeaderStore::RegisterStore(const char* storeName, int64_t* storeId)
{
    CSingleLock guard(GetLock(), 1);
    if (!OpenLocked())
        return kHeaderFailed;
    CSQLStatement find;
    find.SelectAllWhere(schema.stores, schema.sName, storeName ? storeName : "");
    int result = db->Execute(find);
    if (result == kSqlRow) {
        if (storeId)
            *storeId = find.GetFirstInt64();
        return kHeaderOk;
    }
    if (!SqlSucceeded(result))
        return kHeaderFailed;
    CSQLStatement add;
    add.InsertInto(schema.stores);
    add.SetText(schema.sName, storeName ? storeName : "");
    add.SetText(schema.sStatus, "created");
    add.FinishInsert();
    if (!SqlSucceeded(db->Execute(add)))
        return kHeaderFailed;
    if (storeId)
        *storeId = db->LastInsertRowid();
    return kHeaderOk;
}

int CEmailHeaderStore::AddAddressRef(const std::string& address, int64_t* addressId)
{
    std::vector<char> lower(address.begin(), address.end());
    lower.push_back(0);
    StrLowerNMb(static_cast<int32_t>(address.size()), lower.data());
    const int result = db->LookupOrInsert(schema.addresses, schema.aAddress, lower.data(), addressId, schema.aRefs, 1);
    return SqlSucceeded(result) ? kHeaderOk : kHeaderBadArgument;
}

int CEmailHeaderStore::InsertHeader(int64_t storeId, const EmailHeaderRow& row)
{
    CSingleLock guard(GetLock(), 1);
    if (!OpenLocked())
        return kHeaderFailed;
    if (storeId == 0 || row.name.empty())
        return kHeaderBadArgument;
    BeginBatch();
    ++batchCounter;
    int64_t senderId = 0;
    int64_t fromId = 0;
    AddAddressRef(row.sender, &senderId);
    AddAddressRef(row.from, &fromId);
    const time_t now = clock();
    CSQLStatement insert;
    insert.InsertInto(schema.headers);
    insert.SetInt64(schema.hStore, storeId);
    insert.SetInt(schema.hFlags, kHeaderLive);
    insert.SetInt64(schema.hDate, now);
    insert.SetInt64(schema.hDateChanged, now);
    insert.SetText(schema.hShortcode, row.shortcode.c_str());
    insert.SetInt64(schema.hSize, row.size);
    insert.SetInt64(schema.hDateEmail, row.dateEmail);
    insert.SetText(schema.hUID, row.name.c_str());
    insert.SetText(schema.hCountry, row.country.c_str());
    insert.SetText(schema.hIP, row.ip.c_str());
    insert.SetText(schema.hSubject, row.subject.c_str());
    insert.SetText(schema.hSubjectNorm, row.subjectNorm.c_str());
    insert.SetInt64(schema.hSender, senderId);
    insert.SetInt64(schema.hFrom, fromId);
    insert.SetText(schema.hFromName, row.fromName.c_str());
    insert.SetText(schema.hAction, row.action.c_str());
    insert.SetText(schema.hReason, row.reason.c_str());
    insert.SetText(schema.hData, row.data.c_str());
    insert.SetText(schema.hError, row.error.c_str());
    insert.SetText(schema.hMatch, row.match.c_str());
    insert.SetText(schema.hRemoteUID, row.remoteUid.c_str());
    insert.SetText(schema.hVirus, row.virus.c_str());
    insert.FinishInsert();
    int result = kHeaderBadArgument;
    if (SqlSucceeded(db->Execute(insert))) {
        const int64_t rowId = db->LastInsertRowid();
        for (const std::string& recipient : row.recipients) {
            int64_t addressId = 0;
            AddAddressRef(recipient, &addressId);
            CSQLStatement link;
            link.InsertInto(schema.recipients);
            link.SetInt64(schema.rEmail, rowId);
            link.SetInt64(schema.rAddress, addressId);
            link.FinishInsert();
            db->Execute(link);
        }
        result = kHeaderOk;
    }
    if (batchCounter > kHeaderBatchInserts)
        CommitBatch();
    return result;
}

int CEmailHeaderStore::InsertHeader(int64_t storeId, CEmail* email)
{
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
    links.SetSz("DELETE FROM tabRcptAddr WHERE uidEmail IN (SELECT tabEmailHeaders.uid FROM tabEmailHeaders "
                "WHERE tabEmailHeaders.szUID=?)");
    links.Bindings().AddText(name ? name : "");
    if (ExecuteWrite(links) != kHeaderOk)
        return kHeaderFailed;
    CSQLStatement rows("DELETE FROM tabEmailHeaders WHERE szUID=?");
    rows.Bindings().AddText(name ? name : "");
    if (ExecuteWrite(rows) != kHeaderOk)
        return kHeaderFailed;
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
    deletedTotal += static_cast<int32_t>(ids.size());
    CSQLStatement links;
    links.SetSz("DELETE FROM tabRcptAddr WHERE ");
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

void CEmailHeaderStore::PurgeUnusedAddresses()
{
    CSingleLock guard(GetLock(), 1);
    if (deletedTotal <= kHeaderPurgeAfter)
        return;
    deletedTotal = 0;
    db->ExecuteSQL("DELETE FROM tabEmailAddress WHERE nRefs=0");
}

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

int CEmailHeaderStore::StatusUpdate(const char* condition, const CSQLBindings* values, int32_t state)
{
    BeginBatch();
    CSQLStatement update("UPDATE tabEmailHeaders SET nFlags=");
    update.AppendInt(state);
    update.AppendSz(",lnDateChanged=");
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
    condition.AddInTexts("szUID", true, names, true);
    return StatusUpdate(condition.data, &condition.values, state);
}

int CEmailHeaderStore::UpdateStatus(int64_t storeId, bool allRows, int32_t limit, int64_t before,
                                    int32_t fromState, int32_t toState)
{
    CSingleLock guard(GetLock(), 1);
    if (!(allRows || limit > 0 || before > 0) || !OpenLocked())
        return kHeaderFailed;
    CSZBuf condition("uid IN (SELECT uid FROM tabEmailHeaders WHERE uidStore=");
    condition.AppendInt64(storeId);
    if (fromState >= 0) {
        condition.AppendSz(" AND nFlags=");
        condition.AppendInt(fromState);
    }
    if (before > 0) {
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
