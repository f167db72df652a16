/*
 * Runs search criteria against three stored messages that differ in encoding, dates, size and
 * flags. The fixture adds them to a fresh folder, and Matching gives each one to a new summary
 * object and collects the sequence numbers that match. One table covers the criterion codes with
 * their expected sets. A fixed clock makes the results for undated messages repeatable. Two
 * further tests use a summary directly, to check that loaded messages are kept in the email store
 * and that dates and headers are read correctly.
 */
#include "tests/users/mailfolder_fixture.h"

#include "users/mailfolder/message_summary.h"

#include "storage/email_store.h"

#include <set>

namespace {

constexpr int64_t kDec1 = 1796083200;  // 2026-12-01 00:00 UTC
constexpr int64_t kDec2 = kDec1 + 86400;
constexpr int64_t kNow = kDec1 + 30 * 86400;

// Has the signature of time(), including the optional out pointer, so that it can be given to
// SetClock. It returns 31 December 2026, later than every date in the sample messages.
time_t FixedNow(time_t* out)
{
    if (out)
        *out = kNow;
    return kNow;
}

class MailFolderSearchTest : public MailFolderTest {
protected:
    void SetUp() override
    {
        MailFolderTest::SetUp();
        // 1: base64 text/plain, received late on 1 December (UTC), sent on 2 December UTC.
        SFolderMessage first;
        first.raw = "From: Alice <a@example.com>\r\nTo: Bob <b@example.com>\r\nCc: carol@example.com\r\n"
                    "Bcc: dave@example.com\r\nSubject: Quarterly report\r\nDate: Tue, 01 Dec 2026 23:30:00 -0500\r\n"
                    "X-Tag: blue\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                    "c2VjcmV0IHdvcmQgcGluZWFwcGxlDQo=\r\n";
        ASSERT_EQ(folder->Messages().AddEmail(kDec1 + 23 * 3600, &first, kMessageSeen | kMessageAnswered, true, false),
                  kFolderOk);
        // 2: no Content-Type and no Date; received on 2 December.
        SFolderMessage second;
        second.raw = "From: eve@example.com\r\nTo: bob@example.com\r\nSubject: banana split\r\n\r\nplain banana body\r\n";
        // The last argument is true for this message alone, which leaves it without the recent
        // bit; the N, O and R rows depend on that.
        ASSERT_EQ(folder->Messages().AddEmail(kDec2 + 60, &second, kMessageFlagged | kMessageDeleted, true, true),
                  kFolderOk);
        // 3: multipart whose first text part is quoted-printable HTML, far past one entry.
        SFolderMessage third;
        third.raw = "From: frank@example.com\r\nTo: bob@example.com\r\nSubject: Re: fruit\r\n"
                    "Date: Mon, 30 Nov 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=\"zz\"\r\n\r\n--zz\r\n"
                    "Content-Type: application/octet-stream\r\n\r\n" + Filler(140000) +
                    "\r\n--zz\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                    "<p>ripe m=61ngo inside</p>\r\n--zz--\r\n";
        // Its text part comes after 140000 bytes of another part, so a body search has to read on
        // through the chain of entries. The =61 stands for the letter a, so "mango" is found only
        // after decoding.
        ASSERT_EQ(folder->Messages().AddEmail(kDec1 - 86400, &third, kMessageDraft, true, false), kFolderOk);
    }

    // Uses GetEntry and not OpenMessage, because opening would clear the recent bits that later
    // rows test. Each message gets its own summary, so no text or date carries over from the one
    // before.
    std::set<int32_t> Matching(const SSearchCriterion& criterion)
    {
        std::set<int32_t> found;
        for (int32_t seq = 1; seq <= folder->Index().GetCount(); ++seq) {
            std::unique_ptr<CMessageCacheEntry> entry;
            // A function that returns a value cannot use ASSERT, so a failed lookup is recorded
            // and the loop goes on.
            EXPECT_EQ(folder->Messages().GetEntry(seq, entry), kFolderOk);
            CMessageSummary summary;
            summary.SetClock(FixedNow);
            summary.SetMessage(folder.get(), seq, std::move(entry));
            if (summary.Matches(criterion))
                found.insert(seq);
        }
        return found;
    }
};

struct SearchRow {
    char code;
    const char* text;
    const char* second;
    int64_t number;
    std::set<int32_t> expected;
};

TEST_F(MailFolderSearchTest, EveryCriterionCode)
{
    // Used as the limit for < and >, so message 1 itself must match neither.
    const int64_t size1 = folder->Flags().GetSize(1);
    // Some rows sit on a boundary. Message 1 was received at exactly 1 December 23:00, so that
    // limit matches neither before nor after it. The @ rows compare whole UTC days, so five
    // seconds past midnight still finds it. In UID sets * is the highest UID, and 3:1 means the
    // same as 1:3. N wants recent and unseen, which leaves message 3, as 1 is seen and 2 is not
    // recent.
    const SearchRow rows[] = {
        {'*', "", "", 0, {1, 2, 3}},
        {'2', "<b@example", "", 0, {1}},
        {'2', "BOB", "", 0, {1, 2, 3}},
        {'4', "alice", "", 0, {1}},
        {'C', "carol", "", 0, {1}},
        {'-', "dave", "", 0, {1}},
        {'S', "REPORT", "", 0, {1}},
        {'S', "fruit", "", 0, {3}},
        {'H', "X-Tag", "BLUE", 0, {1}},
        {'H', "X-Tag:", "green", 0, {}},
        {'T', "banana", "", 0, {2}},          // found in the header, not the body
        {'T', "pineapple", "", 0, {1}},       // found in the decoded body
        {'B', "pineapple", "", 0, {1}},
        {'B', "banana body", "", 0, {}},      // no Content-Type: no body text
        {'B', "mango", "", 0, {3}},           // the first text part, past the first entry
        {'<', "", "", size1, {2}},
        {'>', "", "", size1, {3}},
        {'[', "", "", kDec1 + 23 * 3600, {3}},
        {'@', "", "", kDec1 + 5, {1}},
        {'@', "", "", kDec2 + 86399, {2}},
        {']', "", "", kDec1 + 23 * 3600, {2}},  // strictly later only
        {'{', "", "", kDec1, {3}},
        {'=', "", "", kDec2, {1}},            // 23:30 -0500 is 2 December in UTC
        {'=', "", "", kNow, {2}},             // no Date: dated now
        {'}', "", "", kDec2, {1, 2}},
        {'U', "2", "", 0, {2}},
        {'U', "2:3", "", 0, {2, 3}},
        {'U', "2:*", "", 0, {2, 3}},
        {'U', "*", "", 0, {3}},
        {'U', "3:1", "", 0, {1, 2, 3}},
        {'U', "x", "", 0, {}},
        {'K', "any", "", 0, {}},
        {'k', "any", "", 0, {1, 2, 3}},
        {'A', "", "", 0, {1}},
        {'a', "", "", 0, {2, 3}},
        {'D', "", "", 0, {2}},
        {'d', "", "", 0, {1, 3}},
        {'G', "", "", 0, {3}},
        {'g', "", "", 0, {1, 2}},
        {'F', "", "", 0, {2}},
        {'f', "", "", 0, {1, 3}},
        {'N', "", "", 0, {3}},
        {'O', "", "", 0, {2}},
        {'R', "", "", 0, {1, 3}},
        {'E', "", "", 0, {1}},
        {'e', "", "", 0, {2, 3}},
        {'?', "", "", 0, {1, 2, 3}},
    };
    for (const SearchRow& row : rows) {
        SSearchCriterion criterion{row.code, row.text, row.second, row.number};
        EXPECT_EQ(Matching(criterion), row.expected) << "code " << row.code << " text '" << row.text << "'";
    }
}

TEST_F(MailFolderSearchTest, BodySearchesKeepLoadedMessagesInTheStore)
{
    CEmailStore store(nullptr, false);
    store.Open("folder", temp.Path("store").c_str(), false, -1);
    std::unique_ptr<CMessageCacheEntry> entry;
    ASSERT_EQ(folder->Messages().GetEntry(3, entry), kFolderOk);
    CMessageSummary summary("ex", &store);
    summary.SetMessage(folder.get(), 3, std::move(entry));
    // The store is filled as a side effect of this search, so it has to run before the lookup.
    EXPECT_EQ(summary.BodyContains("mango"), 1);
    CStr name;
    // The key under which the message is kept: the same "ex" given to the summary, the folder's
    // name INBOX, then the number 3.
    CMailFolderMessages::MakeLoadName("ex", "INBOX", name);
    name.AppendUInt64(3);
    EXPECT_NE(store.FindByName(name.data), nullptr);
}

TEST_F(MailFolderSearchTest, SentDateAndHeaderTests)
{
    std::unique_ptr<CMessageCacheEntry> entry;
    ASSERT_EQ(folder->Messages().GetEntry(1, entry), kFolderOk);
    CMessageSummary summary;
    summary.SetClock(FixedNow);
    summary.SetMessage(folder.get(), 1, std::move(entry));
    // 23:30 at -0500 is 04:30 UTC on the next day.
    EXPECT_EQ(summary.GetSentDate(), kDec2 + 4 * 3600 + 1800);
    EXPECT_EQ(summary.HeaderContains("Subject:", "quarterly"), 1);
    EXPECT_EQ(summary.HeaderContains("Subject:", "annual"), 0);
    // An empty search text does not match when the header is absent.
    EXPECT_EQ(summary.HeaderContains("Reply-To:", ""), 0);
    EXPECT_EQ(summary.BodyContains("WORD"), 1);
}

}  // namespace
