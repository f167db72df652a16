// The user fields that pages post: only a POST body with the session's form
// token changes the logged-in user, only settings on the allow list change,
// a line break cannot add a setting, list values, dates, and a password
// change that needs the current password; in process and with curl over
// loopback.
#include "webbase/form_token.h"
#include "webbase/http_interface.h"
#include "webbase/user_fields.h"
#include "webbase/web_page.h"

#include "core/logs/log.h"
#include "net/http_response_header.h"
#include "net/http_web_session.h"
#include "net/send_buffer.h"
#include "tests/support/foundation/scoped_zone.h"
#include "tests/support/net/dispatched_request.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/serving_thread.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "users/user_database.h"
#include "users/user_record.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A login page that shows the session's form token field and the node's
// password change result.
class FieldsPage : public CWebPage {
public:
    using CWebPage::CWebPage;
    int HandleRequest(CWebSession* session, CHTTPRequest*, CSendBuffer* out) override
    {
        // The answer is the token field, a bar, then the result number. Tests cut the body at the
        // bar, so the result of a post has to be on the page before this method runs.
        const std::string body = FormTokenField(*session) + "|" + std::to_string(passwordChangeResult);
        // The header states the body's length, so the body must be complete before this call and
        // appended unchanged after it.
        WriteHTTPHeader(out->text, 200, nullptr, static_cast<int64_t>(body.size()), -1, "text/html", 0, 0, nullptr, 1,
                        0);
        out->text.Append(static_cast<int32_t>(body.size()), body.data());
        return 200;
    }
};

// A web interface over a user database with bob, whose archive right is
// off, and a session of bob's.
struct FieldsFixture {
    FieldsFixture()
    {
        EXPECT_EQ(db.Open(folder.Path().c_str(), "users"), 0);
        CUserRecord user(&db);
        user.SetUserName("bob");
        user.SetEmail("bob@example.test");
        user.SetPassword("bob-secret");
        user.settingsLoaded = true;
        // These two settings are the baseline of the tests: archivereview must stay off
        // throughout, and emlstyle shows whether a post got through.
        user.ChangeSetting("archivereview", "off");
        user.ChangeSetting("emlstyle", "Default");
        EXPECT_EQ(db.AddUser(&user, true), 1);
        server.userDB = &db;
        server.root = &page;
        // The session is made once the server has its user database, and the token is read last
        // because it belongs to that session. The fixture does not delete the session.
        EXPECT_EQ(server.CreateSession("bob", "127.0.0.1", &bob), 0);
        token = SessionFormToken(*bob);
    }
    // Dispatches a request with bob's cookie: a POST of form when it is not
    // empty, else a GET. The body.
    std::string Ask(const std::string& target, const std::string& form = {})
    {
        // The cookie alone says who is asking. Tests add the form token themselves, which lets
        // them leave it out or misplace it.
        return DispatchRequest(server, target, "Cookie: secureid=" + std::string(bob->cookieText.data) + "\r\n", form)
            .body;
    }
    std::string Setting(const char* name)
    {
        // A fresh lookup, so a change that reached only the session's copy of the user would not
        // count. The text for a missing record cannot be mistaken for an empty setting.
        std::unique_ptr<CUserRecord> user = db.FindRecord("bob", true);
        return user ? user->GetSetting(name) : "<no user>";
    }
    bool PasswordIs(const char* password) { return db.Authenticate("bob", password, nullptr, nullptr) == 0; }

    // Declaration order matters here: the folder must outlive the database kept in it, and the
    // page takes the address of the server.
    TempFolder folder;
    CUserDatabase db;
    CHTTPInterface server{4, 0};
    FieldsPage page{&server, "mail", CWebHandler::kLogin};
    CWebSession* bob = nullptr;
    std::string token;
};

}  // namespace

TEST(UserFields, OnlyAPostBodyWithTheSessionsTokenChangesTheUser)
{
    // Each row tries a setting that is on the allow list, so it is the token's place or value, or
    // the discard field, that stops it. The accepted post at the end of the test sends the same
    // setting with the token in the body.
    const struct {
        const char* what;
        std::string target;
        std::string form;  // %T: the session's token
    } refused[] = {
        {"query items", "/mail?setusrfieldemlstyle=Blue&setusrpassword=x&formtoken=%T", ""},
        {"no token", "/mail", "setusrfieldemlstyle=Blue"},
        {"token in the query", "/mail?formtoken=%T", "setusrfieldemlstyle=Blue"},
        {"another token", "/mail", "formtoken=00000000000000000000000000000000&setusrfieldemlstyle=Blue"},
        {"token cut short", "/mail", "formtoken=%t&setusrfieldemlstyle=Blue"},
        {"empty token", "/mail", "formtoken=&setusrfieldemlstyle=Blue"},
        {"discarded", "/mail", "formtoken=%T&discard=1&setusrfieldemlstyle=Blue"},
    };
    FieldsFixture f;
    // Fills in the token, which is known only once the fixture exists: %T becomes the whole token
    // and %t its first 16 characters, half of the 32. Each loop ends when no mark is left, so the
    // token itself must not contain one.
    auto withToken = [&f](std::string text) {
        for (size_t at; (at = text.find("%T")) != std::string::npos;)
            text.replace(at, 2, f.token);
        for (size_t at; (at = text.find("%t")) != std::string::npos;)
            text.replace(at, 2, f.token.substr(0, 16));
        return text;
    };
    // The rows share one fixture because none may change anything. If one did get through, the
    // rows after it would fail too.
    for (const auto& r : refused) {
        f.Ask(withToken(r.target), withToken(r.form));
        EXPECT_EQ(f.Setting("emlstyle"), "Default") << r.what;
        EXPECT_TRUE(f.PasswordIs("bob-secret")) << r.what;
    }
    // Another session's token is not this one's.
    CWebSession* other = nullptr;
    // The second session is also bob's, which shows that a token belongs to a session and not to a
    // user.
    ASSERT_EQ(f.server.CreateSession("bob", "127.0.0.1", &other), 0);
    f.Ask("/mail", "formtoken=" + SessionFormToken(*other) + "&setusrfieldemlstyle=Blue");
    EXPECT_EQ(f.Setting("emlstyle"), "Default");

    f.Ask("/mail", "formtoken=" + f.token + "&setusrfieldemlstyle=Blue");
    EXPECT_EQ(f.Setting("emlstyle"), "Blue");
    EXPECT_EQ(SessionFormToken(*f.bob), f.token) << "the token lasts as long as the session";
}

TEST(UserFields, OnlySettingsOnTheAllowListChange)
{
    // Each row posts one item with a valid token and then reads one setting. For the line break
    // rows that is the setting the break would smuggle in: Bob%0Aarchivereview%3Don decodes to
    // Bob, a line feed and archivereview=on. The second row also shows that plus signs become
    // spaces and that outer spaces are trimmed. In the last row the name differs from an allowed
    // one in case alone and is refused.
    const struct {
        const char* item;
        const char* setting;
        const char* changedTo;  // null: stays as it was
    } cases[] = {
        {"setusrfieldemlstyle=Blue", "emlstyle", "Blue"},
        {"setusrfieldd=+Bob+Builder+", "d", "Bob Builder"},
        // A line break would begin a setting line of its own.
        {"setusrfieldemlsignature=Bob%0Aarchivereview%3Don", "archivereview", nullptr},
        {"setusrfieldemlsignature=Bob%0D%0Ap3denableui%3DOn", "p3denableui", nullptr},
        {"setusrfieldarchivereview=on", "archivereview", nullptr},
        {"setusrfieldp3denableui=On", "p3denableui", nullptr},
        {"setusrfieldalias=mallory%40example.test", "alias", nullptr},
        {"adduserfielddataalias=1&adduserfieldvaluealias=mallory%40example.test", "alias", nullptr},
        {"setusrfieldspamalias=mallory%40example.test", "spamalias", nullptr},
        {"setusrfieldspamwlist=mallory%40example.test", "spamwlist", nullptr},
        {"setusrfieldfwd=Yes", "fwd", nullptr},
        {"setusrfieldmboxquota=1", "mboxquota", nullptr},
        {"setusrfieldp=guess", "p", nullptr},
        {"setusrfielde=mallory%40example.test", "e", nullptr},
        {"setusrfieldEMLSTYLE=Red", "emlstyle", nullptr},
    };
    FieldsFixture f;
    for (const auto& c : cases) {
        // Read again in each round because the fixture is shared: by the last row emlstyle is
        // already Blue, and that is the value that must stay.
        const std::string before = f.Setting(c.setting);
        f.Ask("/mail", "formtoken=" + f.token + "&" + c.item);
        EXPECT_EQ(f.Setting(c.setting), c.changedTo ? c.changedTo : before) << c.item;
        // Checked after every row, not just those naming it, since an item could reach this
        // setting or the password by a side effect.
        EXPECT_EQ(f.Setting("archivereview"), "off") << c.item;
        EXPECT_TRUE(f.PasswordIs("bob-secret")) << c.item;
    }
}

TEST(UserFields, ListValuesAreAddedOnceAndRemovedAndDatesFollowTheZonesOrder)
{
    FieldsFixture f;
    const std::string token = "formtoken=" + f.token + "&";
    for (const char* value : {"+one+", "two", "one", ""})
        f.Ask("/mail", token + "adduserfielddataemlsignature.x=3&adduserfieldvalueemlsignature=" + value);
    // The four posts are trimmed first: one is added, two is added, the second one is a duplicate
    // and the empty value adds nothing. The item's name ends in .x, as browsers send it for an
    // image button.
    EXPECT_EQ(f.Setting("emlsignature"), "one,two");
    f.Ask("/mail", token + "adduserfielddataemlsignature=1&adduserfieldvalueemlsignature=three");
    f.Ask("/mail", token + "deleteuserfielddataemlsignature=1&userdatalistemlsignature=one&"
                           "userdatalistemlsignature=+three&userdatalistemlsignaturex=two");
    // The list was one,two,three before the delete. Both named values go, the second after its
    // leading space is trimmed, while two stays because the field naming it ends in an extra x and
    // so belongs to another setting.
    EXPECT_EQ(f.Setting("emlsignature"), "two");

    // The same posted day 9 and month 2 is stored day first under UTC and month first under New
    // York. The leading zero of 09 is dropped.
    const struct {
        const char* zone;
        const char* stored;
    } zones[] = {{"UTC", "9/2/2012"}, {"America/New_York", "2/9/2012"}};
    for (const auto& z : zones) {
        // The zone lasts for this round only. The request is handled in this process, so it sees
        // the zone set here.
        ScopedZone zone(z.zone);
        f.Ask("/mail", token + "setuserdateemlstyle=1&emlstyleDay=09&emlstyleMonth=2&emlstyleYear=2012");
        EXPECT_EQ(f.Setting("emlstyle"), z.stored) << z.zone;
    }
    f.Ask("/mail", token + "setuserdateemlstyle=1&emlstyleDay=9&emlstyleMonth=x&emlstyleYear=2012");
    // The expected text is what the New York round left behind.
    EXPECT_EQ(f.Setting("emlstyle"), "2/9/2012") << "a date field that is no number stores nothing";
}

TEST(UserFields, ARecordIsSavedOnlyWhenAStoredValueChanged)
{
    FieldsFixture f;
    // Calls the fields code directly, without the server, because its return value, whether the
    // record was saved, does not show in a page.
    auto apply = [&f](const std::string& form) {
        BuiltRequest built("/mail", {}, form);
        CUserFields fields(&f.db, nullptr);
        return fields.Apply(f.bob, &built.request);
    };
    const std::string form = "formtoken=" + f.token + "&setusrfieldemlstyle=Blue";
    EXPECT_TRUE(apply(form));
    // The same form again finds Blue already stored, so there is nothing to save.
    EXPECT_FALSE(apply(form));
    EXPECT_FALSE(apply("formtoken=" + f.token + "&setusrfieldarchivereview=on"));
    EXPECT_TRUE(apply("formtoken=" + f.token + "&setusrfieldemlsignature=a%0Ab"));
    // Whatever the line break becomes when stored, a repeat must compare equal to it, or every
    // post of the same form would save the record again.
    EXPECT_FALSE(apply("formtoken=" + f.token + "&setusrfieldemlsignature=a%0Ab"));
}

TEST(UserFields, APasswordChangeNeedsTheCurrentPasswordAndIsNeverLogged)
{
    // Each row gives the form, the result shown on the page, the password that works afterwards
    // and a text the log must hold. A missing current password counts as a wrong one. A missing
    // second copy of the new password is accepted, but one that differs is not. In the last row
    // %26 decodes to an ampersand, so the stored password is new&one.
    const struct {
        const char* form;
        int result;
        const char* passwordAfter;
        const char* logged;
    } cases[] = {
        {"setusrpassword=&setusrpasswordold=bob-secret", kPasswordChangeEmpty, "bob-secret",
         "User bob password change failed: empty password"},
        {"setusrpassword=new-one&setusrpassword2=new-two&setusrpasswordold=bob-secret", kPasswordChangeMismatch,
         "bob-secret", "User bob password change failed: passwords did not match"},
        {"setusrpassword=new-one&setusrpassword2=new-one&setusrpasswordold=bob-guess", kPasswordChangeWrongCurrent,
         "bob-secret", "User bob password change failed: current password incorrect"},
        {"setusrpassword=new-one&setusrpassword2=new-one", kPasswordChangeWrongCurrent, "bob-secret",
         "User bob password change failed: current password incorrect"},
        {"setusrpassword=new-one&setusrpassword2=new-one&setusrpasswordold=bob-secret", kPasswordChangeNone, "new-one",
         "User bob password change"},
        {"setusrpassword=new%26one&setusrpasswordold=bob-secret", kPasswordChangeNone, "new&one",
         "User bob password change"},
    };
    for (const auto& c : cases) {
        // Made anew for each row because the successful rows change bob's password.
        FieldsFixture f;
        CLog log(f.folder.Path("requests").c_str(), 1, 0, 0);
        log.SetLevel(kLogDebug);
        // With the debug level and every type bit set, no line is filtered out, so a password
        // missing from the file was not merely hidden by the log's settings.
        log.SetTypeMask(~0u);
        f.page.log = &log;
        // The page and the server write to the same log, so the search below covers the lines of
        // both.
        f.server.requestLog = &log;
        const std::string body = f.Ask("/mail", "formtoken=" + f.token + "&" + c.form);
        // Takes the text after the bar. Without a bar, find gives npos, adding 1 wraps to 0, and
        // the whole body is compared and fails.
        EXPECT_EQ(body.substr(body.find('|') + 1), std::to_string(c.result)) << c.form;
        EXPECT_TRUE(f.PasswordIs(c.passwordAfter)) << c.form;
        // Lines must be on disk before the file is read back.
        log.Flush(1);
        const std::string lines = f.folder.Read("requests.log");
        EXPECT_NE(lines.find(c.logged), std::string::npos) << lines;
        // Passwords that were refused must stay out of the log as well. The encoded new%26one
        // would catch a request body logged as it arrived.
        for (const char* secret : {"bob-secret", "bob-guess", "new-one", "new-two", "new%26one"})
            EXPECT_EQ(lines.find(secret), std::string::npos) << secret << " in " << lines;
    }
}

TEST(UserFields, CurlWithTheSessionCookieChangesOnlyWithTheFormsToken)
{
    TempFolder jarFolder;
    FieldsFixture f;
    const int port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    f.server.SetHost("127.0.0.1");
    f.server.SetPort(port);
    ASSERT_EQ(f.server.StartListening(nullptr, nullptr, nullptr, nullptr), kListenOk);
    // Declared after the fixture, so it is destroyed first, while the server it runs still exists.
    ServingThread running(f.server);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mail";
    const std::string jar = jarFolder.Path() + "jar";
    auto curl = [&jar](std::vector<std::string> extra, const std::string& target) {
        // Each call is a separate process, so the jar is both read and written to carry the
        // session cookie from one to the next. Curl gives up after 10 seconds, before the limit
        // passed to RunTool.
        std::vector<std::string> argv = {"curl", "-s", "--max-time", "10", "-b", jar, "-c", jar};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(target);
        return RunTool(argv, 15000).output;
    };

    // Logging in gives the page, with the new session's token in its form.
    const std::string page = curl({"-u", "bob:bob-secret"}, url);
    // This must match the markup FormTokenField writes, quotes included. If it does not, the test
    // stops at the check below instead of using a wrong token.
    const std::string marker = "name='formtoken' value='";
    const size_t at = page.find(marker);
    ASSERT_NE(at, std::string::npos) << page;
    const std::string token = page.substr(at + marker.size(), 32);

    // What a link or another site's form can make the browser send.
    curl({}, url + "?setusrpassword=x&setusrfieldemlstyle=Blue");
    // The --data option makes this a POST. Like the requests around it, it carries the session
    // cookie, so the token missing from the body is what must hold it back.
    curl({"--data", "setusrpassword=x&setusrfieldemlstyle=Blue"}, url);
    curl({"--data", "setusrfieldemlstyle=Blue"}, url + "?formtoken=" + token);
    EXPECT_TRUE(f.PasswordIs("bob-secret"));
    EXPECT_EQ(f.Setting("emlstyle"), "Default");

    // One allowed and one forbidden setting in the same post: the first is stored and the second
    // skipped, so a forbidden item does not cancel the rest.
    curl({"--data", "formtoken=" + token + "&setusrfieldemlstyle=Blue&setusrfieldarchivereview=on"}, url);
    EXPECT_EQ(f.Setting("emlstyle"), "Blue");
    EXPECT_EQ(f.Setting("archivereview"), "off");
    const std::string changed = curl(
        {"--data", "formtoken=" + token + "&setusrpassword=new-one&setusrpassword2=new-one&setusrpasswordold=bob-secret"},
        url);
    // The number after the bar is the password change result, which is 0 when the change was made.
    EXPECT_NE(changed.find("|0"), std::string::npos) << changed;
    EXPECT_TRUE(f.PasswordIs("new-one"));
}
