// The e-mail store: row states, header queries and listings, lookups by
// name, short code and recipient, export.
#include "storage/email_store.h"

#include "core/logs/log.h"
#include "core/xml/xml_writer.h"
#include "foundation/files/mem_stream.h"
#include "foundation/containers/sz_list.h"
#include "message/email.h"
#include "platform/single_lock.h"
#include "storage/email_header_result.h"

#include <cstring>
#include <string>

// Changes only the row's state and leaves the message file alone. A null email is ignored, and the
// result is 0 either way, so a caller cannot learn from it whether a row was changed.
int CEmailStore::MarkDeleted(CEmail* email)
{
    if (email)
        headers.SetStatusByName(email->GetName(), kHeaderDeleted);
    return 0;
}

int CEmailStore::MarkDeletedList(const CSZListBase& names)
{
    headers.SetStatusByNames(names, kHeaderDeleted);
    return 0;
}

int CEmailStore::MarkDeletedByName(const char* name)
{
    headers.SetStatusByName(name, kHeaderDeleted);
    return 0;
}

int CEmailStore::RestoreList(const CSZListBase& names)
{
    headers.SetStatusByNames(names, kHeaderLive);
    return 0;
}

int CEmailStore::RestoreByName(const char* name)
{
    headers.SetStatusByName(name, kHeaderLive);
    return 0;
}

// Rows in this state are what ApplyRetention collects and deletes together with their files, so
// the actual removal waits for a later retention pass.
int CEmailStore::MarkPurgeList(const CSZListBase& names)
{
    headers.SetStatusByNames(names, kHeaderPurge);
    return 0;
}

int CEmailStore::MarkPurgeByName(const char* name)
{
    headers.SetStatusByName(name, kHeaderPurge);
    return 0;
}

// The two zeros stand where EnforceMaximum passes a row count and ApplyRetention a time limit, so
// neither restricts the change here. The files go later, in batches: 1200 purge rows take the
// mirror three passes of 500, 500 and 200.
int CEmailStore::PurgeDeleted()
{
    headers.UpdateStatus(retention.GetStoreId(), true, 0, 0, kHeaderDeleted, kHeaderPurge);
    return 0;
}

int CEmailStore::MirrorHeader(CEmail* email)
{
    return headers.InsertHeader(retention.GetStoreId(), email);
}

int CEmailStore::QueryHeaders(std::unique_ptr<CEmailHeaderQuery>* cursor, const char* name, const char* shortCode)
{
    if (!Mirrors())
        return kEmailStoreNoMirror;
    Rescan();
    return headers.QueryByUID(retention.GetStoreId(), cursor, name, shortCode) == kHeaderOk ? kEmailStoreOk
                                                                                           : kEmailStoreNoMirror;
}

// Leaves count unwritten when there is no mirror, so callers set it beforehand, as LogTotals does.
int CEmailStore::CountHeaders(int32_t state, const CSZListBase* recipients, int32_t limit, int64_t* count)
{
    if (!Mirrors())
        return kEmailStoreNoMirror;
    Rescan();
    return headers.CountRows(retention.GetStoreId(), state, recipients, limit, count) == kHeaderOk
               ? kEmailStoreOk
               : kEmailStoreNoMirror;
}

int CEmailStore::QueryHeadersByIds(const CSZListBase* names, std::unique_ptr<CEmailHeaderQuery>* cursor)
{
    if (!names || !Mirrors())
        return kEmailStoreNoList;
    Rescan();
    return headers.QueryByNames(retention.GetStoreId(), *names, cursor) == kHeaderOk ? kEmailStoreOk
                                                                                      : kEmailStoreNoList;
}

int CEmailStore::SearchHeaders(int32_t state, std::unique_ptr<CEmailHeaderQuery>* cursor,
                               const CSZListBase* recipients, int32_t offset, int32_t count,
                               const char* filterText, int32_t filterFlags, const char* sortKeys)
{
    if (!Mirrors())
        return kEmailStoreNoMirror;
    Rescan();
    EmailHeaderFilter filter;
    filter.storeId = retention.GetStoreId();
    filter.state = state;
    filter.recipients = recipients;
    filter.offset = offset;
    filter.count = count;
    filter.filterText = filterText;
    filter.filterFlags = filterFlags;
    filter.sortKeys = sortKeys;
    return headers.QuerySorted(filter, cursor) == kHeaderOk ? kEmailStoreOk : kEmailStoreNoMirror;
}

// Takes one of three paths: clear by time alone, mark matching rows in place, or move the matches
// to target. An empty filterText counts as none, and filterFlags are not looked at in that choice,
// so flags without text, recipients or target still lead to Clear.
int CEmailStore::UpdateMessages(const char* filterText, int32_t filterFlags, int64_t time,
                                const CSZListBase* recipients, CEmailStore* target)
{
    // A filter that selects messages never clears the whole store.
    if (!recipients && !target && (!filterText || !*filterText)) {
        Clear(time);
        return 0;
    }
    if (!target) {
        headers.SetStatusByFilter(retention.GetStoreId(), filterText, filterFlags, time, recipients, 0);
        return 0;
    }
    // Messages handed to another store take their files along: each is
    // moved (its row with it), then marked deleted there.
    EmailHeaderFilter filter;
    filter.storeId = retention.GetStoreId();
    filter.state = kHeaderLive | kHeaderCommitFirst;
    filter.recipients = recipients;
    filter.filterText = filterText;
    filter.filterFlags = filterFlags;
    filter.before = time;
    CSZList names;
    {
        // This inner scope ends the query before MoveMessages changes the rows it reads; the
        // copied names outlive it.
        std::unique_ptr<CEmailHeaderQuery> cursor;
        headers.QuerySorted(filter, &cursor);
        // The cursor arrives standing on its first row, so a name is read before the first Next; a
        // null cursor starts at kHeaderNoRow and skips the loop.
        for (int more = cursor ? kHeaderOk : kHeaderNoRow; more == kHeaderOk; more = cursor->Next())
            names.AddCopy(cursor->Text(kHeaderColName));
    }
    MoveMessages(names, target);
    if (names.count > 0)
        target->MarkDeletedList(names);
    return 0;
}

int CEmailStore::StatusXML(const EmailStoreListing& listing)
{
    if (!Mirrors())
        return kEmailStoreNoMirror;
    if (listing.result)
        *listing.result = 0;
    Rescan();
    // -1 asks for the rows regardless of changes. Otherwise the caller's time must be earlier than
    // the change time: with a change at 100, a value of 100 gives kEmailStoreNothingNew and 99
    // goes on to the listing.
    if (listing.changedSince != -1 && listing.changedSince >= files.GetChangeTime())
        return kEmailStoreNothingNew;
    EmailHeaderFilter filter;
    filter.storeId = (listing.flags & 0x10) ? retention.GetStoreId() : 0;
    // The low four flag bits select row states, while 0x10 above only decides whether the store's
    // id goes into the filter: flags of 0x11 ask for state bits 0x1 in this store.
    filter.state = (listing.flags & 0xf) | (listing.flags & kHeaderNormSubjects) | kHeaderCommitFirst;
    filter.recipients = listing.recipients;
    filter.filterText = listing.filterText;
    filter.filterFlags = listing.filterFlags;
    filter.sortKeys = listing.sortKeys;
    // The mirror's state is read before the rows: a pass that ends while
    // they are listed must not make a listing of its half-done rows "ready".
    const int32_t state = mirror->GetState();
    CStr rows;
    int32_t total = 0;
    if (headers.ListXML(filter, rows, &total, listing.first, listing.span) != kHeaderOk)
        return kEmailStoreFailed;
    // out may be null, in which case the rows are still queried and only the result code tells the
    // caller anything. A failed query returns before out is touched.
    if (!listing.out)
        return kEmailStoreOk;
    const std::string totalText = std::to_string(total);
    // A failed scan counts as ready here: only the running and not-started states give "false".
    const char* ready = state == kMirrorRunning || state == kMirrorNotStarted ? "false" : "true";
    listing.out->AppendSz("<store");
    XMLWriteAttribute(*listing.out, 5, "total", static_cast<int32_t>(totalText.size()), totalText.c_str());
    XMLWriteAttribute(*listing.out, 5, "ready", static_cast<int32_t>(strlen(ready)), ready);
    listing.out->AppendChar('>');
    listing.out->Append(rows.length, rows.data);
    listing.out->AppendSz("</store>");
    return kEmailStoreOk;
}

void CEmailStore::LogTotals(CLog& log)
{
    // Tested first because the totals cost four counting queries, which are skipped when the log's
    // level or type mask rules the line out.
    if (log.GetLevel() <= 4 || !(log.GetTypeMask() & 8))
        return;
    int64_t all = 0, active = 0, deleted = 0, purge = 0;
    CountHeaders(-1, nullptr, 0, &all);
    CountHeaders(kHeaderLive, nullptr, 0, &active);
    CountHeaders(kHeaderDeleted, nullptr, 0, &deleted);
    CountHeaders(kHeaderPurge, nullptr, 0, &purge);
    log.Printf(3, 5, "Store Total: %ld (%ld active, %ld deleted, %ld to purge)", static_cast<long>(all),
               static_cast<long>(active), static_cast<long>(deleted), static_cast<long>(purge));
}

void CEmailStore::ReleaseDatabases()
{
    headers.Release(1);
    headers.Vacuum();
}

std::unique_ptr<CStoreEmail> CEmailStore::FindByShortcode(const char* shortCode)
{
    CStr name;
    if (headers.FindByShortcode(shortCode, name) != kHeaderOk)
        return nullptr;
    return FindByName(name.data);
}

std::unique_ptr<CStoreEmail> CEmailStore::FindForRecipient(const char* rowId, const CSZListBase& recipients,
                                                           CStr& address)
{
    CStr name;
    if (headers.FindRecipientMatch(rowId, name, recipients, address) != kHeaderOk)
        return nullptr;
    return FindByName(name.data);
}

// "box@#m1" gives the name m1, "m1" is taken whole, and null becomes an empty name. The first
// marker splits, so a later one stays part of the name. The name is set even when no store is
// found.
int CEmailStore::FindStoreOf(const char* id, CStr& storeName, CStr& name)
{
    const char* text = id ? id : "";
    const char* marker = strstr(text, "@#");
    name.Set(0, "");
    name.AppendSz(marker ? marker + 2 : text);
    return headers.FindStoreName(name.data, storeName) == kHeaderOk ? kEmailStoreOk : kEmailStoreFailed;
}

int CEmailStore::FilterByRecipients(CSZList& ids, const CSZListBase& recipients)
{
    return headers.FilterByRecipients(ids, recipients) == kHeaderOk ? kEmailStoreOk : kEmailStoreFailed;
}

int CEmailStore::Export(const char* name, CStr& out, int32_t maxLength)
{
    std::unique_ptr<CEmail> email = FindByName(name);
    if (!email)
        return kEmailStoreNoMessage;
    email->SetContentWrite(1);
    email->SetModified(1);
    CMemStream stream;
    email->WriteTo(&stream, maxLength);
    email->ReleaseData();
    const int32_t size = static_cast<int32_t>(stream.GetSize());
    // The limit is tested against the written size at twice maxLength: with 1000, a size of 1999
    // passes and 2000 is refused. A maxLength of -1 lifts it.
    if (maxLength != -1 && size >= 2 * maxLength)
        return kEmailStoreTooLarge;
    // out is first touched here, so a missing or oversized message leaves the caller's text as it
    // was.
    out.Set(0, "");
    out.Append(stream.buffer.length, stream.buffer.data);
    return kEmailStoreOk;
}
