/*
 * Describes the header database's tables and columns as objects and creates them on a connection.
 * The constructor names the tables first, then attaches each column to its table, and CreateTables
 * passes the finished definitions to the database. CreateTriggers works from fixed SQL text
 * instead, so a renamed table or column must be changed there too, and it has to run after
 * CreateTables because its triggers sit on two of those tables. The triggers only lower the
 * address reference counts; raising them is left to the code that inserts rows.
 */
#include "storage/email_header_schema.h"

#include "storage/sql_database.h"
#include "storage/sql_result.h"
#include "storage/sql_statement.h"

namespace {

constexpr const char* kHeaderKeyAuto = "PRIMARY KEY AUTOINCREMENT";
constexpr const char* kHeaderIndexed = "INDEX";
// SQLite does not enforce the length in a VARCHAR type, so longer subjects and addresses are still
// stored whole.
constexpr const char* kHeaderText = "VARCHAR(45)";
constexpr const char* kHeaderNumber = "INTEGER";

}  // namespace

CEmailHeaderSchema::CEmailHeaderSchema()
{
    headers.SetName("tabEmailHeaders", 0);
    stores.SetName("tabStore", 0);
    addresses.SetName("tabEmailAddress", 0);
    recipients.SetName("tabRcptAddr", 0);

    // With AUTOINCREMENT SQLite does not hand out the id of a deleted row again, so a recipient
    // row left behind cannot attach itself to a later message.
    hId.SetPlain(headers, "uid", kHeaderNumber, kHeaderKeyAuto);
    hStore.SetInteger(headers, "uidStore", &stores, &sId, kHeaderIndexed);
    hFlags.SetPlain(headers, "nFlags", kHeaderNumber, kHeaderIndexed);
    hDate.SetPlain(headers, "lnDate", kHeaderNumber, kHeaderIndexed);
    hDateChanged.SetPlain(headers, "lnDateChanged", kHeaderNumber, kHeaderIndexed);
    hShortcode.SetPlain(headers, "szShortcode", kHeaderText, "");
    hSize.SetPlain(headers, "nSize", kHeaderNumber, "");
    hDateEmail.SetPlain(headers, "lnDateEmail", kHeaderNumber, "");
    hUID.SetPlain(headers, "szUID", kHeaderText, "");
    hCountry.SetPlain(headers, "szCntry", kHeaderText, "");
    hIP.SetPlain(headers, "szIP", kHeaderText, "");
    hSubject.SetPlain(headers, "szSubj", kHeaderText, "");
    hSubjectNorm.SetPlain(headers, "szSubjNorm", kHeaderText, "");
    // Sender and From are ids into tabEmailAddress, each holding one reference there; the display
    // name in szFrm is plain text in the row.
    hSender.SetInteger(headers, "uidSndr", &addresses, &aId, kHeaderIndexed);
    hFrom.SetInteger(headers, "uidFrom", &addresses, &aId, kHeaderIndexed);
    hFromName.SetPlain(headers, "szFrm", kHeaderText, "");
    hAction.SetPlain(headers, "szAction", kHeaderText, "");
    hReason.SetPlain(headers, "szReason", kHeaderText, "");
    hData.SetPlain(headers, "szData", kHeaderText, "");
    hError.SetPlain(headers, "szError", kHeaderText, "");
    hRemoteUID.SetPlain(headers, "szRemoteUID", kHeaderText, "");
    hMatch.SetPlain(headers, "szMatch", kHeaderText, "");
    hVirus.SetPlain(headers, "szVirus", kHeaderText, "");

    sId.SetPlain(stores, "uid", kHeaderNumber, kHeaderKeyAuto);
    sName.SetPlain(stores, "szName", kHeaderText, "");
    sStatus.SetPlain(stores, "szStatus", kHeaderText, "");

    aId.SetPlain(addresses, "uid", kHeaderNumber, kHeaderKeyAuto);
    aAddress.SetPlain(addresses, "szAddress", kHeaderText, kHeaderIndexed);
    aRefs.SetPlain(addresses, "nRefs", kHeaderNumber, kHeaderIndexed);

    rEmail.SetInteger(recipients, "uidEmail", &headers, &hId, kHeaderIndexed);
    rAddress.SetInteger(recipients, "uidAddr", &addresses, &aId, kHeaderIndexed);
}

void CEmailHeaderSchema::CreateTables(CSQLDatabase& db) const
{
    db.CreateTable(headers);
    db.CreateTable(stores);
    db.CreateTable(addresses);
    db.CreateTable(recipients);
    // Release and delete find a message's row by its name; the column's
    // definition stays as it always was.
    CSQLStatement index;
    index.Ddl().WriteCreateIndex(headers, hUID, nullptr);
    index.Ddl().EndIndex();
    db.Execute(index);
}

int CEmailHeaderSchema::CreateTriggers(CSQLDatabase& db)
{
    // Each deleted link gives back one reference. A link whose uidAddr is NULL lowers nothing,
    // since a comparison with NULL matches no row.
    const int result = db.ExecuteSQL(
        "CREATE TRIGGER IF NOT EXISTS trgdeltabRcptAddr AFTER DELETE ON tabRcptAddr FOR EACH ROW BEGIN "
        "UPDATE tabEmailAddress SET nRefs=nRefs-1 WHERE tabEmailAddress.uid=old.uidAddr; END");
    if (!SqlSucceeded(result))
        return result;
    // Two separate updates are needed because an address that is both sender and From was counted
    // twice on insert: its nRefs of 2 goes to 1 and then to 0. A single update matching either id
    // would lower it only once.
    return db.ExecuteSQL(
        "CREATE TRIGGER IF NOT EXISTS trgdeltabEmailHeaders AFTER DELETE ON tabEmailHeaders FOR EACH ROW BEGIN "
        "UPDATE tabEmailAddress SET nRefs=nRefs-1 WHERE tabEmailAddress.uid=old.uidSndr;"
        "UPDATE tabEmailAddress SET nRefs=nRefs-1 WHERE tabEmailAddress.uid=old.uidFrom; END");
}
