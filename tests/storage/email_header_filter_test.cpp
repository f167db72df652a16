// The filter language and sort keys of header searches: the conditions they
// write (every value bound), and the rows they find compared with the same
// conditions typed into the sqlite3 program.
#include "storage/email_header_filter.h"
#include "storage/email_header_result.h"
#include "storage/sql_where.h"
#include "tests/storage/email_header_fixture.h"
#include "tests/support/storage/sql_scratch.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// One filter text with the SQL it must produce. The SQL holds only question marks, so the values
// are checked apart from it.
struct FilterCase {
    const char* text;
    // Bit mask of the fields to search. A prefix such as action= counts only when its own bit is
    // set: with 0x200 it selects the action column, with 0x10 the whole text is searched for in
    // the subject.
    int32_t flags;
    const char* condition;
    // One entry per question mark, in the same order. An empty list means nothing is bound, while
    // a list holding one empty string means an empty value is bound, as for "action=".
    std::vector<std::string> bound;
};

// A plain word is wrapped for a substring search, so bob binds %bob%. A word with its own
// wildcards is translated and not wrapped: ? becomes _ and * becomes %, so b?b* binds b_b%. A
// literal percent sign is escaped, and only then does the ESCAPE clause appear. Match ranges must
// rise and need an operator or a dash: match80 and match80-50 give no condition at all, not a text
// search. Overlong numbers are held to eighteen nines, and the comma in 1,000 is dropped.
const FilterCase kFilterCases[] = {
    {"action=spam+virus", 0x200, "(tabEmailHeaders.szAction=? OR tabEmailHeaders.szAction=?)", {"spam", "virus"}},
    {" **Subject=Hello, World* ", 0x10, "(tabEmailHeaders.szSubj=? OR tabEmailHeaders.szSubj=?)",
     {"Hello", "World"}},
    {"country=de", 0x100, "(tabEmailHeaders.szCntry=?)", {"de"}},
    {"ip=10.0.0.1 10.0.0.2", 0x80, "(tabEmailHeaders.szIP=? OR tabEmailHeaders.szIP=?)", {"10.0.0.1", "10.0.0.2"}},
    {"from=Boss@X.org", 0x4,
     "(tabEmailHeaders.uidFrom IN (SELECT tabEmailAddress.uid FROM tabEmailAddress WHERE "
     "tabEmailAddress.szAddress=?))",
     {"Boss@X.org"}},
    {"action=", 0x200, "(tabEmailHeaders.szAction=?)", {""}},
    {"action=spam", 0x10, "(tabEmailHeaders.szSubj LIKE ? OR tabEmailHeaders.szSubjNorm LIKE ?)",
     {"%action=spam%", "%action=spam%"}},
    {"match50-80", 0x1, "tabEmailHeaders.szMatch>? AND tabEmailHeaders.szMatch<?", {"50", "80"}},
    {"match0-50", 0x1, "tabEmailHeaders.szMatch>? AND tabEmailHeaders.szMatch<?", {"0", "50"}},
    {"match=85", 0x1, "tabEmailHeaders.szMatch=?", {"85%"}},
    {"match<50", 0x1, "tabEmailHeaders.szMatch<?", {"50"}},
    {"SCORE>1,000", 0x1, "tabEmailHeaders.szMatch>?", {"1000"}},
    {"match<99999999999999999999999", 0x1, "tabEmailHeaders.szMatch<?", {"999999999999999999"}},
    {"match80", 0x1, "", {}},
    {"match80-50", 0x1, "", {}},
    {"matchless", 0x1, "", {}},
    {"100%", 0x10,
     "(tabEmailHeaders.szSubj LIKE ? ESCAPE '\\' OR tabEmailHeaders.szSubjNorm LIKE ? ESCAPE '\\')",
     {"%100\\%%", "%100\\%%"}},
    {"bob", 0x7,
     "(tabEmailHeaders.uidSndr IN (SELECT tabEmailAddress.uid FROM tabEmailAddress WHERE tabEmailAddress.szAddress "
     "LIKE ?) OR tabEmailHeaders.uidFrom IN (SELECT tabEmailAddress.uid FROM tabEmailAddress WHERE "
     "tabEmailAddress.szAddress LIKE ?) OR tabEmailHeaders.uid IN (SELECT tabRcptAddr.uidEmail FROM "
     "tabRcptAddr,tabEmailAddress WHERE tabRcptAddr.uidAddr=tabEmailAddress.uid AND tabEmailAddress.szAddress LIKE "
     "?))",
     {"%bob%", "%bob%", "%bob%"}},
    {"b?b*", 0xfe8,
     "(tabEmailHeaders.szFrm LIKE ? OR tabEmailHeaders.szAction LIKE ? OR tabEmailHeaders.szReason LIKE ? OR "
     "tabEmailHeaders.szData LIKE ? OR tabEmailHeaders.szError LIKE ? OR tabEmailHeaders.szUID LIKE ? OR "
     "tabEmailHeaders.szCntry LIKE ? OR tabEmailHeaders.szIP LIKE ?)",
     {"b_b%", "b_b%", "b_b%", "b_b%", "b_b%", "b_b%", "b_b%", "b_b%"}},
    {"x' OR 1=1 --", 0x20, "(tabEmailHeaders.szReason LIKE ?)", {"%x' OR 1=1 --%"}},
    {"anything", 0x1000, "", {}},
    {"anything", 0, "", {}},
    {"", 0x10, "", {}},
};

TEST(HeaderFilter, ConditionsAndBoundValues)
{
    for (const FilterCase& test : kFilterCases) {
        // The mask prints in decimal, so 0x200 shows as 512 in a failure message.
        SCOPED_TRACE(std::string(test.text) + " / " + std::to_string(test.flags));
        // A fresh object for each case, because the filter appends to whatever conditions are
        // already there.
        CSQLWhere where;
        AppendHeaderFilter(ParseHeaderFilter(test.text, test.flags), where);
        EXPECT_EQ(SqlTextOf(where), test.condition);
        EXPECT_EQ(SqlBoundOf(where.values), test.bound);
    }
}

TEST(HeaderFilter, SortKeys)
{
    // A single key gets the newest date first as tie-breaker, unless it is the date itself. Two
    // keys are taken as written, and an unknown one still counts as written: "bogus,-size" gives
    // nSize DESC with no date added. Keys are case-sensitive, so "Size" gives no order.
    const std::pair<const char*, const char*> cases[] = {
        {"-size", "nSize DESC,lnDateEmail DESC"},
        {"subj,-date", "szSubj COLLATE NOCASE,lnDateEmail DESC"},
        {"date", "lnDateEmail"},
        {"-time", "lnDateEmail DESC"},
        {"remoteuid", "szRemoteUID,lnDateEmail DESC"},
        {"reason", "szReason COLLATE NOCASE,lnDateEmail DESC"},
        {"sndr,rcpt", "szSender,szRcpt"},
        {"bogus", ""},
        {"bogus,-size", "nSize DESC"},
        {"Size", ""},
        {"", ""},
    };
    for (const auto& [keys, text] : cases)
        EXPECT_EQ(HeaderSortText(keys), text) << keys;
}

// The rows a filter finds through the header database and through the
// condition the filter stands for, typed into the sqlite3 program.
class HeaderFilterOracle : public HeaderDbTest {
protected:
    void SetUp() override
    {
        HeaderDbTest::SetUp();
        const int64_t error = Register("error");
        struct Made {
            const char* name;
            const char* match;
            const char* action;
            const char* subject;
            const char* from;
            // Refers to the braced strings without owning them. They live as long as the rows
            // array does, so a Made built from a temporary list and kept longer would dangle.
            std::initializer_list<std::string> recipients;
        };
        // Subjects a and d contain "100%" but b only "100", which an unescaped percent sign would
        // also match. Message e has two recipients at x.org, which exposes duplicate rows.
        const Made rows[] = {
            {"a", "45", "spam", "Win 100% now", "boss@x.org", {"one@x.org"}},
            {"b", "55", "virus", "100 reasons", "Boss@X.org", {"two@y.org", "one@x.org"}},
            {"c", "79", "ok", "hello", "other@x.org", {"three@x.org"}},
            {"d", "85", "spam", "it's 100%!", "boss@x.org", {"four@z.org"}},
            {"e", "85%", "", "plain", "x@y.org", {"one@x.org", "five@x.org"}},
            {"f", "100", "virus", "o'clock", "y@y.org", {"six@y.org"}},
            {"g", "9", "spam", "50% off", "z@y.org", {"seven@x.org"}},
        };
        for (const Made& made : rows) {
            EmailHeaderRow row = HeaderTestRow(made.name, "s@x.org", made.from, made.recipients);
            row.match = made.match;
            row.action = made.action;
            row.subject = made.subject;
            // A fatal failure here makes GoogleTest skip the test body, so no test runs on a
            // partly filled table.
            ASSERT_EQ(store->InsertHeader(error, row), kHeaderOk);
        }
    }

    // Returns the names of the rows found, one per line, in the same form as Typed so the two
    // strings can be compared directly. The recipient list is only borrowed and must outlive the
    // call.
    std::string Ours(const char* text, int32_t flags, const CSZListBase* recipients = nullptr)
    {
        EmailHeaderFilter filter;
        filter.filterText = text;
        filter.filterFlags = flags;
        filter.recipients = recipients;
        // Order matters in the string comparison, so this has to agree with the ORDER BY in Typed.
        filter.sortKeys = "uid";
        filter.state = kHeaderLive | kHeaderCommitFirst;
        std::unique_ptr<CEmailHeaderQuery> cursor;
        EXPECT_EQ(store->QuerySorted(filter, &cursor), kHeaderOk);
        std::string names;
        // The cursor already stands on its first row, so a row is read before Next is called. A
        // null cursor skips the loop and gives an empty string.
        for (int more = cursor ? kHeaderOk : kHeaderNoRow; more == kHeaderOk; more = cursor->Next())
            names += std::string(cursor->Text(kHeaderColName)) + "\n";
        return names;
    }

    // The condition is pasted in as SQL, so quotes in it must be doubled by hand, as in 'it''s'.
    std::string Typed(const std::string& condition)
    {
        return Sqlite3("SELECT szUID FROM tabEmailHeaders WHERE " + condition + " ORDER BY szUID;");
    }
};

TEST_F(HeaderFilterOracle, FiltersFindWhatTheirConditionsFindInSqlite3)
{
    struct OracleCase {
        const char* text;
        int32_t flags;
        const char* typed;
    };
    // Match limits are typed as bare numbers although the filter binds them as text, so agreement
    // also shows that the column compares both alike. The match cases carry the subject bit 0x10,
    // which does not affect them.
    const OracleCase cases[] = {
        {"match50-80", 0x10, "tabEmailHeaders.szMatch>50 AND tabEmailHeaders.szMatch<80"},
        {"match0-50", 0x10, "tabEmailHeaders.szMatch>0 AND tabEmailHeaders.szMatch<50"},
        {"match=85", 0x10, "tabEmailHeaders.szMatch='85%'"},
        {"match<50", 0x10, "tabEmailHeaders.szMatch<50"},
        {"match>80", 0x10, "tabEmailHeaders.szMatch>80"},
        {"action=spam+virus", 0x200, "(tabEmailHeaders.szAction='spam' OR tabEmailHeaders.szAction='virus')"},
        {"100%", 0x10,
         "(tabEmailHeaders.szSubj LIKE '%100\\%%' ESCAPE '\\' OR tabEmailHeaders.szSubjNorm LIKE '%100\\%%' ESCAPE "
         "'\\')"},
        {"it's", 0x10, "(tabEmailHeaders.szSubj LIKE '%it''s%' OR tabEmailHeaders.szSubjNorm LIKE '%it''s%')"},
        {"from=boss@x.org", 0x4,
         "uidFrom IN (SELECT uid FROM tabEmailAddress WHERE szAddress='boss@x.org')"},
        {"*@y.org", 0x1,
         "uid IN (SELECT uidEmail FROM tabRcptAddr,tabEmailAddress WHERE uidAddr=tabEmailAddress.uid AND "
         "szAddress LIKE '%@y.org')"},
    };
    for (const OracleCase& test : cases) {
        SCOPED_TRACE(test.text);
        // The sqlite3 program sees only committed rows, so the query that carries
        // kHeaderCommitFirst runs before Typed.
        const std::string ours = Ours(test.text, test.flags);
        EXPECT_EQ(ours, Typed(test.typed));
        // Two empty results would agree without proving anything.
        EXPECT_NE(ours, "");
    }
}

TEST_F(HeaderFilterOracle, RecipientPatternsListEachMessageOnce)
{
    // Two recipients of "e" match: it is still one row.
    EXPECT_EQ(Ours("", 0, HeaderTestList({"*@x.org"}).get()), "a\nb\nc\ne\ng\n");
    EXPECT_EQ(Ours("", 0, HeaderTestList({"ONE@x.org", "six@y.org"}).get()), "a\nb\ne\nf\n");
    EXPECT_EQ(Ours("", 0, HeaderTestList({"*@*"}).get()), "a\nb\nc\nd\ne\nf\ng\n");
    int64_t count = 0;
    // Counts messages, not recipients: six recipients are at x.org, but two of them belong to e,
    // which leaves five.
    EXPECT_EQ(store->CountRows(1, kHeaderLive, HeaderTestList({"*@x.org"}).get(), 0, &count), kHeaderOk);
    EXPECT_EQ(count, 5);
    // Nine recipients in all, spread over seven messages.
    EXPECT_EQ(store->CountRows(1, kHeaderLive, HeaderTestList({"*@*"}).get(), 0, &count), kHeaderOk);
    EXPECT_EQ(count, 7);
}

}  // namespace
