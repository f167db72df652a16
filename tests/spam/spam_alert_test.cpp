// The alerts that tell users what the quarantine holds for them: counted as
// messages are filed (once per user, at the threshold, at most one an
// interval), sent by the periodic pass one user at a time, and the mail as
// python3's email reads it: the list as HTML with its images, a plain
// notice when the list renders nothing, the subjects, and a link that logs
// the user in until its value expires.
#include "message/store_email.h"
#include "spam/spam_alert.h"
#include "spam/spam_blocker.h"
#include "spam/pages/spam_settings_page.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"
#include "tests/spam/spam_blocker_fixture.h"
#include "tests/support/build_paths.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/net/dispatched_request.h"
#include "tests/support/temp_folder.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "users/users_result.h"
#include "net/http_web_session.h"
#include "webbase/http_interface.h"
#include "webbase/login_value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// The last test's expected link and the no-template notice depend on the closing slash, since
// "spam/?TWK_AUTOLOGIN=" follows it directly.
const std::string kAlertURL = "https://mail.local.org/";

// A web interface on the tests' clock.
class AlertTestInterface : public CHTTPInterface {
protected:
    // Time in the interface moves only when a test assigns testNow, so a login value can be made
    // to expire without waiting.
    int64_t Now() const override { return testNow; }
};

// Puts a user database, a web interface and the spam settings page behind the base fixture's
// blocker and mail flow. A test calls StartAlerts first, then files spam or runs passes while
// moving testNow, and reads the outcome from the queued alerts and the stored user records.
class SpamAlertTest : public SpamBlockerTest {
protected:
    void SetUp() override
    {
        SpamBlockerTest::SetUp();
        // The database, the page's files and the junk store all live in the flow's own folder, so
        // no test sees another's users or spam.
        ASSERT_EQ(users.Open(flow.folder.Path().c_str(), "users"), 0);
        struct Made {
            const char* name;
            int32_t flags;
            const char* alias;
        } made[] = {
            {"ann", kUserActive | kUserReviewsSpam, "ann.other@local.org"},
            {"bob", kUserActive | kUserReviewsSpam, nullptr},
            {"carl", kUserActive, nullptr},  // the administrator reviews carl's spam
        };
        // Only ann and bob carry the flag that makes a user review spam; carl is there to prove
        // that an active user without it gets no count.
        for (const Made& m : made) {
            CUserRecord user(&users);
            user.SetUserName(m.name);
            user.SetEmail((std::string(m.name) + "@local.org").c_str());
            user.flags = m.flags;
            if (m.alias)
                user.SetSetting("alias", m.alias);
            ASSERT_EQ(users.AddUser(&user, true), 1);
        }
        // The template and its two images are copied from the source tree into the test's folder,
        // where a test can overwrite or delete the template without touching the original.
        std::filesystem::create_directories(flow.folder.Path("webui/wwwroot/img"));
        for (const char* file :
             {CWebSpamSettingsPage::kAlertTemplate, "webui/wwwroot/img/email.gif", "webui/wwwroot/img/send.gif"})
            std::filesystem::copy_file(SourcePath((std::string("/") + file).c_str()), flow.folder.Path(file));
        server.userDB = &users;
        // The URL is set here, before StartAlerts, and heads the link in each alert. The test
        // without a public URL clears it again with a length of 0.
        server.url.Set(static_cast<int32_t>(kAlertURL.size()), kAlertURL.data());
        // A fixed key lets the link test decode the login value itself and compare the name inside
        // it.
        server.loginKey = "0123456789abcdef0123456789abcdef";
    }

    // The blocker with the user alerts on, its quarantine page on server.
    void StartAlerts(const std::string& settings)
    {
        // The caller's settings go in before the [Directories] line, because a key after it would
        // belong to that section. Each setting passed in must therefore end with its own newline,
        // or the section header would be glued to the last value.
        blocker = Start("SpamAction=Store\nWebUIEnable=1\nWebUIAlertUsers=1\n" + settings + "[Directories]\nJunkMail=" +
                            flow.folder.Path("junk") + "\n",
                        &users);
        ASSERT_NE(blocker->GetQuarantine().GetJunkStore(), nullptr);
        blocker->ConnectStores(*flow.stores, flow.processor.get());
        page = std::make_unique<CWebSpamSettingsPage>(*blocker, false, &server);
        // The alerts hold a plain pointer to the page, which the fixture owns; they need it to
        // render the list that goes into the mail.
        blocker->GetAlerts().SetPage(page.get());
    }

    // Files a message to recipients in the junk store at the tests' time.
    void File(const std::string& subject, const std::vector<std::string>& recipients)
    {
        // The recipients must not be empty, since the To header takes the first. The others are
        // named in the envelope only, and they still count: bob is counted for a message whose
        // header names just ann.
        CStoreEmail email;
        AttachRaw(email, "From: <sender@example.org>\r\nTo: <" + recipients[0] + ">\r\nSubject: " + subject +
                             "\r\n\r\nHello.\r\n");
        // The running number gives each message its own UID, "m1", "m2" and so on, across all the
        // calls in one test.
        email.SetUID(("m" + std::to_string(++filed)).c_str());
        email.SetContentWrite(1);
        email.SetSender("sender@example.org");
        for (const std::string& recipient : recipients)
            email.envelope.AddRecipient(recipient.c_str());
        email.SetMeta("spamblocker", "blocked");
        // The message must be in the process store before it is quarantined, because StoreSpam is
        // given that store as the place it comes from.
        ASSERT_EQ(flow.Store(CMailStores::kProcess).Add(&email), kStorageOk);
        ASSERT_EQ(blocker->GetQuarantine().StoreSpam(&flow.Store(CMailStores::kProcess), email, false), 0);
    }

    // The queued alerts, in the order of their names.
    std::vector<QueuedEmail> Alerts()
    {
        // Nothing takes alerts out of the queue between calls, so the sizes the tests compare are
        // running totals, not the alerts since the last look.
        std::vector<QueuedEmail> alerts;
        for (auto& [name, email] : flow.Queue())
            if (email.systype == "junkalert")
                alerts.push_back(email);
        return alerts;
    }

    // The caller owns the record it gets. The tests fetch it after the last message is filed, so
    // that the counts read are the stored ones, and a changed record goes back through SaveUser.
    std::unique_ptr<CUserRecord> User(const char* name) { return users.FindRecord(name, true); }

    // Members are destroyed in reverse order, so the page goes before the server it points to, and
    // the server before the database it points to. Keep this order when adding members.
    CUserDatabase users;
    AlertTestInterface server;
    // Null until StartAlerts has run, and not owned here.
    CLoggedSpamBlocker* blocker = nullptr;
    std::unique_ptr<CWebSpamSettingsPage> page;
    int filed = 0;
};

TEST_F(SpamAlertTest, WithoutAnIntervalTheThresholdSendsOneAlertAndLaterSpamNoSecond)
{
    StartAlerts("WebUIAlertUsersAfter=5\nWebUIAlertInterval=0\nWebUIAlertUsersAge=0\n");
    const time_t start = testNow;
    // One second between messages makes every time distinct, so the dates checked below show which
    // message set them: the fifth the alert time, the sixth the start of the new run.
    for (int i = 1; i <= 8; ++i) {
        testNow = start + i;
        File("Spam " + std::to_string(i), {"ann@local.org"});
        EXPECT_EQ(Alerts().size(), i < 5 ? 0u : 1u) << "after message " << i;
    }
    const std::vector<QueuedEmail> alerts = Alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].recipients, std::vector<std::string>{"ann@local.org"});
    EXPECT_EQ(alerts[0].sender, "a@local.org");
    std::unique_ptr<CUserRecord> ann = User("ann");
    // The total is never reset by an alert, unlike the run's count: eight messages give 8.
    EXPECT_EQ(ann->spamCount, 8);
    // The alert ended the run and moved the count past the threshold; the
    // three after it began a new run.
    EXPECT_EQ(ann->spamNew, 9);
    // The fifth message moves the run's count from 5 to 6 and the next three take it to 9. With no
    // interval the alert needs the count to meet the threshold, which a count already past it no
    // longer does.
    EXPECT_EQ(ann->spamAlerts, start + 5);
    EXPECT_EQ(ann->spamDate, start + 6);
}

TEST_F(SpamAlertTest, WithAnIntervalEveryMessageFromTheThresholdTriesAndOneAnHourGoes)
{
    StartAlerts("WebUIAlertUsersAfter=5\nWebUIAlertInterval=1\nWebUIAlertUsersAge=0\n");
    const time_t start = testNow;
    // The fifth message, at +1, sends the first alert. At +3600 only 3599 seconds have passed, so
    // nothing goes; at +3601 the full hour has, and that is enough. The next hour counts from
    // +3601, which stops +3602 and lets +7201 through.
    const struct {
        time_t after;  // seconds past the start
        size_t alerts;
    } steps[] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 1}, {1800, 1}, {3600, 1}, {3601, 2}, {3602, 2}, {7201, 3}};
    for (const auto& step : steps) {
        testNow = start + step.after;
        File("Spam at " + std::to_string(step.after), {"ann@local.org"});
        EXPECT_EQ(Alerts().size(), step.alerts) << "at +" << step.after;
    }
}

TEST_F(SpamAlertTest, AMessageCountsOnceForEachReviewingUserOfItsLocalRecipients)
{
    StartAlerts("WebUIAlertUsersAfter=5\nWebUIAlertInterval=0\nWebUIAlertUsersAge=0\n");
    // Two of the addresses are ann's, her own and her alias, yet she counts 1. The address in
    // else.example adds nothing, because that domain is not local.
    File("To many", {"ann@local.org", "ann.other@local.org", "bob@local.org", "carl@local.org", "ann@else.example"});
    const struct {
        const char* name;
        int32_t spamNew;
    } expected[] = {{"ann", 1}, {"bob", 1}, {"carl", 0}};
    for (const auto& e : expected) {
        std::unique_ptr<CUserRecord> user = User(e.name);
        EXPECT_EQ(user->spamNew, e.spamNew) << e.name;
        EXPECT_EQ(user->spamCount, e.spamNew) << e.name;
        EXPECT_EQ(user->spamDate, e.spamNew ? testNow : 0) << e.name;
    }
}

TEST_F(SpamAlertTest, ARecipientIsLocalByTheDomainTheAddressRuleFinds)
{
    // dan's alias takes any address that begins "dan" in local.org, but
    // "dan@x@local.org" lies in the domain "x@local.org", no local one.
    CUserRecord dan(&users);
    dan.SetUserName("dan");
    dan.SetEmail("dan@local.org");
    dan.flags = kUserActive | kUserReviewsSpam;
    dan.SetSetting("alias", "dan*@local.org");
    ASSERT_EQ(users.AddUser(&dan, true), 1);
    StartAlerts("WebUIAlertUsersAfter=5\nWebUIAlertInterval=0\nWebUIAlertUsersAge=0\n");
    File("Two ats", {"dan@x@local.org"});
    EXPECT_EQ(User("dan")->spamNew, 0);
    // The counterpart that proves the alias works, so the 0 above comes from the domain and not
    // from a pattern that matches nothing.
    File("Alias", {"dan.other@local.org"});
    EXPECT_EQ(User("dan")->spamNew, 1);
}

TEST_F(SpamAlertTest, ThePeriodicPassAlertsOneDueUserAtATimeAtTheEndOfAChecks)
{
    StartAlerts("WebUIAlertUsersAfter=100\nWebUIAlertInterval=0\nWebUIAlertUsersAge=1\n");
    const time_t start = testNow;
    File("For ann", {"ann@local.org"});
    File("For bob", {"bob@local.org"});
    CEmailStore* process = &flow.Store(CMailStores::kProcess);
    // The rows depend on each other. The pass at +3600 finds the spam exactly one hour old and
    // sends nothing, but it starts the wait between passes, which must be more than 10 seconds.
    // The refused call at +3610 does not restart that wait, otherwise +3611 would be refused too.
    const struct {
        time_t after;
        size_t alerts;
    } passes[] = {
        {3600, 0},  // not older than the age yet
        {3610, 0},  // due, but 10 seconds after the last pass: no pass
        {3611, 1},  // one user
        {3621, 1},
        {3622, 2},  // the other
        {3700, 2},  // nobody is due any more
    };
    for (const auto& pass : passes) {
        testNow = start + pass.after;
        blocker->GetAlerts().SendDue(process);
        EXPECT_EQ(Alerts().size(), pass.alerts) << "at +" << pass.after;
    }
    std::vector<std::string> alerted;
    for (const QueuedEmail& alert : Alerts())
        alerted.push_back(alert.recipients.at(0));
    std::sort(alerted.begin(), alerted.end());
    EXPECT_EQ(alerted, (std::vector<std::string>{"ann@local.org", "bob@local.org"}));
    // Either user's alert may come first in the queue, but both read the same: one message is far
    // below the threshold of 100, so the subject falls back to the age, in whole hours.
    const std::vector<PythonRead> read = flow.ReadWithPython({Alerts()[0].raw});
    EXPECT_EQ(read[0].Header("Subject"), "quarn Alert: Your spam store contains emails from more than 1 hours ago.");

    // The processor's check runs a pass at its end.
    File("Again for ann", {"ann@local.org"});
    // The last call was at +3700, so this makes ann's new run 3601 seconds old, just over the age,
    // and leaves the wait between passes long over.
    testNow += 3601;
    CStoreEmail clean;
    AttachRaw(clean, "From: <friend@example.org>\r\nTo: <bob@local.org>\r\nSubject: Hello\r\n\r\nHi.\r\n");
    clean.SetUID("clean");
    clean.SetContentWrite(1);
    clean.SetSender("friend@example.org");
    clean.envelope.AddRecipient("bob@local.org");
    ASSERT_EQ(flow.Store(CMailStores::kIn).Add(&clean), kStorageOk);
    // The message for bob is clean and adds to no count, so the third alert can only come from the
    // pass that ends the check.
    flow.Run();
    EXPECT_EQ(Alerts().size(), 3u);
}

TEST_F(SpamAlertTest, ThePeriodicPassKeepsTheIntervalSinceAUsersLastAlertAndPassesOverThoseWithinIt)
{
    StartAlerts("WebUIAlertUsersAfter=100\nWebUIAlertInterval=2\nWebUIAlertUsersAge=1\n");
    const time_t start = testNow;
    File("First", {"ann@local.org"});
    // Ann is alerted at +3601 and both get new spam then. At +7203 those runs are 3602 seconds
    // old, but ann's alert is too, short of 7200, so the pass moves on to bob instead of stopping
    // at her. At +10802 her alert is 7201 seconds old and she is due again.
    const struct {
        time_t after;
        bool file;  // new spam for ann and bob after the pass
        std::vector<std::string> alerted;
    } passes[] = {
        {3601, true, {"ann@local.org"}},
        // Both runs are older than the age; ann was alerted within 2 hours.
        {7203, false, {"ann@local.org", "bob@local.org"}},
        {7214, false, {"ann@local.org", "bob@local.org"}},
        {10802, false, {"ann@local.org", "ann@local.org", "bob@local.org"}},
    };
    for (const auto& pass : passes) {
        testNow = start + pass.after;
        blocker->GetAlerts().SendDue(&flow.Store(CMailStores::kProcess));
        std::vector<std::string> alerted;
        for (const QueuedEmail& alert : Alerts())
            alerted.push_back(alert.recipients.at(0));
        // Sorted because the queue's order follows the names of the mails, not the users.
        std::sort(alerted.begin(), alerted.end());
        EXPECT_EQ(alerted, pass.alerted) << "at +" << pass.after;
        if (pass.file)
            File("More", {"ann@local.org", "bob@local.org"});
    }
}

TEST_F(SpamAlertTest, TheAlertListsTheQuarantineAsHTMLWithItsImagesAndALinkThatLogsInUntilItExpires)
{
    StartAlerts("WebUIAlertUsersAfter=2\nWebUIAlertInterval=0\nWebUIAlertUsersAge=0\n");
    // The markup in the subject must reach the mail escaped, and the alias must land in ann's
    // list, since this message is one of the two that meet her threshold.
    File("<b>Cheap</b> pills", {"ann.other@local.org"});
    File("Watches", {"ann@local.org"});
    const std::vector<QueuedEmail> alerts = Alerts();
    ASSERT_EQ(alerts.size(), 1u);
    const PythonRead read = flow.ReadWithPython({alerts[0].raw})[0];
    EXPECT_EQ(read.defects, 0) << alerts[0].raw;
    EXPECT_EQ(read.Header("X-TWK-AutoGenerated"), "spamblocker");
    EXPECT_EQ(read.Header("X-TWK-Type"), "SpamAlert");
    EXPECT_EQ(read.Header("To-address"), "ann|ann@local.org");
    EXPECT_EQ(read.Header("From-address"), "quarn|a@local.org");
    EXPECT_EQ(read.Header("Subject"), "quarn Alert: Your spam store contains more than 2 suspect emails.");
    EXPECT_EQ(read.parts, (std::vector<std::string>{"multipart/related", "text/html", "image/gif", "image/gif"}));
    EXPECT_EQ(read.contentIdSizes.at("<email.gif>"), TempFolder::ReadPath(SourcePath("/webui/wwwroot/img/email.gif")).size());
    EXPECT_EQ(read.contentIdSizes.at("<send.gif>"), TempFolder::ReadPath(SourcePath("/webui/wwwroot/img/send.gif")).size());
    // python3 writes the bytes as Latin-1 characters in UTF-8.
    std::string sendImage;
    // A byte from 0x80 up becomes two: 0xE9 turns into 0xC3 0xA9. The expected image is converted
    // the same way, so that the comparison covers every byte and not just the size.
    for (const unsigned char c : TempFolder::ReadPath(SourcePath("/webui/wwwroot/img/send.gif")))
        sendImage += c < 0x80 ? std::string(1, static_cast<char>(c))
                              : std::string{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    EXPECT_EQ(read.files.at("send.gif"), sendImage);
    EXPECT_NE(read.html.find("You have 2 messages held"), std::string::npos) << read.html;
    EXPECT_NE(read.html.find("&lt;b&gt;Cheap&lt;/b&gt; pills"), std::string::npos) << read.html;
    EXPECT_EQ(read.html.find("<b>Cheap"), std::string::npos) << read.html;
    EXPECT_EQ(read.html.find("<?"), std::string::npos) << read.html;

    // The link opens the quarantine page with an auto-login value, never a
    // password.
    const std::string prefix = kAlertURL + "spam/?TWK_AUTOLOGIN=";
    const size_t at = read.html.find("href=\"" + prefix);
    ASSERT_NE(at, std::string::npos) << read.html;
    // The 6 skips href=" and the prefix follows it, so the value runs from here to the closing
    // quote.
    const size_t start = at + 6 + prefix.size();
    const std::string value = read.html.substr(start, read.html.find('"', start) - start);
    std::string named;
    EXPECT_EQ(DecodeLoginValue(value, server.loginKey, testNow, named), kLoginValueOk);
    EXPECT_EQ(named, "ann");
    const struct {
        int64_t after;  // seconds past the alert
        int result;     // ResolveSession's
    } logins[] = {{0, 0}, {server.loginValueLifetime - 1, 0}, {server.loginValueLifetime + 1, -2}};
    // The loop moves testNow, so the time of the alert is kept to measure each login from it. The
    // value still works one second before its lifetime ends and is refused with -2 one second
    // after.
    const time_t sent = testNow;
    for (const auto& login : logins) {
        testNow = sent + login.after;
        BuiltRequest built("/spam/?TWK_AUTOLOGIN=" + value);
        CWebSession* session = nullptr;
        EXPECT_EQ(server.ResolveSession(&built.request, &session), login.result) << "at +" << login.after;
        if (login.result == 0 && session)
            EXPECT_STREQ(session->user.data, "ann");
    }
}

TEST_F(SpamAlertTest, AListThatRendersNothingSendsThePlainNoticeAndPlainTextGoesAsItIs)
{
    StartAlerts("WebUIAlertUsersAfter=2\nWebUIAlertInterval=0\nWebUIAlertUsersAge=0\n");
    const struct {
        const char* what;
        const char* tmpl;  // null: no template
        const char* type;
        const char* text;  // in the plain text
    } cases[] = {
        {"no template", nullptr, "text/plain; charset=us-ascii",
         "This is an automatic notification from the installation of quarn.\n\nYour spam store contains more "
         "than 2 new suspect emails.\nPlease click the link below to check these emails, and empty the "
         "store.\nhttps://mail.local.org/spam/?TWK_AUTOLOGIN="},
        {"plain template", "Held for you: <?TWK_SPAMLIST[,TWK_EMAIL_SUBJECT,;,none]?>",
         "text/plain; charset=\"iso-8859-1\"", "Held for you: "},
    };
    // Alerts from the earlier case stay in the queue, so the names already seen are kept to pick
    // out the one this case added.
    std::set<std::string> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.tmpl)
            flow.folder.Write(CWebSpamSettingsPage::kAlertTemplate, c.tmpl);
        else
            std::filesystem::remove(flow.folder.Path(CWebSpamSettingsPage::kAlertTemplate));
        // bob's first alert: all his spam is new.
        std::unique_ptr<CUserRecord> bob = User("bob");
        // The first case leaves the run's count at 3, past the threshold of 2, and with no
        // interval it would never meet it again. Back at 0, the two messages below bring it to 2
        // and send the alert.
        bob->spamNew = bob->spamCount = 0;
        bob->SetModified(true);
        ASSERT_EQ(users.SaveUser(bob.get(), true, false), 1);
        File("First", {"bob@local.org"});
        File("Second", {"bob@local.org"});
        std::vector<QueuedEmail> fresh;
        for (const QueuedEmail& alert : Alerts())
            if (seen.insert(alert.name).second)
                fresh.push_back(alert);
        ASSERT_EQ(fresh.size(), 1u);
        const PythonRead read = flow.ReadWithPython({fresh[0].raw})[0];
        EXPECT_EQ(read.Header("Content-Type"), c.type);
        EXPECT_NE(read.plain.find(c.text), std::string::npos) << read.plain;
        // The template writes each subject followed by a semicolon, so "Second;" proves that the
        // list was rendered. The plain notice holds no list and names the login instead.
        if (c.tmpl)
            EXPECT_NE(read.plain.find("Second;"), std::string::npos) << read.plain;
        else
            EXPECT_NE(read.plain.find("\nYour login username is: bob\n"), std::string::npos) << read.plain;
    }
}

TEST_F(SpamAlertTest, WithoutAPublicURLNoAlertGoesAndTheRunStillEnds)
{
    // Cleared before the alerts start and before any spam is filed, so no link can be built at any
    // point in the test.
    server.url.Set(0, "");
    StartAlerts("WebUIAlertUsersAfter=2\nWebUIAlertInterval=0\nWebUIAlertUsersAge=0\n");
    File("First", {"ann@local.org"});
    File("Second", {"ann@local.org"});
    EXPECT_TRUE(Alerts().empty());
    EXPECT_TRUE(blocker->lines->Has(
        "Cannot send alerts to users about spam until a URL is confgured for the web interface"));
    std::unique_ptr<CUserRecord> ann = User("ann");
    // The count still moves from 2 to 3 and the run's date is cleared, so later spam does not try
    // again at once. The alert time stays 0, because no mail went out.
    EXPECT_EQ(ann->spamNew, 3);
    EXPECT_EQ(ann->spamDate, 0);
    EXPECT_EQ(ann->spamAlerts, 0);
}

TEST(SpamAlertSubject, TheTitleElseTheCountElseTheAgeElseReview)
{
    // The title wins even where the count would do, and loses its outer spaces. With a threshold
    // of 5, 4 listed messages are enough for the count but 3 are not; a threshold of -1 rules the
    // count out even for 50. The age is cut to whole hours, 7200 seconds giving 2, and 3599 give
    // none, which leaves the review wording.
    const struct {
        const char* body;
        int32_t threshold;
        int64_t listed;
        int64_t age;
        const char* subject;
    } cases[] = {
        {"<html><head><title> Your held mail </title></head></html>", 5, 9, 0, "Your held mail"},
        {"<html><body>x</body></html>", 5, 4, 7200, "Q Alert: Your spam store contains more than 4 suspect emails."},
        {"", 5, 3, 7200, "Q Alert: Your spam store contains emails from more than 2 hours ago."},
        {"", -1, 50, 3600, "Q Alert: Your spam store contains emails from more than 1 hours ago."},
        {"", -1, 50, 3599, "Q Alert: Your spam store contains emails requiring review."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpamAlertSubject(c.body, "Q", c.threshold, c.listed, c.age), c.subject) << c.body << c.listed;
}

}  // namespace
