// The header database's XML listing: one <eml> element per matching row.
#include "storage/email_header_store.h"

#include "foundation/text/markup_escape.h"
#include "platform/single_lock.h"
#include "storage/email_header_result.h"
#include "storage/sql_database.h"
#include "storage/sql_result.h"
#include "storage/sql_statement.h"

#include <cstring>
#include <strings.h>

namespace {

// The positions of the listing's columns in its rows.
struct HeaderListColumns {
    // These positions are looked up by alias once the query has run. The header table's own
    // columns are not listed here because their positions come from the schema.
    int sender, from, recipients, store, storeId;
};

// Gives "" for a negative position and for SQL NULL alike, so callers may dereference, compare or
// measure the result without a check.
const char* ListValue(CSQLStatement& rows, int position)
{
    const char* text = position >= 0 ? rows.GetText(position) : nullptr;
    return text ? text : "";
}

void AppendListEscaped(CStr& out, const char* text)
{
    out.AppendEscaped(static_cast<int32_t>(strlen(text)), text, kEscapeXml);
}

// Only the value is escaped. The name goes out as it stands, so it must be a literal that is valid
// in XML.
void AppendListAttribute(CStr& out, const char* name, const char* value)
{
    out.AppendSz(name);
    out.AppendSz("=\"");
    AppendListEscaped(out, value);
    out.AppendChar('"');
}

// An empty value still writes its element, as in <error></error>, so that every row has the same
// children.
void AppendListElement(CStr& out, const char* name, const char* value)
{
    out.AppendChar('<');
    out.AppendSz(name);
    out.AppendChar('>');
    AppendListEscaped(out, value);
    out.AppendSz("</");
    out.AppendSz(name);
    out.AppendChar('>');
}

// Uses the index of each schema column directly as a row position. This holds only while the
// SELECT begins with all columns of the header table.
void AppendListRow(CStr& out, CSQLStatement& rows, const CEmailHeaderSchema& schema, const HeaderListColumns& at,
                   bool normalisedSpam)
{
    out.AppendSz("<eml ");
    // A row in any other state gets no del attribute at all.
    const int64_t flags = rows.GetInt64(schema.hFlags.index);
    if (flags == kHeaderDeleted)
        out.AppendSz("del=\"1\" ");
    else if (flags == kHeaderLive)
        out.AppendSz("del=\"0\" ");
    const char* store = ListValue(rows, at.store);
    if (*store) {
        AppendListAttribute(out, "store", store);
        // The uid joins store id and message name: store 7 and name msg1 give uid="7@#msg1".
        // Without a store name both store and uid are left out.
        out.AppendSz("  uid=\"");
        out.AppendSz(ListValue(rows, at.storeId));
        out.AppendSz("@#");
        // Names of imported messages come from their headers, so they are
        // escaped like every other value.
        AppendListEscaped(out, ListValue(rows, schema.hUID.index));
        out.AppendChar('"');
    }
    const char* date = ListValue(rows, schema.hDateEmail.index);
    // The message's own date may be NULL, empty or "-1"; the listing then shows the row's lnDate
    // instead.
    if (!*date || strcmp(date, "-1") == 0)
        date = ListValue(rows, schema.hDate.index);
    out.AppendChar(' ');
    AppendListAttribute(out, "date", date);
    out.AppendChar(' ');
    AppendListAttribute(out, "size", ListValue(rows, schema.hSize.index));
    out.AppendChar(' ');
    AppendListAttribute(out, "rcpt", ListValue(rows, at.recipients));
    out.AppendSz("><from ");
    AppendListAttribute(out, "value", ListValue(rows, at.from));
    out.AppendChar('>');
    AppendListEscaped(out, ListValue(rows, schema.hFromName.index));
    out.AppendSz("</from><sndr ");
    const char* sender = ListValue(rows, at.sender);
    AppendListAttribute(out, "value", sender);
    out.AppendChar('>');
    AppendListEscaped(out, sender);
    out.AppendSz("</sndr>");
    const char* subject = ListValue(rows, schema.hSubject.index);
    // The normalised subject replaces the stored one only in stores whose name contains "spam" in
    // any case, such as "Spam-EU", and only when it is not empty.
    if (normalisedSpam && strcasestr(store, "spam")) {
        const char* normalised = ListValue(rows, schema.hSubjectNorm.index);
        if (*normalised)
            subject = normalised;
    }
    AppendListElement(out, "subj", subject);
    AppendListElement(out, "remoteuid", ListValue(rows, schema.hRemoteUID.index));
    AppendListElement(out, "error", ListValue(rows, schema.hError.index));
    AppendListElement(out, "action", ListValue(rows, schema.hAction.index));
    AppendListElement(out, "reason", ListValue(rows, schema.hReason.index));
    AppendListElement(out, "data", ListValue(rows, schema.hData.index));
    AppendListElement(out, "ipcode", ListValue(rows, schema.hCountry.index));
    AppendListElement(out, "match", ListValue(rows, schema.hMatch.index));
    AppendListElement(out, "ip", ListValue(rows, schema.hIP.index));
    out.AppendSz("</eml>");
}

}  // namespace

// Collects the rows in a local buffer, so text and *rowNumber stay unchanged on failure.
// *rowNumber is read as the number of the first row and written back as the next free number,
// which lets a caller continue the numbering over several calls.
int CEmailHeaderStore::ListXML(const EmailHeaderFilter& given, CStr& text, int32_t* rowNumber, int32_t first,
                               int32_t span)
{
    CSingleLock guard(GetLock(), 1);
    if (!OpenLocked())
        return kHeaderFailed;
    // A negative state means no state filter. It is tested first because -1 has every bit set and
    // would pass for the commit flag.
    if (given.state >= 0 && (given.state & kHeaderCommitFirst))
        CommitBatch();
    CSQLStatement rows;
    rows.Query().Select(false);
    // Must stay the first selection, since anything placed before it would shift the positions
    // AppendListRow reads.
    rows.Query().AddAllColumns(schema.headers);
    AddAddressColumns(rows);
    rows.Query().AddColumn(schema.stores, schema.sName, nullptr, nullptr, "szStore");
    rows.Query().AddColumn(schema.stores, schema.sId, nullptr, nullptr, "nStore");
    // The false leaves offset and count out of the SQL; the loop below cuts the window itself.
    ApplyFilter(rows, ListingFilter(given, false));
    rows.Query().FinishSelect();
    int result = db->Execute(rows);
    if (!SqlSucceeded(result))
        return kHeaderFailed;
    const HeaderListColumns at = {rows.GetColumnIndex("szSender"), rows.GetColumnIndex("szFrom"),
                                  rows.GetColumnIndex("szRcpt"), rows.GetColumnIndex("szStore"),
                                  rows.GetColumnIndex("nStore")};
    const bool normalisedSpam = given.state >= 0 && (given.state & kHeaderNormSubjects);
    CStr listing;
    int32_t number = rowNumber ? *rowNumber : 0;
    for (; result == kSqlRow; result = rows.Next()) {
        // Both ends count: first 10 and span 5 write rows 10 to 15. A -1 lifts the limit on its
        // side.
        if ((first == -1 || number >= first) && (span == -1 || number - first <= span))
            AppendListRow(listing, rows, schema, at, normalisedSpam);
        // Rows outside the window are numbered too, so the final number covers all matches.
        ++number;
    }
    // The loop also ends on an error in mid-read; the partial listing is then dropped.
    if (!SqlSucceeded(result))
        return kHeaderFailed;
    if (rowNumber)
        *rowNumber = number;
    text.Append(listing.length, listing.data);
    return kHeaderOk;
}
