// libFuzzer harness for the filter language of header searches (typed by
// administrators and web users) and the sort keys of listings. Every
// condition written must prepare as SQL over the header tables, with one
// bound value per marker, and must run.
#include "storage/email_header_filter.h"
#include "storage/sql_where.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Builds the tables in memory with one row in each of the three that hold mail data, so that a
// condition has a row to be evaluated against. A column that a filter or sort key uses must exist
// here, or preparing the statement fails and the run aborts.
sqlite3* FuzzHeaderTables()
{
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK)
        std::abort();
    const char* schema =
        "CREATE TABLE tabStore (uid INTEGER PRIMARY KEY AUTOINCREMENT,szName VARCHAR(45),szStatus VARCHAR(45));"
        "CREATE TABLE tabEmailAddress (uid INTEGER PRIMARY KEY AUTOINCREMENT,szAddress VARCHAR(45),nRefs INTEGER);"
        "CREATE TABLE tabEmailHeaders (uid INTEGER PRIMARY KEY AUTOINCREMENT,uidStore INTEGER,nFlags INTEGER,"
        "lnDate INTEGER,lnDateChanged INTEGER,szShortcode VARCHAR(45),nSize INTEGER,lnDateEmail INTEGER,"
        "szUID VARCHAR(45),szCntry VARCHAR(45),szIP VARCHAR(45),szSubj VARCHAR(45),szSubjNorm VARCHAR(45),"
        "uidSndr INTEGER,uidFrom INTEGER,szFrm VARCHAR(45),szAction VARCHAR(45),szReason VARCHAR(45),"
        "szData VARCHAR(45),szError VARCHAR(45),szRemoteUID VARCHAR(45),szMatch VARCHAR(45),szVirus VARCHAR(45));"
        "CREATE TABLE tabRcptAddr (uidEmail INTEGER,uidAddr INTEGER);"
        "INSERT INTO tabEmailAddress (szAddress,nRefs) VALUES ('a@b.c',2);"
        "INSERT INTO tabEmailHeaders (uidStore,nFlags,szSubj,szMatch,uidSndr,uidFrom) VALUES (1,2,'x','50',1,1);"
        "INSERT INTO tabRcptAddr VALUES (1,1);";
    if (sqlite3_exec(db, schema, nullptr, nullptr, nullptr) != SQLITE_OK)
        std::abort();
    return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built on the first input that gets here and shared by later ones; the runs only select, so
    // the rows stay as inserted.
    static sqlite3* db = FuzzHeaderTables();
    if (size < 2)
        return 0;
    // Twelve bits, low byte first: the bytes 0x34 0x12 give 0x234.
    const int32_t flags = (data[0] | data[1] << 8) & 0xfff;
    // Filter texts arrive as C strings.
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    // A zero byte would end the text early at c_str(), so such inputs are skipped.
    if (text.find('\0') != std::string::npos)
        return 0;

    const std::string order = HeaderSortText(text.c_str());
    CSQLWhere where;
    AppendHeaderFilter(ParseHeaderFilter(text.c_str(), flags), where);
    // The empty aliases give the result three columns the table lacks, which ORDER BY can then
    // name.
    std::string sql = "SELECT tabEmailHeaders.*,'' AS szSender,'' AS szFrom,'' AS szRcpt FROM tabEmailHeaders";
    if (where.length > 0)
        sql += std::string(" WHERE ") + where.data;
    if (!order.empty())
        sql += " ORDER BY " + order;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        std::abort();
    // Counted before binding: a condition with two markers must have brought exactly two values.
    if (static_cast<size_t>(sqlite3_bind_parameter_count(statement)) != where.values.Count())
        std::abort();
    if (where.values.BindTo(statement) != SQLITE_OK)
        std::abort();
    int step = SQLITE_ROW;
    // Some SQL errors appear only while rows are evaluated, so the statement is stepped until it
    // stops returning rows; anything but SQLITE_DONE is then a failure.
    while (step == SQLITE_ROW)
        step = sqlite3_step(statement);
    if (step != SQLITE_DONE)
        std::abort();
    // The connection outlives the run, so an unfinalized statement would stay allocated for each
    // input.
    sqlite3_finalize(statement);
    return 0;
}
