// What a login and the pages set on a web session and its user: whether
// the browser runs scripts, the browser's clock offset, and the address and
// time of the login saved with the user's record.
#include "webbase/http_interface.h"
#include "webbase/login_value.h"
#include "webbase/session_clock.h"
#include "webbase/web_page.h"

#include "net/http_web_session.h"
#include "tests/support/net/dispatched_request.h"
#include "tests/support/temp_folder.h"
#include "users/user_database.h"
#include "users/user_record.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// An interface on the server's clock the test sets.
class FieldsInterface : public CHTTPInterface {
public:
    using CHTTPInterface::CHTTPInterface;
    // Tests assign this between requests. Because Now() hands it back unchanged, a login time read
    // from the database can be compared with an exact number.
    int64_t now = 1700000000;

protected:
    int64_t Now() const override { return now; }
};

// A login page that keeps the session it served.
class KeepingPage : public CWebPage {
public:
    using CWebPage::CWebPage;
    int ServePage(CWebSession* session, CHTTPRequest* request, const WebPathParts& remainingParts,
                  const char* clientAddress, CSendBuffer* out) override
    {
        // Kept before the base class runs, so the session is recorded whatever the page then
        // answers. The pointer is borrowed, and LogIn clears it before each request, so null
        // afterwards means that request never reached the page.
        served = session;
        return CWebPage::ServePage(session, request, remainingParts, clientAddress, out);
    }
    CWebSession* served = nullptr;
};

// A web interface whose root "mail" needs a login, over a user database
// with bob, who last logged in from 10.0.0.9 long ago.
struct LoginFixture {
    LoginFixture()
    {
        EXPECT_EQ(db.Open(folder.Path().c_str(), "users"), 0);
        CUserRecord user(&db);
        user.SetUserName("bob");
        user.SetEmail("bob@example.test");
        user.SetPassword("bob-secret");
        user.SetIPText("10.0.0.9");
        user.SetLoginTime(1000);
        EXPECT_EQ(db.AddUser(&user, true), 1);
        server.userDB = &db;
        server.root = &page;
        server.loginKey = "0123456789abcdef0123456789abcdef";
    }
    // The session a request logged in, or null.
    CWebSession* LogIn(const std::string& target, const std::string& form = {})
    {
        page.served = nullptr;
        DispatchRequest(server, target, {}, form);
        return page.served;
    }
    // Looks the record up in the database at each call, so a check sees what a login stored and
    // not a copy held by the session.
    std::unique_ptr<CUserRecord> Bob() { return db.FindRecord("bob", true); }

    // Members are built in this order and destroyed in reverse: the folder outlives the database
    // opened inside it, and the page is given the address of a server that already exists.
    TempFolder folder;
    CUserDatabase db;
    FieldsInterface server{4, 0};
    KeepingPage page{&server, "mail", CWebHandler::kLogin};
};

}  // namespace

TEST(WebSessionFields, ALoginSaysWhetherTheBrowserRunsScripts)
{
    // Each row expects the flag after one login. A missing or empty value leaves it true, while 0,
    // false, no and off clear it. When both places carry the field the posted form decides:
    // javascript=yes in the form beats javascript=no in the query.
    const struct {
        const char* what;
        std::string target;
        std::string form;
        bool javascript;
    } cases[] = {
        {"not said", "/mail", "TWK_USER=bob&TWK_PASS=bob-secret", true},
        {"empty", "/mail", "TWK_USER=bob&TWK_PASS=bob-secret&javascript=", true},
        {"off", "/mail", "TWK_USER=bob&TWK_PASS=bob-secret&javascript=0", false},
        {"false", "/mail", "TWK_USER=bob&TWK_PASS=bob-secret&javascript=false", false},
        {"on", "/mail", "TWK_USER=bob&TWK_PASS=bob-secret&javascript=1", true},
        {"query", "/mail?javascript=no", "TWK_USER=bob&TWK_PASS=bob-secret", false},
        {"form before query", "/mail?javascript=no", "TWK_USER=bob&TWK_PASS=bob-secret&javascript=yes", true},
    };
    for (const auto& c : cases) {
        // A new fixture for each row, so no session or flag from an earlier login can satisfy the
        // check.
        LoginFixture web;
        CWebSession* session = web.LogIn(c.target, c.form);
        ASSERT_NE(session, nullptr) << c.what;
        EXPECT_EQ(session->javascript, c.javascript) << c.what;
    }
    // An auto-login link says it too.
    LoginFixture web;
    CWebSession* session = web.LogIn("/mail?javascript=off&TWK_AUTOLOGIN=" + web.server.MakeLoginValue("bob"));
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(session->javascript);
}

TEST(WebSessionFields, ALoginIsSavedWithTheUserAndAFailedOneIsNot)
{
    LoginFixture web;
    // Moved 100 seconds on from the default, so the time expected below can only come from the
    // clock set here.
    web.server.now = 1700000100;
    EXPECT_EQ(web.LogIn("/mail", "TWK_USER=bob&TWK_PASS=wrong"), nullptr);
    // Made for a real user with the server's own key, so neither of these is the reason for the
    // refusal. It differs from the accepted link below in the 1 passed as the second argument.
    EXPECT_EQ(web.LogIn("/mail?TWK_AUTOLOGIN=" + EncodeLoginValue("bob", 1, web.server.loginKey)), nullptr);
    EXPECT_EQ(web.Bob()->loginTime, 1000);
    EXPECT_EQ(web.Bob()->GetIPText(), "10.0.0.9");

    ASSERT_NE(web.LogIn("/mail", "TWK_USER=bob&TWK_PASS=bob-secret"), nullptr);
    EXPECT_EQ(web.Bob()->loginTime, 1700000100);
    EXPECT_EQ(web.Bob()->GetIPText(), "127.0.0.1");
    // The user's other fields stay as they were.
    EXPECT_EQ(web.db.Authenticate("bob", "bob-secret", nullptr, nullptr), 0);

    web.server.now = 1700000200;
    // The clock moves again before the link is used, so the new time shows that a login by link is
    // saved just as one by form is.
    ASSERT_NE(web.LogIn("/mail?TWK_AUTOLOGIN=" + web.server.MakeLoginValue("bob")), nullptr);
    EXPECT_EQ(web.Bob()->loginTime, 1700000200);
}

TEST(WebSessionFields, TheClockOffsetIsTheBrowsersTimeLessTheServersWhenBothAreRead)
{
    // The offset is browser minus server in seconds: 10:01:30 less 10:00:00 gives 90, and 00:00:10
    // less 23:59:50 of the day before gives 20. Two bare dates one day apart give 86400.
    const struct {
        const char* what;
        const char* browser;
        const char* server;
        int64_t offset;  // 77: unchanged
    } cases[] = {
        {"browser ahead", "20261217T100130Z", "20261217T100000Z", 90},
        {"browser behind", "20261217T095900Z", "20261217T100000Z", -60},
        {"wall clocks an hour apart", "20261217T110000", "20261217T100000", 3600},
        {"across midnight", "20261218T000010Z", "20261217T235950Z", 20},
        {"dates", "20261218", "20261217", 86400},
        {"no browser time", nullptr, "20261217T100000Z", 77},
        {"empty server time", "20261217T100000Z", "", 77},
        {"unreadable", "yesterday", "20261217T100000Z", 77},
        {"cut short", "20261217T1000", "20261217T100000Z", 77},
    };
    for (const auto& c : cases) {
        CWebSession session;
        // 77 is the result of no row that can be read, so finding it afterwards proves the field
        // was left alone and not set to 0.
        session.clockOffset = 77;
        SetClockOffset(session, c.browser, c.server);
        EXPECT_EQ(session.clockOffset, c.offset) << c.what;
    }
}

TEST(WebSessionFields, APagePostedWithBothTimesSetsTheClockOffset)
{
    LoginFixture web;
    CWebSession* session = web.LogIn("/mail", "TWK_USER=bob&TWK_PASS=bob-secret");
    ASSERT_NE(session, nullptr);
    // The next requests carry no login fields, so this cookie is what leads them back to the same
    // session and lets the pointer taken above show their effect.
    const std::string cookie = "Cookie: secureid=" + std::string(session->cookieText.data) + "\r\n";
    DispatchRequest(web.server, "/mail", cookie, "browserTime=20261217T100130Z&servertime=20261217T100000Z");
    EXPECT_EQ(session->clockOffset, 90);
    // Times in the query, or one time alone, change nothing.
    DispatchRequest(web.server, "/mail?browserTime=20261217T100000Z&serverTime=20261217T100000Z", cookie);
    DispatchRequest(web.server, "/mail", cookie, "browserTime=20261217T100000Z");
    // The two times in the query are equal, so reading them would have turned the offset into 0.
    // That it is still 90 shows they were ignored.
    EXPECT_EQ(session->clockOffset, 90);
}
