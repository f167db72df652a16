// How a request of the web interface finds its web session: only the
// "secureid" cookie or credentials name a user's session, automatic
// refreshes that keep no session alive, expiry on the server's clock, kept
// sessions, a user who is gone; the login form's results, its throttle and
// log lines, and the built-in login page; logins by auto-login values; the
// session cookie and the header lines every page sends, on requests
// dispatched in process and with curl over loopback; what a login and the
// pages set on a session and its user: whether the browser runs scripts,
// its clock offset, and the address and time of the login saved with the
// user's record.
#include "webbase/http_interface.h"
#include "webbase/login_value.h"
#include "webbase/session_clock.h"
#include "webbase/session_cookie.h"
#include "webbase/web_page.h"

#include "core/logs/log.h"
#include "foundation/codecs/base64.h"
#include "net/http_request.h"
#include "net/http_web_session.h"
#include "net/send_buffer.h"
#include "storage/sql_database.h"
#include "tests/support/net/dispatched_request.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/serving_thread.h"
#include "tests/support/net/test_user_db.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "users/user_database.h"
#include "users/user_record.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The key the interfaces of these tests sign auto-login values with.
constexpr const char* kLoginKey = "0123456789abcdef0123456789abcdef";

// An interface whose clock the test sets, and whose session-start hook may
// replace the base's as a server's own may.
class ClockedInterface : public CHTTPInterface {
public:
    using CHTTPInterface::CHTTPInterface;
    int64_t now = 1700000000;
    bool baseSessionStart = true;
    int failedLogins = 0;
    void OnLoginFailed(const char*) override { ++failedLogins; }
    void OnSessionStart(CWebSession* session) override
    {
        if (baseSessionStart)
            CHTTPInterface::OnSessionStart(session);
    }

protected:
    int64_t Now() const override { return now; }
};

// A login page that remembers whom it served and why it asked for a login.
class SessionPage : public CWebPage {
public:
    using CWebPage::CWebPage;
    int ServePage(CWebSession* session, CHTTPRequest* request, const WebPathParts& remainingParts,
                  const char* clientAddress, CSendBuffer* out) override
    {
        servedUser = session ? std::string(session->user.data, static_cast<size_t>(session->user.length)) : "";
        servedSession = session;
        return CWebPage::ServePage(session, request, remainingParts, clientAddress, out);
    }
    int ShowLoginPage(int loginResult, const WebPathParts& parts, const char* clientAddress, CHTTPRequest* request,
                      CSendBuffer* out) override
    {
        lastLoginResult = loginResult;
        return CWebPage::ShowLoginPage(loginResult, parts, clientAddress, request, out);
    }
    // With readsAnyPath, every path below the page is the page's (as the
    // quarantine reads its "show").
    bool AnswersPath(const WebPathParts& remainingParts) const override
    {
        return readsAnyPath || CWebPage::AnswersPath(remainingParts);
    }
    std::string servedUser;
    CWebSession* servedSession = nullptr;
    int lastLoginResult = 0;
    bool readsAnyPath = false;
};

std::string Base64Text(const std::string& plain)
{
    char* encoded = nullptr;
    Base64Encode(plain.data(), static_cast<int32_t>(plain.size()), &encoded, 0);
    std::string text = encoded ? encoded : "";
    free(encoded);
    return text;
}

// What one dispatched request answered.
struct SessionAnswer {
    int status = 0;
    std::string head;        // the response header block
    std::string body;
    std::string servedUser;  // the user the page was served to; empty when it asked for a login
    int loginResult = 0;     // the login result it asked with
};

// A web interface whose root "mail" needs a login, with the users bob and
// ann, and a session of each.
struct SessionFixture {
    SessionFixture()
    {
        users.Add("bob", "bob-secret");
        users.Add("ann", "ann-secret");
        server.userDB = &users;
        server.root = &page;
        server.loginKey = kLoginKey;
        EXPECT_EQ(server.CreateSession("bob", "127.0.0.1", &bob), 0);
        EXPECT_EQ(server.CreateSession("ann", "127.0.0.1", &ann), 0);
    }
    // Dispatches a request as the HTTP layer does: the request line for
    // target, extra header lines, a form body when not empty.
    SessionAnswer Ask(const std::string& target, const std::string& headLines = {}, const std::string& form = {},
                      int secure = 0, const char* client = "127.0.0.1")
    {
        BuiltRequest built(target, headLines, form, secure);
        built.request.clientAddress.Set(static_cast<int32_t>(strlen(client)), client);
        CSendBuffer out;
        page.servedUser.clear();
        page.servedSession = nullptr;
        page.lastLoginResult = 0;
        const DispatchedAnswer reply = SplitAnswer(server.Dispatch(&built.request, &out), out);
        SessionAnswer answer;
        answer.status = reply.status;
        answer.head = reply.head;
        answer.body = reply.body;
        answer.servedUser = page.servedUser;
        answer.loginResult = page.lastLoginResult;
        return answer;
    }
    // Starts the server on a free loopback port, on the real clock; the URL
    // of the page "mail", or "" when it could not listen.
    std::string Listen()
    {
        const int port = FreeLoopbackPort();
        server.now = time(nullptr);
        server.SetHost("127.0.0.1");
        server.SetPort(port);
        if (port == 0 || server.StartListening(nullptr, nullptr, nullptr, nullptr) != kListenOk)
            return "";
        return "http://127.0.0.1:" + std::to_string(port) + "/mail";
    }
    static std::string Cookie(const CWebSession* session)
    {
        return "Cookie: secureid=" + std::string(session->cookieText.data) + "\r\n";
    }

    TestUserDB users;
    ClockedInterface server{4, 0};
    SessionPage page{&server, "mail", CWebHandler::kLogin};
    CWebSession* bob = nullptr;
    CWebSession* ann = nullptr;
};

// Checks what a login request of a fresh SessionFixture answered: with
// loginResult 0 bob served in a new session that its cookie names, else
// the login page asked with loginResult and no session made.
void ExpectLoginOutcome(const SessionFixture& web, const SessionAnswer& answer, int loginResult, const char* what)
{
    EXPECT_EQ(answer.loginResult, loginResult) << what;
    EXPECT_EQ(answer.servedUser, loginResult == 0 ? "bob" : "") << what;
    EXPECT_EQ(web.server.SessionCount(), loginResult == 0 ? 3u : 2u) << what;
    EXPECT_EQ(answer.head.find("Set-Cookie: secureid=") != std::string::npos, loginResult == 0) << what << answer.head;
}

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
        server.loginKey = kLoginKey;
    }
    // The session a request logged in, or null.
    CWebSession* LogIn(const std::string& target, const std::string& form = {})
    {
        page.servedSession = nullptr;
        DispatchRequest(server, target, {}, form);
        return page.servedSession;
    }
    std::unique_ptr<CUserRecord> Bob() { return db.FindRecord("bob", true); }

    TempFolder folder;
    CUserDatabase db;
    ClockedInterface server{4, 0};
    SessionPage page{&server, "mail", CWebHandler::kLogin};
};

}  // namespace

TEST(WebSession, OnlyTheCookieNamesAUsersSession)
{
    SessionFixture web;
    const std::string bobId = web.bob->cookieText.data;
    const std::string annId = web.ann->cookieText.data;
    const std::string bobName(web.bob->name.data);
    const struct {
        const char* what;
        std::string target;
        std::string head;
        std::string form;
        const char* user;  // empty: the login page
        int loginResult;
    } cases[] = {
        {"cookie", "/mail", SessionFixture::Cookie(web.bob), "", "bob", 0},
        {"cookie among others", "/mail", "Cookie: lang=en; secureid=" + bobId + " ; x=1\r\n", "", "bob", 0},
        {"cookie before field", "/mail", SessionFixture::Cookie(web.bob), "secureid=" + annId, "bob", 0},
        {"cookie before query", "/mail?secureid=" + annId, SessionFixture::Cookie(web.bob), "", "bob", 0},
        // A field posted from another site, or a link, must not put the
        // browser into someone else's session.
        {"field", "/mail", "", "x=1&secureid=" + annId, "", -3},
        {"query", "/mail?secureid=" + annId + "&y=2", "", "", "", -2},
        {"sid query", "/mail?sid=" + annId, "", "", "", -2},
        {"nothing", "/mail", "", "", "", -2},
        {"another cookie's name", "/mail", "Cookie: mysecureid=" + bobId + "\r\n", "", "", -2},
        {"unknown cookie", "/mail", "Cookie: secureid=" + Base64Text("0123,1") + "\r\n", "", "", -3},
        // The id with another time: the text was not made with the session.
        {"forged cookie", "/mail", "Cookie: secureid=" + Base64Text(bobName + ",1") + "\r\n", "", "", -3},
        {"unknown field", "/mail", "", "secureid=bad", "", -3},
        {"unknown query item", "/mail?secureid=bad", "", "", "", -2},
        {"stale cookie, good query", "/mail?secureid=" + annId, "Cookie: secureid=bad\r\n", "", "", -3},
    };
    for (const auto& c : cases) {
        const SessionAnswer answer = web.Ask(c.target, c.head, c.form);
        EXPECT_EQ(answer.status, *c.user ? 200 : 401) << c.what;
        EXPECT_EQ(answer.servedUser, c.user) << c.what;
        EXPECT_EQ(answer.loginResult, c.loginResult) << c.what;
    }
    EXPECT_EQ(web.server.SessionCount(), 2u);
}

TEST(WebSession, RefreshesKeepNoSessionAliveAndOnlyKeptSessionsOutliveTheirLifetime)
{
    const struct {
        const char* what;
        std::string target;  // %s: the session's cookie text
        bool cookie;
        std::string form;
        bool touches;
    } cases[] = {
        {"cookie", "/mail", true, "", true},
        {"cookie, refresh query", "/mail?act=rfrsh", true, "", false},
        {"cookie, refresh field", "/mail", true, "act=rfrsh", false},
        {"cookie, other act", "/mail?act=rfrshx", true, "", true},
    };
    for (const auto& c : cases) {
        SessionFixture web;
        const std::string id = web.bob->cookieText.data;
        auto fill = [&id](std::string text) {
            const size_t at = text.find("%s");
            return at == std::string::npos ? text : text.replace(at, 2, id);
        };
        const int64_t lifetime = web.server.sessionLifetime;
        web.server.now += lifetime - 10;
        const SessionAnswer served =
            web.Ask(fill(c.target), c.cookie ? SessionFixture::Cookie(web.bob) : "", fill(c.form));
        EXPECT_EQ(served.servedUser, "bob") << c.what;
        // Past the lifetime of its creation, alive only when touched.
        web.server.now += 20;
        const SessionAnswer later = web.Ask("/mail", SessionFixture::Cookie(web.bob));
        EXPECT_EQ(later.servedUser, c.touches ? "bob" : "") << c.what;
        EXPECT_EQ(later.loginResult, c.touches ? 0 : -3) << c.what;
        EXPECT_EQ(web.server.SessionCount(), c.touches ? 2u : 1u) << c.what;
    }

    // A kept session is found however old; ann's, not kept, is gone.
    SessionFixture web;
    web.bob->keep = 1;
    web.server.now += 100 * static_cast<int64_t>(web.server.sessionLifetime);
    EXPECT_EQ(web.Ask("/mail", SessionFixture::Cookie(web.bob)).servedUser, "bob");
    EXPECT_EQ(web.Ask("/mail", SessionFixture::Cookie(web.ann)).loginResult, -3);
    EXPECT_EQ(web.server.SessionCount(), 1u);
}

TEST(WebSession, ASessionWhoseUserIsGoneEnds)
{
    SessionFixture web;
    web.users.users.erase("bob");
    const SessionAnswer answer = web.Ask("/mail", SessionFixture::Cookie(web.bob));
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.loginResult, -3);
    EXPECT_EQ(web.server.SessionCount(), 1u);
    EXPECT_EQ(web.Ask("/mail", SessionFixture::Cookie(web.ann)).servedUser, "ann");
}

TEST(WebSession, AUserFoundIsTrustedForTheCheckIntervalThenLookedUpAgain)
{
    SessionFixture web;
    web.server.userCheckInterval = 60;
    EXPECT_EQ(web.Ask("/mail", SessionFixture::Cookie(web.bob)).servedUser, "bob");
    web.users.users.erase("bob");
    web.server.now += 59;
    EXPECT_EQ(web.Ask("/mail", SessionFixture::Cookie(web.bob)).servedUser, "bob") << "within the interval";
    web.server.now += 1;
    const SessionAnswer gone = web.Ask("/mail", SessionFixture::Cookie(web.bob));
    EXPECT_EQ(gone.status, 401);
    EXPECT_EQ(gone.loginResult, -3);
    EXPECT_EQ(web.Ask("/mail", SessionFixture::Cookie(web.ann)).servedUser, "ann");
}

TEST(WebSession, OnlyALoginSetsTheCookieAndEveryPageSendsItsHeaderLines)
{
    SessionFixture web;
    const std::string pageLines = CHTTPInterface::kPageHeaderLines;

    // A Basic login makes a session: its cookie goes out, with Secure over TLS.
    for (const int secure : {0, 1}) {
        const std::string user = secure ? "ann" : "bob";
        const std::string basic = "Authorization: Basic " + Base64Text(user + ":" + user + "-secret") + "\r\n";
        const size_t before = web.server.SessionCount();
        const SessionAnswer login = web.Ask("/mail", basic, "", secure);
        EXPECT_EQ(login.servedUser, user);
        ASSERT_EQ(web.server.SessionCount(), before + 1);
        const size_t at = login.head.find("Set-Cookie: secureid=");
        ASSERT_NE(at, std::string::npos) << login.head;
        const std::string line = login.head.substr(at, login.head.find("\r\n", at) - at);
        const std::string value = line.substr(21, line.find(';') - 21);
        EXPECT_EQ(line, "Set-Cookie: secureid=" + value + "; Path=/; HttpOnly; SameSite=Lax" +
                            (secure ? "; Secure" : ""));
        EXPECT_NE(login.head.find(pageLines), std::string::npos) << login.head;
        // The cookie names the new session, not one of the others.
        const SessionAnswer back = web.Ask("/mail", "Cookie: secureid=" + value + "\r\n");
        EXPECT_EQ(back.servedUser, user);
        EXPECT_EQ(back.head.find("Set-Cookie"), std::string::npos) << back.head;
    }

    // A link names no session, and a cookie that still names its session is
    // not set again; the login page, too, sends the page lines.
    const struct {
        const char* what;
        std::string target;
        std::string head;
        int status;
    } quiet[] = {
        {"link", "/mail?secureid=" + std::string(web.ann->cookieText.data), "", 401},
        {"cookie", "/mail", SessionFixture::Cookie(web.ann), 200},
        {"nothing", "/mail", "", 401},
    };
    for (const auto& c : quiet) {
        const SessionAnswer answer = web.Ask(c.target, c.head);
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(answer.head.find("Set-Cookie"), std::string::npos) << c.what << answer.head;
        EXPECT_NE(answer.head.find(pageLines), std::string::npos) << c.what << answer.head;
    }

    // A cookie that names no session any more is dropped.
    const SessionAnswer stale = web.Ask("/mail", "Cookie: secureid=" + Base64Text("0123,1") + "\r\n");
    EXPECT_NE(stale.head.find("Set-Cookie: secureid=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0\r\n"),
              std::string::npos)
        << stale.head;
}

TEST(WebSession, CurlKeepsTheCookieOfALoginUntilLogout)
{
    TempFolder folder;
    SessionFixture web;
    const std::string url = web.Listen();
    ASSERT_NE(url, "");
    ServingThread running(web.server);
    const std::string jar = folder.Path() + "jar";
    auto curl = [&jar](std::vector<std::string> extra, const std::string& target) {
        std::vector<std::string> argv = {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
                                         "-b", jar, "-c", jar};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(target);
        return RunTool(argv, 15000).output;
    };
    auto jarText = [&jar] {
        std::ifstream in(jar);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };

    EXPECT_EQ(curl({}, url), "401");
    EXPECT_EQ(curl({"-u", "bob:bob-secret"}, url), "200");
    // curl's jar marks a cookie it keeps from scripts with "#HttpOnly_".
    EXPECT_NE(jarText().find("#HttpOnly_127.0.0.1"), std::string::npos) << jarText();
    EXPECT_NE(jarText().find("secureid"), std::string::npos) << jarText();
    EXPECT_EQ(curl({}, url), "200");
    EXPECT_EQ(curl({}, url + "?action=logout"), "401");
    EXPECT_EQ(jarText().find("secureid"), std::string::npos) << jarText();
    EXPECT_EQ(curl({}, url), "401");
}

TEST(WebLogin, TheLoginFieldsLogInAndFailuresLookAlike)
{
    const struct {
        const char* what;
        std::string target;
        std::string form;
        int loginResult;
        const char* message;  // on the built-in page
    } cases[] = {
        {"form", "/mail", "TWK_USER=bob&TWK_PASS=bob-secret", 0, nullptr},
        // Credentials in an address are not looked at.
        {"query", "/mail?TWK_USER=bob&TWK_PASS=bob-secret", "", -2, nullptr},
        {"password in the query", "/mail?TWK_PASS=bob-secret", "TWK_USER=bob", -5, nullptr},
        {"trimmed", "/mail", "TWK_USER=+bob%09&TWK_PASS=+bob-secret+", 0, nullptr},
        {"form before query", "/mail?TWK_USER=ann", "TWK_USER=bob&TWK_PASS=bob-secret", 0, nullptr},
        {"wrong password", "/mail", "TWK_USER=bob&TWK_PASS=wrong", -5, "The password specified is incorrect.<"},
        {"no password", "/mail", "TWK_USER=bob", -5, "The password specified is incorrect.<"},
        {"capital", "/mail", "TWK_USER=bob&TWK_PASS=Bob-secret", -6, "Is capslock on?"},
        {"digit", "/mail", "TWK_USER=bob&TWK_PASS=1bob", -6, "Is capslock on?"},
        {"unknown user", "/mail", "TWK_USER=nobody&TWK_PASS=wrong", -5, "The password specified is incorrect.<"},
        {"unknown user, capital", "/mail", "TWK_USER=nobody&TWK_PASS=Wrong", -6, "Is capslock on?"},
        {"password alone", "/mail", "TWK_PASS=bob-secret", -2, nullptr},
        {"empty user", "/mail", "TWK_USER=+&TWK_PASS=bob-secret", -2, nullptr},
    };
    for (const auto& c : cases) {
        SessionFixture web;
        const SessionAnswer answer = web.Ask(c.target, "", c.form);
        ExpectLoginOutcome(web, answer, c.loginResult, c.what);
        if (c.message)
            EXPECT_NE(answer.body.find(c.message), std::string::npos) << c.what << answer.body;
        if (c.loginResult == -2)
            EXPECT_NE(answer.body.find("<!--No template specified--><FORM"), std::string::npos) << answer.body;
    }

    // A server whose session-start hook replaces the base's still sets the
    // cookie of a login.
    SessionFixture counting;
    counting.server.baseSessionStart = false;
    const SessionAnswer counted = counting.Ask("/mail", "", "TWK_USER=bob&TWK_PASS=bob-secret");
    EXPECT_EQ(counted.servedUser, "bob");
    EXPECT_NE(counted.head.find("Set-Cookie: secureid="), std::string::npos) << counted.head;

    // "TWK_LOGINKEEP" keeps the new session.
    SessionFixture web;
    const SessionAnswer kept = web.Ask("/mail", "", "TWK_USER=ann&TWK_PASS=ann-secret&TWK_LOGINKEEP=on");
    const size_t at = kept.head.find("secureid=") + 9;
    const std::string cookie = "Cookie: secureid=" + kept.head.substr(at, kept.head.find(';', at) - at) + "\r\n";
    web.server.now += 100 * static_cast<int64_t>(web.server.sessionLifetime);
    EXPECT_EQ(web.Ask("/mail", cookie).servedUser, "ann");
}

TEST(WebLogin, ALoginMakesANewSessionAndEndsTheOneTheBrowserHeld)
{
    // A visitor's session handed to the browser, or another user's: the
    // login posted with its cookie logs bob in to a new session, and the
    // one the cookie named ends.
    for (const bool visitor : {true, false}) {
        SessionFixture web;
        CWebSession* held = web.ann;
        if (visitor)
            ASSERT_EQ(web.server.CreateSession(nullptr, "127.0.0.1", &held), 0);
        const std::string before = held->cookieText.data;
        const SessionAnswer login =
            web.Ask("/mail", "Cookie: secureid=" + before + "\r\n", "TWK_USER=bob&TWK_PASS=bob-secret");
        EXPECT_EQ(login.servedUser, "bob") << visitor;
        EXPECT_NE(login.head.find("Set-Cookie: secureid="), std::string::npos) << login.head;
        EXPECT_EQ(login.head.find("Set-Cookie: secureid=" + before), std::string::npos) << login.head;
        EXPECT_EQ(web.server.FindSession(before.c_str(), 0), nullptr) << visitor;
        EXPECT_EQ(web.Ask("/mail", "Cookie: secureid=" + before + "\r\n").loginResult, -3) << visitor;
        // A wrong password leaves the session held alone.
        SessionFixture kept;
        const std::string annCookie = kept.ann->cookieText.data;
        EXPECT_EQ(kept.Ask("/mail", "Cookie: secureid=" + annCookie + "\r\n", "TWK_USER=bob&TWK_PASS=wrong")
                      .loginResult,
                  -5);
        EXPECT_EQ(kept.Ask("/mail", "Cookie: secureid=" + annCookie + "\r\n").servedUser, "ann");
    }

    // A visitor's session a link names is never the one a login takes over.
    SessionFixture linked;
    CWebSession* visitor = nullptr;
    ASSERT_EQ(linked.server.CreateSession(nullptr, "127.0.0.1", &visitor), 0);
    const std::string preLogin = visitor->cookieText.data;
    const SessionAnswer login = linked.Ask("/mail?secureid=" + preLogin, "", "TWK_USER=bob&TWK_PASS=bob-secret");
    EXPECT_EQ(login.servedUser, "bob");
    EXPECT_NE(login.head.find("Set-Cookie: secureid="), std::string::npos) << login.head;
    EXPECT_EQ(login.head.find("Set-Cookie: secureid=" + preLogin), std::string::npos) << login.head;
    EXPECT_FALSE(visitor->HasUser());
    EXPECT_EQ(linked.Ask("/mail", "Cookie: secureid=" + preLogin + "\r\n").loginResult, -3);
}

// Passwords of the login form and of Basic credentials are taken under one
// policy: over TLS or from this machine, or from anywhere once plain
// connections are allowed.
TEST(WebLogin, PasswordsComeOverTLSOrFromThisMachineUnlessPlainHTTPIsAllowed)
{
    const struct {
        const char* client;
        int secure;
        bool plainAllowed;
        bool accepted;
    } cases[] = {
        {"127.0.0.1", 0, false, true},  {"::1", 0, false, true},        {"192.0.2.7", 1, false, true},
        {"192.0.2.7", 0, false, false}, {"2001:db8::7", 0, false, false}, {"192.0.2.7", 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.client) + (c.secure ? " TLS" : " plain") + (c.plainAllowed ? " allowed" : ""));
        SessionFixture web;
        web.server.plainPasswords = c.plainAllowed;
        const SessionAnswer form = web.Ask("/mail", "", "TWK_USER=bob&TWK_PASS=bob-secret", c.secure, c.client);
        EXPECT_EQ(form.servedUser, c.accepted ? "bob" : "");
        EXPECT_EQ(form.loginResult, c.accepted ? 0 : -10);
        if (!c.accepted)
            EXPECT_NE(form.body.find("A password is taken only over HTTPS"), std::string::npos) << form.body;
        const SessionAnswer basic = web.Ask(
            "/mail", "Authorization: Basic " + Base64Text("ann:ann-secret") + "\r\n", "", c.secure, c.client);
        EXPECT_EQ(basic.servedUser, c.accepted ? "ann" : "");
    }
}

TEST(WebLogin, FailuresAreThrottledPerAddressAndLoggedWithoutThePassword)
{
    TempFolder folder;
    SessionFixture web;
    web.server.loginThrottle.clock = []() -> time_t { return 1700000000; };
    CLog log((folder.Path() + "requests").c_str(), 1, 0, 0);
    log.SetLevel(kLogDebug);
    log.SetTypeMask(~0u);
    web.server.requestLog = &log;

    EXPECT_EQ(web.Ask("/mail", "", "TWK_USER=bob&TWK_PASS=bob-secret").loginResult, 0);
    for (int i = 0; i < CLoginThrottle::kMaxFailures; ++i)
        EXPECT_EQ(web.Ask("/mail", "", "TWK_USER=nobody&TWK_PASS=guess" + std::to_string(i)).loginResult, -5);
    // Locked: the right password is not even looked at.
    const SessionAnswer locked = web.Ask("/mail", "", "TWK_USER=bob&TWK_PASS=bob-secret");
    EXPECT_EQ(locked.loginResult, -9);
    EXPECT_NE(locked.body.find("Too many failed logins"), std::string::npos) << locked.body;
    EXPECT_EQ(web.server.SessionCount(), 3u);
    // A session already made still serves.
    EXPECT_EQ(web.Ask("/mail", SessionFixture::Cookie(web.bob)).servedUser, "bob");

    log.Flush(1);
    std::ifstream in(folder.Path() + "requests.log");
    const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(lines.find("User bob logged in via HTTP"), std::string::npos) << lines;
    EXPECT_NE(lines.find("User 'nobody' attempted to log in via HTTP: no such user"), std::string::npos) << lines;
    EXPECT_NE(lines.find("User 'bob' attempted to log in via HTTP: too many failed logins"), std::string::npos)
        << lines;
    EXPECT_EQ(lines.find("guess"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("bob-secret"), std::string::npos) << lines;
}

TEST(WebLogin, TheBuiltInPageEscapesTheURLItPostsTo)
{
    SessionFixture web;
    web.page.readsAnyPath = true;
    // A client may send the bytes as they stand in its request line.
    const SessionAnswer answer = web.Ask("/mail/'><script>x</script>");
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.body.find("<script>"), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find("ACTION='/mail/&#39;&gt;&lt;script&gt;"), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find("'><"), answer.body.find("'><BR>")) << answer.body;
    EXPECT_NE(answer.head.find("Content-Type: text/html"), std::string::npos) << answer.head;
}

TEST(WebLogin, AnAutoLoginValueLogsInItsActiveUserAndAnyOtherCountsAsAFailure)
{
    SessionFixture keyed;
    const std::string bob = keyed.server.MakeLoginValue("bob");
    const std::string gone = keyed.server.MakeLoginValue("carl");
    const std::string expired = EncodeLoginValue("bob", keyed.server.now, keyed.server.loginKey);
    const std::string foreign = EncodeLoginValue("bob", keyed.server.now + 60, "another key of sufficient length");
    // "bob:bob-secret" as links carried it before: scrambled with one byte, in Base64.
    const std::string scrambled = "ODU4YDg1OHcpPzkoPy4%3D";
    const struct {
        const char* what;
        std::string target;
        std::string form;
        int loginResult;  // 0: bob is served
        bool failure;     // counted as a failed login
    } cases[] = {
        {"query", "/mail?TWK_AUTOLOGIN=" + bob, "", 0, false},
        {"form", "/mail", "TWK_AUTOLOGIN=" + bob, 0, false},
        {"form before query", "/mail?TWK_AUTOLOGIN=" + expired, "TWK_AUTOLOGIN=" + bob, 0, false},
        {"the login fields first", "/mail?TWK_AUTOLOGIN=" + bob, "TWK_USER=ann&TWK_PASS=wrong", -5, true},
        {"expired", "/mail?TWK_AUTOLOGIN=" + expired, "", -2, true},
        {"another key", "/mail?TWK_AUTOLOGIN=" + foreign, "", -2, true},
        {"altered", "/mail?TWK_AUTOLOGIN=" + bob.substr(0, bob.size() - 1) + (bob.back() == '0' ? "1" : "0"), "", -2,
         true},
        {"scrambled form", "/mail?TWK_AUTOLOGIN=" + scrambled, "", -2, true},
        {"user gone", "/mail?TWK_AUTOLOGIN=" + gone, "", -2, true},
        {"with an unknown session named", "/mail?TWK_AUTOLOGIN=" + expired, "secureid=bad", -3, true},
        {"empty", "/mail?TWK_AUTOLOGIN=", "", -2, false},
    };
    for (const auto& c : cases) {
        SessionFixture web;
        const SessionAnswer answer = web.Ask(c.target, "", c.form);
        ExpectLoginOutcome(web, answer, c.loginResult, c.what);
        EXPECT_EQ(web.server.failedLogins, c.failure ? 1 : 0) << c.what;
    }

    // Without a key no value is made, and none is taken.
    SessionFixture keyless;
    keyless.server.loginKey.clear();
    EXPECT_EQ(keyless.server.MakeLoginValue("bob"), "");
    EXPECT_EQ(keyless.Ask("/mail?TWK_AUTOLOGIN=" + bob).loginResult, -2);

    // Refused values lock the address as wrong passwords do: then even a
    // good value is not looked at.
    SessionFixture throttled;
    throttled.server.loginThrottle.clock = []() -> time_t { return 1700000000; };
    for (int i = 0; i < CLoginThrottle::kMaxFailures; ++i)
        EXPECT_EQ(throttled.Ask("/mail?TWK_AUTOLOGIN=" + foreign).loginResult, -2);
    EXPECT_EQ(throttled.Ask("/mail?TWK_AUTOLOGIN=" + bob).loginResult, -9);
    EXPECT_EQ(throttled.server.SessionCount(), 2u);
}

TEST(WebLogin, CurlFollowsAnAutoLoginLinkIntoASessionOfItsOwn)
{
    SessionFixture web;
    const std::string url = web.Listen();
    ASSERT_NE(url, "");
    ServingThread running(web.server);
    const std::string value = web.server.MakeLoginValue("ann");
    auto curl = [](const std::string& target) {
        return RunTool({"curl", "-s", "-D", "-", "-o", "/dev/null", "--max-time", "10", target}, 15000).output;
    };

    const std::string head = curl(url + "?TWK_AUTOLOGIN=" + value);
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    const size_t at = head.find("Set-Cookie: secureid=");
    ASSERT_NE(at, std::string::npos) << head;
    const std::string cookie = head.substr(at + 21, head.find(';', at) - at - 21);
    const std::string back = RunTool({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", "-b",
                                      "secureid=" + cookie, url},
                                     15000)
                                 .output;
    EXPECT_EQ(back, "200");
    // One changed digit, and the link logs nobody in.
    std::string altered = value;
    altered[0] = altered[0] == '1' ? '2' : '1';
    const std::string refused = curl(url + "?TWK_AUTOLOGIN=" + altered);
    EXPECT_EQ(refused.rfind("HTTP/1.1 401", 0), 0u) << refused;
    EXPECT_EQ(refused.find("Set-Cookie"), std::string::npos) << refused;
}

TEST(WebSessionFields, ALoginSaysWhetherTheBrowserRunsScripts)
{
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
    web.server.now = 1700000100;
    EXPECT_EQ(web.LogIn("/mail", "TWK_USER=bob&TWK_PASS=wrong"), nullptr);
    EXPECT_EQ(web.LogIn("/mail?TWK_AUTOLOGIN=" + EncodeLoginValue("bob", 1, web.server.loginKey)), nullptr);
    EXPECT_EQ(web.Bob()->loginTime, 1000);
    EXPECT_EQ(web.Bob()->GetIPText(), "10.0.0.9");

    ASSERT_NE(web.LogIn("/mail", "TWK_USER=bob&TWK_PASS=bob-secret"), nullptr);
    EXPECT_EQ(web.Bob()->loginTime, 1700000100);
    EXPECT_EQ(web.Bob()->GetIPText(), "127.0.0.1");
    // The user's other fields stay as they were.
    EXPECT_EQ(web.db.Authenticate("bob", "bob-secret", nullptr, nullptr), 0);

    web.server.now = 1700000200;
    ASSERT_NE(web.LogIn("/mail?TWK_AUTOLOGIN=" + web.server.MakeLoginValue("bob")), nullptr);
    EXPECT_EQ(web.Bob()->loginTime, 1700000200);
}

namespace {

// Collects the statements a database runs (their text, the values left
// out), through SQLite's own trace.
struct StatementTrace {
    explicit StatementTrace(CUserDatabase& db) : handle(db.Database()->Handle())
    {
        sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, &Record, this);
    }
    ~StatementTrace() { sqlite3_trace_v2(handle, 0, nullptr, nullptr); }
    static int Record(unsigned, void* self, void* statement, void*)
    {
        static_cast<StatementTrace*>(self)->texts.emplace_back(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
        return 0;
    }
    // The texts run since the last call.
    std::vector<std::string> Take() { return std::exchange(texts, {}); }

    sqlite3* handle;
    std::vector<std::string> texts;
};

}  // namespace

// A refusal tells nobody whether a name exists: an unknown name is looked
// up and its password compared just as a known name's wrong one, by the
// login form and by Basic credentials alike, so both take the same time.
TEST(WebLogin, AnUnknownNameDoesTheWorkOfAWrongPassword)
{
    LoginFixture web;
    StatementTrace trace(web.db);
    const struct {
        const char* what;
        std::string form;
        std::string head;
    } kinds[] = {
        {"form", "TWK_USER=%s&TWK_PASS=wrong-guess", ""},
        {"Basic", "", "Authorization: Basic %s\r\n"},
    };
    for (const auto& kind : kinds) {
        std::vector<std::string> runs[2];
        for (int unknown = 0; unknown < 2; ++unknown) {
            const std::string name = unknown ? "nobody" : "bob";
            auto fill = [&](std::string text, const std::string& value) {
                const size_t at = text.find("%s");
                return at == std::string::npos ? text : text.replace(at, 2, value);
            };
            trace.Take();
            EXPECT_EQ(web.LogIn("/mail", fill(kind.form, name)), nullptr);
            BuiltRequest built("/mail", fill(kind.head, Base64Text(name + ":wrong-guess")));
            if (!kind.head.empty()) {
                CSendBuffer out;
                web.server.Dispatch(&built.request, &out);
            }
            runs[unknown] = trace.Take();
        }
        SCOPED_TRACE(kind.what);
        EXPECT_EQ(runs[0], runs[1]);
        const auto comparesPassword = [](const std::string& text) { return text.rfind("SELECT uidU,szUPass", 0) == 0; };
        EXPECT_EQ(std::count_if(runs[1].begin(), runs[1].end(), comparesPassword), 1);
    }
}

TEST(WebSessionFields, TheClockOffsetIsTheBrowsersTimeLessTheServersWhenBothAreRead)
{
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
    const std::string cookie = "Cookie: secureid=" + std::string(session->cookieText.data) + "\r\n";
    DispatchRequest(web.server, "/mail", cookie, "browserTime=20261217T100130Z&servertime=20261217T100000Z");
    EXPECT_EQ(session->clockOffset, 90);
    // Times in the query, or one time alone, change nothing.
    DispatchRequest(web.server, "/mail?browserTime=20261217T100000Z&serverTime=20261217T100000Z", cookie);
    DispatchRequest(web.server, "/mail", cookie, "browserTime=20261217T100000Z");
    EXPECT_EQ(session->clockOffset, 90);
}
