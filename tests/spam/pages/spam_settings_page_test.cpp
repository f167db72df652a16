// The quarantine page over a real junk store and user database, asked in
// process: a user's list shows only mail to the user's addresses with every
// value escaped; release, delete and delete-all act only on a POST with the
// session's form token and only on the user's own messages; a held message
// is shown made safe under a policy that runs nothing.
#include "foundation/containers/sz_list.h"
#include "mailcore/pipeline/email_processor.h"
#include "message/store_email.h"
#include "net/http_web_session.h"
#include "spam/spam_blocker.h"
#include "spam/pages/spam_challenge_page.h"
#include "spam/pages/spam_settings_page.h"
#include "storage/email_header_query.h"
#include "storage/email_header_store.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"
#include "tests/spam/spam_blocker_fixture.h"
#include "tests/support/build_paths.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/net/dispatched_request.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "webbase/challenge_token.h"
#include "webbase/form_token.h"
#include "webbase/http_interface.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Each field ends in "|", so a test can match a whole value and not just its beginning. The alert
// token takes three wordings, for a message limit, for a period and for neither. The list token
// takes the pieces of a row in turn, and as its last argument the text for a list without rows.
constexpr const char* kSpamListPage =
    "filter=<?TWK_SPAMFILTER?>|alert=<?TWK_ALERT_TRIGGER[over %ld,every %ld hours,each]?>|"
    "adv=<?TWK_ADVANCED[<b>advanced</b>]?>|rows=<?TWK_SPAMLIST[<r>,TWK_EMAIL_UID,;,TWK_EMAIL_SUBJECT,;,"
    "TWK_EMAIL_RECIPIENT,;,TWK_EMAIL_REASON,</r>,empty]?>|count=<NSPAMCOUNT>";

// Sets up two users, a blocker that files spam in a junk store, and the page itself, which is
// called directly without a web server. The tests file messages with File, send requests with Ask
// and then look at the answer, the queue and the row flags.
class SpamSettingsPageTest : public SpamBlockerTest {
protected:
    void SetUp() override
    {
        SpamBlockerTest::SetUp();
        ASSERT_EQ(users.Open(flow.folder.Path().c_str(), "users"), 0);
        // Two users, so that each test can show that what ann does leaves carl's mail alone.
        for (const char* name : {"ann", "carl"}) {
            CUserRecord user(&users);
            user.SetUserName(name);
            user.SetEmail((std::string(name) + "@local.org").c_str());
            ASSERT_EQ(users.AddUser(&user, true), 1);
        }
        blocker = Start("SpamAction=Store\nWebUIEnable=1\n[Directories]\nJunkMail=" + flow.folder.Path("junk") + "\n", &users);
        // File and RowState use the junk store without a check of their own, so a missing store
        // has to stop the test here.
        ASSERT_NE(blocker->GetQuarantine().GetJunkStore(), nullptr);
        // The folder must exist before the templates are written, since opening a file for writing
        // does not create its directory.
        std::filesystem::create_directories(flow.folder.Path("webui"));
        WriteTemplate(CWebSpamSettingsPage::kListTemplate, kSpamListPage);
        WriteTemplate(CWebSpamSettingsPage::kEmailTemplate,
                      "<h1><?TWK_EMAIL_SUBJECT?></h1><?TWK_EMAIL_SENDER?><div><?TWK_EMAIL_CONTENT?></div>");
        page = std::make_unique<CWebSpamSettingsPage>(*blocker, false, &server);
        session.SetUser("ann");
        // Taken after the session has its user, and sent by the tests as "formtoken"; carl's
        // session has a token that does not fit this one.
        token = SessionFormToken(session);
    }

    void WriteTemplate(const char* path, const std::string& text)
    {
        // The temporary stream is closed at the end of the statement, so the template is complete
        // on disk before the page reads it. Binary mode keeps the line ends as given.
        std::ofstream(flow.folder.Path(path), std::ios::binary) << text;
    }

    // Files a message to recipient in the junk store; its row id.
    std::string File(const std::string& name, const std::string& recipient, const std::string& subject,
                     const std::string& body = "Hello.\r\n", const char* type = "text/plain")
    {
        CStoreEmail email;
        AttachRaw(email, "From: <sender@example.org>\r\nTo: <" + recipient + ">\r\nSubject: " + subject +
                             "\r\nContent-Type: " + type + "\r\nMessage-ID: <" + name + "@example.org>\r\n\r\n" +
                             body);
        // The UID doubles as the name by which the tests find the message again, in the junk store
        // as well as in the queue.
        email.SetUID(name.c_str());
        email.SetContentWrite(1);
        email.SetSender("sender@example.org");
        email.envelope.AddRecipient(recipient.c_str());
        email.SetMeta("spamblocker", "blocked");
        // Holds markup on purpose: the list prints the reason, and the tests expect to see it
        // escaped.
        email.SetMeta("reason", "Bad <subject>");
        // The message must be in the process store first, because StoreSpam is handed that store
        // as the place the message comes from.
        EXPECT_EQ(flow.Store(CMailStores::kProcess).Add(&email), kStorageOk);
        EXPECT_EQ(blocker->GetQuarantine().StoreSpam(&flow.Store(CMailStores::kProcess), email, false), 0);
        std::unique_ptr<CEmailHeaderQuery> cursor;
        // The junk store's row has an id of its own, different from the name, and the page's forms
        // and links refer to that id.
        EXPECT_EQ(blocker->GetQuarantine().GetJunkStore()->QueryHeaders(&cursor, name.c_str(), nullptr), kEmailStoreOk);
        // Without a row the id is empty.
        return cursor ? cursor->Text(kHeaderColUid) : "";
    }

    // The flags of the message's row, or -1 when the query fails or finds nothing. A deleted
    // message keeps its row and only its flags change, so deletion can be read here.
    int64_t RowState(const std::string& name)
    {
        std::unique_ptr<CEmailHeaderQuery> cursor;
        if (blocker->GetQuarantine().GetJunkStore()->QueryHeaders(&cursor, name.c_str(), nullptr) != kEmailStoreOk || !cursor)
            return -1;
        return cursor->Int64(kHeaderColFlags);
    }

    // An empty form makes the request a GET, any other a POST. Without a session of its own the
    // request comes from ann.
    DispatchedAnswer Ask(const std::string& target, const std::string& form = {}, CWebSession* as = nullptr)
    {
        BuiltRequest built(target, {}, form);
        CSendBuffer out;
        const int status = page->HandleRequest(as ? as : &session, &built.request, &out);
        return SplitAnswer(status, out);
    }

    CUserDatabase users;
    // Returned by Start and not freed here.
    CLoggedSpamBlocker* blocker = nullptr;
    CHTTPInterface server;
    std::unique_ptr<CWebSpamSettingsPage> page;
    CWebSession session;
    std::string token;
};

// Checks the list from the outside through requests, then calls the renderer directly for the
// alert triggers, whose limit and period are its arguments.
TEST_F(SpamSettingsPageTest, TheListShowsOnlyTheUsersMailEscapedWithTheFilterAndTheTriggers)
{
    const std::string first = File("a1", "ann@local.org", "<script>alert(1)</script>");
    File("a2", "ann@local.org", "Cheap pills");
    File("c1", "carl@local.org", "For carl");

    DispatchedAnswer all = Ask("/spam/");
    EXPECT_EQ(all.status, 200);
    EXPECT_NE(all.head.find("Content-Security-Policy: default-src 'none'"), std::string::npos) << all.head;
    EXPECT_EQ(all.body.find("<script>"), std::string::npos) << all.body;
    // One whole row in the template's order: id, subject, recipient, reason. Matching it in one
    // piece shows that both the subject and the reason are escaped.
    EXPECT_NE(all.body.find("<r>" + first + ";&lt;script&gt;alert(1)&lt;/script&gt;;ann@local.org;Bad &lt;subject&gt;</r>"),
              std::string::npos)
        << all.body;
    EXPECT_EQ(all.body.find("For carl"), std::string::npos) << all.body;
    // ann has no "spamadv" setting yet, so the advanced part is left empty.
    EXPECT_NE(all.body.find("|alert=over 2|adv=|"), std::string::npos) << all.body;
    EXPECT_NE(all.body.find("|count=2"), std::string::npos) << all.body;

    // A word without "*" is searched anywhere in the subject: "pills" becomes "*pills*" and finds
    // "Cheap pills". The last filter decodes to "<b>", gets its stars and is then escaped when
    // written back.
    struct Case {
        const char* filter;
        const char* shown;  // the filter as the page writes it back
        int rows;
    } cases[] = {
        {"pills", "*pills*", 1},
        {"Cheap*", "Cheap*", 1},
        {"pill*", "pill*", 0},  // with "*" used as it stands: no subject begins "pill"
        {"%3Cb%3E", "*&lt;b&gt;*", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        const DispatchedAnswer answer = Ask(std::string("/spam/?filter=") + c.filter);
        EXPECT_NE(answer.body.find(std::string("filter=") + c.shown + "|"), std::string::npos) << answer.body;
        EXPECT_NE(answer.body.find("|count=" + std::to_string(c.rows)), std::string::npos) << answer.body;
        // Comparing the two conditions checks both ways: the text for an empty list must be there
        // without rows and must be missing with them.
        EXPECT_EQ(answer.body.find("rows=empty|") != std::string::npos, c.rows == 0) << answer.body;
    }

    std::unique_ptr<CUserRecord> ann = users.FindRecord("ann", true);
    ann->SetSetting("spamadv", "1");
    // The request carries only the session, so the setting can reach the page only by way of the
    // database.
    ASSERT_EQ(users.SaveUser(ann.get(), true, false), 1);
    EXPECT_NE(Ask("/spam/").body.find("|adv=<b>advanced</b>|"), std::string::npos);

    CSZList none;
    CStr text;
    PageTokenContext context(&session, nullptr, ann.get());
    CPageTemplate listPage(CWebSpamSettingsPage::kListTemplate);
    struct Trigger {
        int32_t limit;
        // In seconds, though printed in hours: 7200 / 3600 gives "every 2 hours". A limit of -1
        // means none, and the last row shows that a limit is named before a period when both are
        // set.
        int64_t period;
        const char* text;
    } triggers[] = {{-1, 0, "alert=each"}, {-1, 7200, "alert=every 2 hours"}, {2, 7200, "alert=over 2"}};
    for (const Trigger& t : triggers) {
        SCOPED_TRACE(t.text);
        // Emptied each time, so that a match cannot come from the render before.
        text.Set(0, "");
        // The result is the number of messages listed, here ann's two.
        EXPECT_EQ(page->RenderSpamList(context, ann.get(), listPage, "", t.limit, t.period, text), 2);
        EXPECT_NE(std::string(text.data, text.length).find(t.text), std::string::npos) << text.data;
    }
}

// Every count the shipped quarantine pages and alert print is worded for
// its number: one held message is "1 message held", never "1 messages", and
// a period of one hour is "every hour".
TEST_F(SpamSettingsPageTest, TheShippedPagesWordEachCountForItsNumber)
{
    // SetUp has already written a small list template under one of these names, so the copy has to
    // be allowed to overwrite it.
    for (const char* name : {CWebSpamSettingsPage::kListTemplate, CWebSpamSettingsPage::kListTemplateNoScript,
                             CWebSpamSettingsPage::kAlertTemplate, "webui/webnav.tmpl"})
        std::filesystem::copy_file(SourcePath("/") + name, flow.folder.Path(name),
                                   std::filesystem::copy_options::overwrite_existing);
    std::unique_ptr<CUserRecord> ann = users.FindRecord("ann", true);
    PageTokenContext context(&session, nullptr, ann.get());
    struct Case {
        const char* page;
        int32_t limit;   // the alert's count of messages, -1 none
        int64_t period;  // the alert's period in seconds
        const char* says;
    };
    // Renders each case's template for ann and checks the count returned, the expected wording and
    // the absence of the wrong plurals. It is called again after another message is filed, with
    // held raised to match.
    const auto expect = [&](int held, std::initializer_list<Case> cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.page) + ": " + c.says);
            CPageTemplate page(c.page);
            CStr text;
            // The local template hides the fixture's member of the same name, hence this->.
            EXPECT_EQ(this->page->RenderSpamList(context, ann.get(), page, "", c.limit, c.period, text), held);
            // The text may have no buffer, and a std::string must not be built from a null
            // pointer.
            const std::string shown(text.data ? text.data : "", static_cast<size_t>(text.length));
            EXPECT_NE(shown.find(c.says), std::string::npos) << shown;
            // A plain search is enough because the counts stay at 1 and 2; with 21 messages "1
            // messages" would match a correct text.
            for (const char* wrong : {"1 messages", "1 hours"})
                EXPECT_EQ(shown.find(wrong), std::string::npos) << shown;
        }
    };
    File("a1", "ann@local.org", "Cheap pills");
    // The "<" after some sentences shows that the text ends there and a tag follows. 3600 seconds
    // are one hour, which is worded without a number.
    expect(1, {{CWebSpamSettingsPage::kListTemplate, -1, 0, "1 message held."},
               {CWebSpamSettingsPage::kListTemplateNoScript, -1, 0, "1 message held."},
               {CWebSpamSettingsPage::kListTemplate, 2, 0, "You have 1 message held<"},
               {CWebSpamSettingsPage::kListTemplate, -1, 3600, "You are told of held messages every hour<"},
               {CWebSpamSettingsPage::kAlertTemplate, 2, 0, "You have 1 message held in the spam quarantine."},
               {CWebSpamSettingsPage::kAlertTemplate, -1, 3600, "These messages were held in the last hour."}});
    File("a2", "ann@local.org", "More pills");
    expect(2, {{CWebSpamSettingsPage::kListTemplate, -1, 0, "2 messages held."},
               {CWebSpamSettingsPage::kListTemplate, 2, 0, "You have 2 messages held<"},
               {CWebSpamSettingsPage::kListTemplate, -1, 7200, "You are told of held messages every 2 hours<"},
               {CWebSpamSettingsPage::kAlertTemplate, -1, 7200, "These messages were held in the last 2 hours."}});
}

// The user's count of spam not yet looked at goes back to none, in the
// user database, once the page is shown.
TEST_F(SpamSettingsPageTest, ShowingThePageSetsTheUsersUnseenSpamCountBackInTheDatabase)
{
    File("a1", "ann@local.org", "Cheap pills");
    std::unique_ptr<CUserRecord> ann = users.FindRecord("ann", true);
    ann->spamCount = 4;
    // spamCount is a plain field, so the record has to be told that it has changed before it is
    // saved.
    ann->SetModified(true);
    ASSERT_EQ(users.SaveUser(ann.get(), true, false), 1);
    // Shows that 4 really reached the database, so the 0 at the end can only come from showing the
    // page.
    ASSERT_EQ(users.FindRecord("ann", true)->spamCount, 4);
    EXPECT_EQ(Ask("/spam/").status, 200);
    // Read from the database again, since the record in ann was loaded before the request and
    // still holds 4.
    EXPECT_EQ(users.FindRecord("ann", true)->spamCount, 0);
}

// First a table of requests that must change nothing, then a release and a deletion that go
// through, so a refusal cannot be put down to a request that would never have worked.
TEST_F(SpamSettingsPageTest, ReleaseAndDeleteActOnlyOnAPostWithTheFormTokenAndOnlyOnTheUsersMail)
{
    const std::string mine = File("a1", "ann@local.org", "One");
    const std::string theirs = File("c1", "carl@local.org", "For carl");
    CWebSession carl;
    carl.SetUser("carl");
    const std::string carlToken = SessionFormToken(carl);
    // Most rows leave out or spoil the token, or send it by the wrong way. The two about another
    // user carry a token that fits their session, so there only the owner of the message can be
    // the reason for the refusal.
    struct Case {
        const char* what;
        std::string target;
        std::string form;
        CWebSession* as;
    } refused[] = {
        {"a link", "/spam/send?uid=" + mine + "&white=on&action=send", "", nullptr},
        {"no token", "/spam/", "SUBMIT=SEND&check" + mine + "=on", nullptr},
        {"wrong token", "/spam/", "SUBMIT=SEND&check" + mine + "=on&formtoken=" + std::string(32, '0'), nullptr},
        {"token in the query", "/spam/?formtoken=" + token, "SUBMIT=SEND&check" + mine + "=on", nullptr},
        {"another session's token", "/spam/", "SUBMIT=SEND&check" + mine + "=on&formtoken=" + carlToken, nullptr},
        {"another user's message", "/spam/", "SUBMIT=SEND&check" + theirs + "=on&formtoken=" + token, nullptr},
        {"another user deletes", "/spam/", "chkdelete" + mine + "=on&formtoken=" + carlToken, &carl},
        {"delete all without token", "/spam/", "DELETEALL=1", nullptr},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        // A refused request is still answered with the page and status 200, so only the queue and
        // the row flags tell that nothing happened.
        EXPECT_EQ(Ask(c.target, c.form, c.as).status, 200);
        EXPECT_TRUE(flow.Queue().empty());
        EXPECT_EQ(RowState("a1"), kHeaderLive);
        EXPECT_EQ(RowState("c1"), kHeaderLive);
    }

    // Released once, with the sender white-listed.
    EXPECT_EQ(Ask("/spam/", "SUBMIT=SEND&whitelist=on&check" + mine + "=on&formtoken=" + token).status, 200);
    // The size and the name together show that this one message was released and nothing else went
    // with it.
    EXPECT_EQ(flow.Queue().size(), 1u);
    EXPECT_EQ(flow.Queue().count("a1"), 1u);
    std::unique_ptr<CUserRecord> ann = users.FindRecord("ann", true);
    // List 1 is the white list, which must now hold the sender of the released message and no
    // other address.
    const std::vector<std::string>* white = ann->GetSenderList(1);
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(*white, std::vector<std::string>{"sender@example.org"});

    const std::string second = File("a2", "ann@local.org", "Two");
    // A browser sends an image button as its name with ".x" and ".y" added, so the id has to be
    // found in a field name with that ending too.
    EXPECT_EQ(Ask("/spam/", "chkdelete" + second + ".x=on&formtoken=" + token).status, 200);
    EXPECT_EQ(RowState("a2"), kHeaderDeleted);
    EXPECT_EQ(RowState("c1"), kHeaderLive);
}

// One message matches both the user and the filter, one only the user and one only the filter;
// just the first may go.
TEST_F(SpamSettingsPageTest, DeleteAllTakesTheUsersMailThatMatchesTheFilter)
{
    File("a1", "ann@local.org", "Cheap pills");
    File("a2", "ann@local.org", "Meeting");
    File("c1", "carl@local.org", "Cheap pills");
    EXPECT_EQ(Ask("/spam/", "DELETEALL=1&filter=pills&DATEEPOCH=4000000000&formtoken=" + token).status, 200);
    EXPECT_EQ(RowState("a1"), kHeaderDeleted);
    EXPECT_EQ(RowState("a2"), kHeaderLive);
    // Matches the filter, but it is carl's.
    EXPECT_EQ(RowState("c1"), kHeaderLive);
    EXPECT_TRUE(blocker->lines->Has("User ann deleted all email in their quarantine"));
}

TEST_F(SpamSettingsPageTest, TheListShowsTheRetentionAgesAndTheDeletedRowsOnRequest)
{
    // The settings are given in full again, with the same junk folder, so that the messages are
    // filed where the fixture looks for them.
    Reconfigure(*blocker, "SpamAction=Store\nWebUIEnable=1\nStoreReap=1\nStoreReapAge=7\nStorePurgeAge=30\n"
                          "[Directories]\nJunkMail=" + flow.folder.Path("junk") + "\n");
    // One token is in capitals and the other in small letters, and both must be filled: 30 from
    // StorePurgeAge and 7 from StoreReapAge.
    WriteTemplate(CWebSpamSettingsPage::kListTemplate,
                  std::string(kSpamListPage) + "|purge=<?TWK_SPAMPURGE?>|reap=<?twk_spamreap?>|");
    File("a1", "ann@local.org", "Kept");
    File("a2", "ann@local.org", "Gone");
    CSZList gone;
    // The list holds message names here, not the row ids that the web forms send.
    gone.AddCopy("a2");
    blocker->GetQuarantine().QuarantineDelete(gone, false);
    ASSERT_EQ(RowState("a2"), kHeaderDeleted);

    // Only the value "showdeleted" brings the deleted row into the list; "on" does not. The cases
    // share one session, so the last also shows that the choice kept by the second is turned off
    // again.
    struct Case {
        const char* query;
        int rows;
        const char* kept;  // the session's "showdeleted" afterwards
    } cases[] = {{"", 1, "off"}, {"?showdeleted=showdeleted", 2, "showdeleted"}, {"?showdeleted=on", 1, "off"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const DispatchedAnswer answer = Ask(std::string("/spam/") + c.query);
        EXPECT_NE(answer.body.find("|count=" + std::to_string(c.rows) + "|purge=30|reap=7|"), std::string::npos)
            << answer.body;
        EXPECT_STREQ(session.GetValue("showdeleted"), c.kept);
    }
}

// The body has an event handler, a script, a script link and a remote image that would tell its
// server that the mail was opened. None may reach the reader in working form.
TEST_F(SpamSettingsPageTest, AHeldMessageIsShownMadeSafeAndOnlyToItsRecipient)
{
    const std::string mine = File("a1", "ann@local.org", "Look", 
                                  "<html><body><img src=x onerror=\"alert(1)\"><script>alert(2)</script>"
                                  "<a href=\"javascript:alert(3)\">go</a><img src=\"http://127.0.0.1:9/count\">"
                                  "</body></html>\r\n",
                                  "text/html");
    const std::string theirs = File("c1", "carl@local.org", "For carl");
    const DispatchedAnswer shown = Ask("/spam/show?uid=" + mine + "&radFormat=html");
    EXPECT_EQ(shown.status, 200);
    EXPECT_NE(shown.head.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
    // The template puts the sender right after the heading, so one search checks both values and
    // their places.
    EXPECT_NE(shown.body.find("<h1>Look</h1>sender@example.org"), std::string::npos) << shown.body;
    // The needles match only working markup: the space before the handler and the quote before
    // "javascript:" let the same words remain as plain text.
    for (const char* live : {"<script", " onerror=", "\"javascript:", "src=\"http://127.0.0.1"})
        EXPECT_EQ(shown.body.find(live), std::string::npos) << live << "\n" << shown.body;
    EXPECT_TRUE(blocker->lines->Has("User 'ann' viewed email 'Look'"));

    // carl's message gets the same words as one that does not exist, so the answer does not tell
    // ann that it is there.
    EXPECT_NE(Ask("/spam/show?uid=" + theirs).body.find(CWebSpamSettingsPage::kNotFound), std::string::npos);
    // A session without a user gets no list at all but status 501.
    CWebSession visitor;
    EXPECT_EQ(Ask("/spam/", "", &visitor).status, 501);
}

// Ties the shipped templates to the page's code: every token they use must be known, and the forms
// must send the field names that the page reads.
TEST_F(SpamSettingsPageTest, TheProductTemplatesListViewAndPostTheFormToken)
{
    for (const char* path : {CWebSpamSettingsPage::kListTemplate, CWebSpamSettingsPage::kEmailTemplate})
        std::filesystem::copy_file(SourcePath((std::string("/") + path).c_str()), flow.folder.Path(path),
                                   std::filesystem::copy_options::overwrite_existing);
    const DispatchedAnswer empty = Ask("/spam/");
    EXPECT_NE(empty.body.find("No messages are held for you."), std::string::npos) << empty.body;
    // The quotes in the subject would end an attribute value early if they were not escaped.
    const std::string mine = File("a1", "ann@local.org", "Cheap \"pills\"");
    for (const std::string& target : {std::string("/spam/"), "/spam/show?uid=" + mine}) {
        SCOPED_TRACE(target);
        const DispatchedAnswer answer = Ask(target);
        // A token that was not filled would show as one of these two texts, so both are looked
        // for.
        EXPECT_EQ(answer.body.find("Unknown token"), std::string::npos) << answer.body;
        EXPECT_EQ(answer.body.find("<?"), std::string::npos) << answer.body;
        EXPECT_NE(answer.body.find("name='formtoken' value='" + token + "'"), std::string::npos) << answer.body;
        EXPECT_NE(answer.body.find("Cheap &quot;pills&quot;"), std::string::npos) << answer.body;
        // The same field name that a release request sends, the word "check" followed by the row
        // id.
        EXPECT_NE(answer.body.find("check" + mine), std::string::npos) << answer.body;
    }
    // The message holds no Date header: the list and its view show when it
    // was filed.
    time_t filed = 0;
    {
        // The inner block closes the cursor before the page is asked again.
        std::unique_ptr<CEmailHeaderQuery> cursor;
        ASSERT_EQ(blocker->GetQuarantine().GetJunkStore()->QueryHeaders(&cursor, "a1", nullptr), kEmailStoreOk);
        ASSERT_TRUE(cursor);
        filed = static_cast<time_t>(cursor->Int64(kHeaderColDate));
    }
    ASSERT_GT(filed, 0);
    struct tm parts = {};
    char date[64] = "";
    // The expected text ends in "Z", so the time has to be split up in UTC and not in local time.
    ASSERT_NE(gmtime_r(&filed, &parts), nullptr);
    // strftime copies everything that is not a % sequence, so the buffer ends up with the whole
    // text to search for. That is 20 characters of markup, 20 of date and 2 to close, 42 in all,
    // which fits in the 64 bytes.
    std::strftime(date, sizeof date, "<td><time datetime=\"%Y-%m-%dT%H:%M:%SZ\">", &parts);
    for (const std::string& target : {std::string("/spam/"), "/spam/show?uid=" + mine})
        EXPECT_NE(Ask(target).body.find(date), std::string::npos) << target << ": " << date;
}

// Adds the page on which a sender proves to be a person by typing a code. It builds on the
// quarantine fixture for the users, the junk store and File.
class SpamChallengePageTest : public SpamSettingsPageTest {
protected:
    void SetUp() override
    {
        SpamSettingsPageTest::SetUp();
        // The tests make their tokens with this key, and a token made with another key must find
        // nothing.
        server.loginKey = "0123456789abcdef0123456789abcdef";
        for (const char* path : {CSpamChallengePage::kPageTemplate, CSpamChallengePage::kEmailTemplate})
            std::filesystem::copy_file(SourcePath((std::string("/") + path).c_str()), flow.folder.Path(path));
        // Turns the challenge on while repeating the other settings, so that the junk store stays
        // where SetUp put it.
        Reconfigure(*blocker, "SpamAction=Store\nWebUIEnable=1\nChallengeEnable=1\n[Directories]\nJunkMail=" +
                                  flow.folder.Path("junk") + "\n");
        challenge = std::make_unique<CSpamChallengePage>(*blocker, &server);
        // A processor over the user database keeps the outbound recipients.
        blocker->ConnectStores(*flow.stores, &routes);
    }

    // The page's answer to a GET of query, or a POST of form by visitor
    // (whose verification code is code).
    DispatchedAnswer Visit(const std::string& query, const std::string& form = {}, const char* code = nullptr)
    {
        // The path is fixed, and query always goes into the address, even for a POST, so a test
        // can send the same value by either way.
        BuiltRequest built("/vrfy/?" + query, {}, form);
        // Each visit has a new session with the code put in directly, so no visit depends on an
        // earlier one and the test needs no picture to read.
        CWebSession visitor;
        if (code)
            visitor.SetValue("vrfycode", code);
        CSendBuffer out;
        const int status = challenge->HandleRequest(&visitor, &built.request, &out);
        return SplitAnswer(status, out);
    }

    // The name of the input field, so finding it means that the visitor is being asked for a code.
    static constexpr const char* kForm = "name=\"vrfycode\"";
    static constexpr const char* kWrong = "The code was not right";
    static constexpr const char* kDelivered = "Your message has been delivered";
    static constexpr const char* kAlready = "This message is no longer held";
    // users belongs to the base class and is therefore built before its address is taken here.
    CEmailProcessor routes{&users};
    std::unique_ptr<CSpamChallengePage> challenge;
};

TEST_F(SpamChallengePageTest, TheRightCodeReleasesTheLinkedMessageOnceAndWhiteListsByTheMode)
{
    // The outbound recipients are not cleared between rounds, so the mode that adds to them has to
    // come last; a later row expecting false would still find the sender there.
    struct Case {
        const char* mode;
        bool listed;    // in ann's white list
        bool outbound;  // among the outbound recipients
    } cases[] = {{"None", false, false}, {"Recipients", true, false}, {"OutboundList", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Reconfigure(*blocker, std::string("SpamAction=Store\nWebUIEnable=1\nChallengeEnable=1\nChallengeWhitelist=") + c.mode +
                                  "\n[Directories]\nJunkMail=" + flow.folder.Path("junk") + "\n");
        // The mode is part of the name, so messages left from earlier rounds cannot be taken for
        // this one.
        const std::string name = std::string("held") + c.mode;
        File(name, "ann@local.org", "My <b>offer</b>");
        // A second message for the same recipient, which the token does not name and which must
        // stay held.
        File("other" + std::string(c.mode), "ann@local.org", "Other");
        const std::string t = "t=" + EncodeChallengeToken(name, server.loginKey);
        // An empty token would turn every check below into one about a missing token.
        ASSERT_NE(t, "t=");

        const DispatchedAnswer first = Visit(t);
        EXPECT_EQ(first.status, 200);
        EXPECT_NE(first.head.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
        EXPECT_NE(first.body.find(kForm), std::string::npos) << first.body;
        EXPECT_NE(first.body.find("My &lt;b&gt;offer&lt;/b&gt;"), std::string::npos) << first.body;

        // Both codes are given, the one typed and the one the session expects, so this attempt
        // fails only because they differ.
        const DispatchedAnswer wrong = Visit(t, t + "&submitparam=1&vrfycode=WRONG", "RIGHT");
        EXPECT_NE(wrong.body.find(kWrong), std::string::npos) << wrong.body;
        EXPECT_NE(wrong.body.find(kForm), std::string::npos);
        EXPECT_TRUE(flow.Queue().empty());
        // The code in a link does nothing.
        Visit(t + "&submitparam=1&vrfycode=RIGHT", {}, "RIGHT");
        EXPECT_TRUE(flow.Queue().empty());

        const DispatchedAnswer right = Visit(t, t + "&submitparam=1&vrfycode=RIGHT", "RIGHT");
        EXPECT_NE(right.body.find(kDelivered), std::string::npos) << right.body;
        EXPECT_EQ(right.body.find(kForm), std::string::npos);
        // A copy of the queue, which the clean-up below can walk through while it removes the
        // messages from the store.
        auto queued = flow.Queue();
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued.count(name), 1u) << "only the linked message";

        // The same request once more, with a right code: the message is no longer held, so nothing
        // may be queued a second time.
        const DispatchedAnswer again = Visit(t, t + "&submitparam=1&vrfycode=RIGHT", "RIGHT");
        EXPECT_NE(again.body.find(kAlready), std::string::npos) << again.body;
        EXPECT_EQ(again.body.find(kDelivered), std::string::npos);
        EXPECT_EQ(flow.Queue().size(), 1u);

        std::unique_ptr<CUserRecord> ann = users.FindRecord("ann", true);
        const std::vector<std::string>* white = ann->GetSenderList(1);
        // No list and an empty list both count as not listed.
        EXPECT_EQ(white && !white->empty(), c.listed);
        // Takes the sender off again so that the next mode starts without it.
        if (c.listed)
            ann->DeleteSenderList(1);
        CStr outbound;
        routes.GetOutboundRecipients(outbound);
        EXPECT_EQ(outbound.data && std::string(outbound.data).find("sender@example.org") != std::string::npos,
                  c.outbound)
            << (outbound.data ? outbound.data : "");
        // Empties the queue, since the next round expects it to be empty until its own message is
        // released.
        for (const auto& [queuedName, email] : queued)
            flow.Store(CMailStores::kQueue).RemoveByName(queuedName.c_str());
    }
}

TEST_F(SpamChallengePageTest, GuessedTokensShortCodesAndUidsFindNothing)
{
    File("held", "ann@local.org", "Secret subject");
    std::string uid;
    std::string shortCode;
    {
        std::unique_ptr<CEmailHeaderQuery> cursor;
        ASSERT_EQ(blocker->GetQuarantine().GetJunkStore()->QueryHeaders(&cursor, "held", nullptr), kEmailStoreOk);
        uid = cursor->Text(kHeaderColUid);
        shortCode = cursor->Text(kHeaderColShortcode);
    }
    // A request without a token is a bad request, while a token that fits nothing gets an ordinary
    // page below.
    EXPECT_EQ(Visit("").status, 400);
    const std::string real = EncodeChallengeToken("held", server.loginKey);
    // Everything up to and including the dot: from "abc.123" the find gives 3 and four characters
    // are kept, "abc.". A guess built on it names the real message and lacks only the right second
    // part.
    const std::string namePart = real.substr(0, real.find('.') + 1);
    // A fixed seed gives the same guesses on every run, so a failure can be repeated.
    std::mt19937 random(97);
    std::uniform_int_distribution<int> digit(0, 15);
    // Real identifiers with a useless token, the name part alone, and a complete token made with
    // another key.
    std::vector<std::string> guesses = {"sc=" + shortCode + "&t=x", "uid=" + uid + "&t=x", "t=" + namePart,
                                        "t=" + EncodeChallengeToken("held", "fedcba9876543210fedcba9876543210")};
    for (int i = 0; i < 1000; ++i) {
        std::string guess = "t=" + namePart;
        // 64 digits of 4 bits each make 256 bits, so a chance hit among a thousand guesses can be
        // ruled out.
        for (int d = 0; d < 64; ++d)
            guess += "0123456789abcdef"[digit(random)];
        guesses.push_back(guess + "&sc=" + std::to_string(i));
    }
    for (const std::string& guess : guesses) {
        // The typed code always equals the session's, which leaves the token as the only reason
        // for a refusal.
        const DispatchedAnswer answer = Visit(guess, guess + "&submitparam=1&vrfycode=RIGHT", "RIGHT");
        ASSERT_EQ(answer.status, 200) << guess;
        // The words are those shown for a message already released, so the answer does not tell
        // whether the guess came near a real one.
        ASSERT_NE(answer.body.find(kAlready), std::string::npos) << guess;
        ASSERT_EQ(answer.body.find("Secret subject"), std::string::npos) << guess;
    }
    EXPECT_TRUE(flow.Queue().empty());
}

// The preview is opened from the link alone, without a code, so it must show the message without
// letting anything in it run and without releasing it.
TEST_F(SpamChallengePageTest, ThePreviewShowsTheLinkedMessageMadeSafe)
{
    File("held", "ann@local.org", "Win <b>big</b>",
         "<html><body><p>Body text</p><img src=x onerror=\"alert(1)\"><script>alert(2)</script>"
         "<a href=\"javascript:alert(3)\">go</a><img src=\"http://127.0.0.1:9/count\">"
         "<div onmouseover=alert(4)>x</div></body></html>\r\n",
         "text/html");
    const std::string t = "t=" + EncodeChallengeToken("held", server.loginKey);
    const DispatchedAnswer shown = Visit(t + "&previewemail=1");
    EXPECT_EQ(shown.status, 200);
    EXPECT_NE(shown.head.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
    // What the reader needs must survive the cleaning: the escaped subject, both addresses and the
    // text of the body.
    for (const char* kept : {"Win &lt;b&gt;big&lt;/b&gt;", "sender@example.org", "ann@local.org", "Body text"})
        EXPECT_NE(shown.body.find(kept), std::string::npos) << kept << "\n" << shown.body;
    for (const char* live : {"<script", " onerror=", " onmouseover=", "\"javascript:", "src=\"http://127.0.0.1"})
        EXPECT_EQ(shown.body.find(live), std::string::npos) << live << "\n" << shown.body;
    // The preview only shows the message; the code is asked for on the page itself.
    EXPECT_EQ(shown.body.find(kForm), std::string::npos);

    // A forged token previews nothing.
    const DispatchedAnswer forged =
        Visit("t=" + EncodeChallengeToken("held", "fedcba9876543210fedcba9876543210") + "&previewemail=1");
    EXPECT_EQ(forged.status, 200);
    // The subject begins with this word, so its absence shows that nothing of the message came
    // through.
    EXPECT_EQ(forged.body.find("Win"), std::string::npos) << forged.body;
    // Covers both visits: neither the valid preview nor the forged one may have released the
    // message.
    EXPECT_TRUE(flow.Queue().empty());
}

}  // namespace
