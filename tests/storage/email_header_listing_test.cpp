// The header database's listing XML, cursors, lookups and the bulk state
// change by filter.
#include "platform/single_lock.h"
#include "platform/thread.h"
#include "storage/email_header_result.h"
#include "storage/sql_statement.h"
#include "tests/storage/email_header_fixture.h"
#include "tests/support/wait_until.h"

#include <atomic>

namespace {

// Gives each test three stores and one row. In a new file the ids follow the order of
// registration, error 1, spam 2 and unnamed 3, and m1 gets row id 1. Expected texts such as
// "1@#m1" and "v1=1@2" depend on that order, so a store or row added here must come last.
class HeaderListing : public HeaderDbTest {
protected:
    void SetUp() override
    {
        HeaderDbTest::SetUp();
        error = Register("error");
        spam = Register("Spam Quarantine");
        unnamed = Register("");
        EmailHeaderRow row = HeaderTestRow("m1");
        row.remoteUid = "R1";
        row.action = "spam";
        row.reason = "rbl";
        row.data = "d<1>";
        row.country = "DE";
        row.match = "85";
        row.ip = "10.0.0.1";
        row.subjectNorm = "normalised";
        // Quotes and an ampersand here, and angle brackets in data, make the listing show its
        // escaping.
        row.fromName = "\"Boss\" & co";
        ASSERT_EQ(store->InsertHeader(error, row), kHeaderOk);
    }

    // Returns the listing as text. The sort key "uid" orders by message name, not by row id, and
    // the paging test relies on that. A caller that passes no counter gets a local one, so ListXML
    // has somewhere to write.
    std::string List(int64_t storeId, int32_t state, int32_t first = -1, int32_t span = -1, int32_t* counter = nullptr)
    {
        EmailHeaderFilter filter;
        filter.storeId = storeId;
        filter.state = state | kHeaderCommitFirst;
        filter.sortKeys = "uid";
        CStr text;
        int32_t number = 0;
        EXPECT_EQ(store->ListXML(filter, text, counter ? counter : &number, first, span), kHeaderOk);
        // A std::string must not be built from a null pointer, so a listing without text becomes
        // an empty string.
        return text.data ? text.data : "";
    }

    int64_t error = 0, spam = 0, unnamed = 0;
};

TEST_F(HeaderListing, RowsAreWrittenWithTheirExactSpacing)
{
    // The uid attribute joins row id and message name with "@#". The date is the message's own,
    // 1600000000, not the clock's. The from element shows the display name around the address,
    // while sndr repeats the address, and the country appears as ipcode.
    EXPECT_EQ(List(error, kHeaderLive),
              "<eml del=\"0\" store=\"error\"  uid=\"1@#m1\" date=\"1600000000\" size=\"100\" rcpt=\"r@example.org\">"
              "<from value=\"f@example.org\">&quot;Boss&quot; &amp; co</from>"
              "<sndr value=\"s@example.org\">s@example.org</sndr><subj>Subject m1</subj><remoteuid>R1</remoteuid>"
              "<error></error><action>spam</action><reason>rbl</reason><data>d&lt;1&gt;</data><ipcode>DE</ipcode>"
              "<match>85</match><ip>10.0.0.1</ip></eml>");

    // A deleted row in a store without name, without message date: the
    // insert time stands in, and two blanks stand before date.
    EmailHeaderRow row = HeaderTestRow("m2", "", "", {});
    // With -1 as message date the listing falls back to the clock's 1700000000. The empty sender
    // and from addresses come out as _NA_, and a store without a name yields neither a store nor a
    // uid attribute.
    row.dateEmail = -1;
    ASSERT_EQ(store->InsertHeader(unnamed, row), kHeaderOk);
    ASSERT_EQ(store->SetStatusByName("m2", kHeaderDeleted), kHeaderOk);
    EXPECT_EQ(List(unnamed, kHeaderLiveOrDeleted),
              "<eml del=\"1\"  date=\"1700000000\" size=\"100\" rcpt=\"\"><from value=\"_NA_\">From m2</from>"
              "<sndr value=\"_NA_\">_NA_</sndr><subj>Subject m2</subj><remoteuid></remoteuid><error></error>"
              "<action></action><reason></reason><data></data><ipcode></ipcode><match></match><ip></ip></eml>");
    // A row to purge has no del attribute.
    ASSERT_EQ(store->SetStatusByName("m2", kHeaderPurge), kHeaderOk);
    // Twenty characters reach just past the two blanks and into the date: 4 for "<eml", 2 blanks,
    // 6 for the date attribute's opening and 8 digits.
    EXPECT_EQ(List(unnamed, kHeaderPurge).substr(0, 20), "<eml  date=\"17000000");
}

TEST_F(HeaderListing, NamesAreEscapedAndSpamStoresShowNormalisedSubjects)
{
    // The name holds a quote and both angle brackets, and it also becomes part of the subject, so
    // one row checks the escaping in an attribute and in element text.
    EmailHeaderRow row = HeaderTestRow("<id\"x>@host");
    row.subjectNorm = "normal";
    ASSERT_EQ(store->InsertHeader(spam, row), kHeaderOk);
    const std::string plain = List(spam, kHeaderLive);
    EXPECT_NE(plain.find("uid=\"2@#&lt;id&quot;x&gt;@host\""), std::string::npos) << plain;
    EXPECT_NE(plain.find("<subj>Subject &lt;id&quot;x&gt;@host</subj>"), std::string::npos) << plain;
    EXPECT_NE(List(spam, kHeaderLive | kHeaderNormSubjects).find("<subj>normal</subj>"), std::string::npos);
    // Only stores whose name holds "spam" show it.
    EXPECT_NE(List(error, kHeaderLive | kHeaderNormSubjects).find("<subj>Subject m1</subj>"), std::string::npos);
}

TEST_F(HeaderListing, FirstAndSpanPickRowsAndTheCounterCountsThemAll)
{
    // Adds m102 to m120, 19 rows beside m1. Three digits throughout make the text order equal to
    // the number order.
    for (int i = 2; i <= 20; ++i)
        ASSERT_EQ(store->InsertHeader(error, HeaderTestRow("m" + std::to_string(100 + i))), kHeaderOk);
    int32_t counter = 0;
    // The span counts the rows after the first one, so 10 and 5 give rows 10 to 15, six in all:
    // m111 to m116. The counter still reports all 20.
    const std::string text = List(error, kHeaderLive, 10, 5, &counter);
    EXPECT_EQ(counter, 20);
    size_t rows = 0;
    for (size_t at = text.find("<eml "); at != std::string::npos; at = text.find("<eml ", at + 1))
        ++rows;
    EXPECT_EQ(rows, 6u);
    // Sorted by name: m1 is row 0, m102 row 1 ... m111 row 10.
    EXPECT_EQ(text.find("m110"), std::string::npos);
    EXPECT_NE(text.find("#m111\""), std::string::npos);
    EXPECT_NE(text.find("#m116\""), std::string::npos);
    EXPECT_EQ(text.find("m117"), std::string::npos);
}

TEST_F(HeaderListing, CursorsAndLookups)
{
    ASSERT_EQ(store->InsertHeader(error, HeaderTestRow("m2", "S@x.org", "F@x.org", {"a@x.org", "b@y.org"})),
              kHeaderOk);
    std::unique_ptr<CEmailHeaderQuery> cursor;
    // A cursor comes back already standing on its first row, so the fields are read without
    // calling Next, and Next then reports that there is no further row.
    ASSERT_EQ(store->QueryByUID(error, &cursor, "m2", "km2"), kHeaderOk);
    ASSERT_TRUE(cursor);
    EXPECT_STREQ(cursor->GetSender(), "s@x.org");
    EXPECT_STREQ(cursor->GetFrom(), "f@x.org");
    EXPECT_STREQ(cursor->GetRecipients(), "a@x.org,b@y.org");
    EXPECT_EQ(cursor->Int64(kHeaderColUid), 2);
    CStr subject;
    EXPECT_EQ(cursor->GetText(cursor->Statement().GetColumnIndex("szSubj"), subject, 0), kHeaderOk);
    EXPECT_STREQ(subject.data, "Subject m2");
    EXPECT_EQ(cursor->Next(), kHeaderNoRow);
    // No match is not an error for the query calls: the result is kHeaderOk and the cursor is
    // empty, so callers must test the cursor as well.
    ASSERT_EQ(store->QueryByUID(error, &cursor, "m2", "wrong"), kHeaderOk);
    EXPECT_FALSE(cursor);

    // Two of the three names exist. The first row is loaded with the cursor, so one Next reaches
    // the second row and another finds the end.
    ASSERT_EQ(store->QueryByNames(error, *HeaderTestList({"m1", "m2", "none"}), &cursor), kHeaderOk);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->Next(), kHeaderOk);
    EXPECT_EQ(cursor->Next(), kHeaderNoRow);

    ASSERT_EQ(store->SetStatusByName("m1", kHeaderPurge), kHeaderOk);
    ASSERT_EQ(store->QueryByStatus(error, kHeaderPurge, &cursor), kHeaderOk);
    ASSERT_TRUE(cursor);
    EXPECT_STREQ(cursor->Text(kHeaderColName), "m1");
    EXPECT_EQ(cursor->Statement().GetFirstInt64(), 1);
    cursor.reset();

    CStr found;
    EXPECT_EQ(store->FindStoreName("m2", found), kHeaderOk);
    EXPECT_STREQ(found.data, "error");
    CStr name, address;
    EXPECT_EQ(store->FindRecipientMatch("2", name, *HeaderTestList({"*@y.org"}), address), kHeaderOk);
    EXPECT_STREQ(name.data, "m2");
    EXPECT_STREQ(address.data, "b@y.org");
    // "*@*" is an ordinary pattern here, and finds any recipient.
    EXPECT_EQ(store->FindRecipientMatch("2", name, *HeaderTestList({"*@*"}), address), kHeaderOk);
    // Unlike the cursor queries, this lookup reports a missing match as kHeaderFailed.
    EXPECT_EQ(store->FindRecipientMatch("2", name, *HeaderTestList({"*@z.org"}), address), kHeaderFailed);

    auto ids = HeaderTestList({"1", "2"});
    EXPECT_EQ(store->FilterByRecipients(*ids, *HeaderTestList({"a@x.org"})), kHeaderOk);
    ASSERT_EQ(ids->count, 1);
    EXPECT_STREQ(ids->items[0], "m2");
    EXPECT_EQ(store->FilterByRecipients(*ids, *HeaderTestList({"nobody@x.org"})), kHeaderFailed);

    EXPECT_EQ(store->FindByShortcode("km2", name), kHeaderOk);
    EXPECT_STREQ(name.data, "m2");
    EXPECT_EQ(store->FindByShortcode("nope", name), kHeaderFailed);
}

TEST_F(HeaderListing, SetStatusByFilterMarksMatchingLiveRowsAndMovesThem)
{
    EmailHeaderRow row = HeaderTestRow("v1");
    row.action = "virus";
    ASSERT_EQ(store->InsertHeader(error, row), kHeaderOk);
    // The clock moves between insert and change, so the query can tell them apart: v1 shows a
    // difference of 100, and the untouched m1 shows 0.
    HeaderTestNow() += 100;
    // The filter compares the action, which is "spam" for m1 and "virus" for v1. Only v1 goes from
    // state 2, live, to state 1, deleted, and moves to store 2 in the same call.
    EXPECT_EQ(store->SetStatusByFilter(error, "action=virus", kHeaderFilterAction, -1, nullptr, spam), kHeaderOk);
    EXPECT_EQ(Sqlite3("SELECT szUID || '=' || nFlags || '@' || uidStore || ',' || (lnDateChanged-lnDate) FROM "
                      "tabEmailHeaders ORDER BY uid;"),
              "m1=2@1,0\nv1=1@2,100\n");
}

TEST_F(HeaderListing, ACursorHoldsTheLockUntilItIsDeleted)
{
    std::unique_ptr<CEmailHeaderQuery> cursor;
    ASSERT_EQ(store->QueryByUID(error, &cursor, "m1", "km1"), kHeaderOk);
    ASSERT_TRUE(cursor);
    // The owner may make further calls while it holds the cursor.
    int64_t count = 0;
    // The same thread can take the lock again, so this call returns instead of waiting for its own
    // cursor.
    EXPECT_EQ(store->CountRows(error, kHeaderLive, nullptr, 0, &count), kHeaderOk);
    EXPECT_EQ(count, 1);
    std::atomic<bool> done{false};
    CThread other("Other");
    other.StartBody([&](std::stop_token) {
        store->IsOpen();
        done = true;
    });
    // Here the wait has to run out: IsOpen in the other thread needs the lock that the cursor
    // holds, so done stays false.
    EXPECT_FALSE(WaitUntil([&] { return done.load(); }, 100));
    // The cursor must go before Join, or the other thread would wait for the lock while this one
    // waits for the thread. The checks around it are EXPECT, so a failure still reaches Join.
    cursor.reset();
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
    other.Join();
}

}  // namespace
