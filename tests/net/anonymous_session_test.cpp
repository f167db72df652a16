// Sessions made for visitors who have not logged in: bounded per address
// and in all, so that a flood of them, from one address or from many,
// never pushes out a logged-in session (even when the bound on visitors is
// above the table's own); they end after their own short lifetime while a
// login lives on; only a request that names one finds it.
#include "http_test_server.h"

#include "net/http_web_session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Cookie(const CWebSession* session)
{
    return session ? std::string(session->cookieText.data) : "";
}

// The visitors' sessions a server holds, counted by looking each one up.
int LiveVisitors(TestHTTPServer& server, const std::vector<std::string>& cookies)
{
    int live = 0;
    for (const std::string& cookie : cookies) {
        CWebSession* found = server.FindSession(cookie.c_str(), 0);
        live += found && !found->HasUser() ? 1 : 0;
    }
    return live;
}

}  // namespace

TEST(AnonymousSessions, FloodsNeverPushOutALogin)
{
    struct Case {
        const char* what;
        int32_t maxSessions;
        int32_t maxVisitors;
        int32_t perAddress;
        int addresses;  // the flood comes from this many addresses
        int keptAtMost; // visitors' sessions left at most
    } cases[] = {
        {"one address", 100, 20, 5, 1, 5},
        {"many addresses", 100, 20, 5, 200, 20},
        {"visitors' bound above the table's", 30, 1000, 1000, 200, 29},
    };
    for (const Case& c : cases) {
        TestHTTPServer server;
        server.maxSessions = c.maxSessions;
        server.maxAnonymousSessions = c.maxVisitors;
        server.maxAnonymousPerAddress = c.perAddress;
        CWebSession* login = nullptr;
        ASSERT_EQ(server.CreateSession("alice", "192.0.2.1", &login), 0);
        const std::string loginCookie = Cookie(login);
        // One visitor of an address of its own came before the flood.
        CWebSession* early = nullptr;
        ASSERT_EQ(server.CreateAnonymousSession("198.51.100.7", &early), 0);
        const std::string earlyCookie = Cookie(early);
        std::vector<std::string> flood;
        for (int i = 0; i < 400; ++i) {
            CWebSession* visitor = nullptr;
            const std::string address = "203.0.113." + std::to_string(i % c.addresses);
            ASSERT_EQ(server.CreateAnonymousSession(address.c_str(), &visitor), 0) << c.what;
            flood.push_back(Cookie(visitor));
        }
        CWebSession* still = server.FindSession(loginCookie.c_str(), 0);
        ASSERT_NE(still, nullptr) << c.what;
        EXPECT_STREQ(still->user.data, "alice");
        EXPECT_LE(LiveVisitors(server, flood), c.keptAtMost) << c.what;
        EXPECT_GE(LiveVisitors(server, flood), 1) << c.what << ": the newest visitor has a session";
        EXPECT_NE(server.FindSession(flood.back().c_str(), 0), nullptr) << c.what;
        if (c.addresses == 1)
            EXPECT_NE(server.FindSession(earlyCookie.c_str(), 0), nullptr)
                << "one address's flood takes only its own sessions";
        EXPECT_LE(server.SessionCount(), static_cast<size_t>(c.maxSessions));
    }
}

TEST(AnonymousSessions, EndAfterTheirOwnLifetimeWhileALoginLivesOn)
{
    TestHTTPServer server;
    server.sessionLifetime = 900;
    server.anonymousLifetime = 300;
    CWebSession* login = nullptr;
    CWebSession* visitor = nullptr;
    ASSERT_EQ(server.CreateSession("alice", "192.0.2.1", &login), 0);
    ASSERT_EQ(server.CreateAnonymousSession("192.0.2.1", &visitor), 0);
    EXPECT_FALSE(visitor->HasUser());
    const std::string loginCookie = Cookie(login);
    const std::string visitorCookie = Cookie(visitor);

    server.clockOffset = 299;
    EXPECT_NE(server.FindSession(visitorCookie.c_str(), 0), nullptr);
    server.clockOffset = 301;
    EXPECT_EQ(server.FindSession(visitorCookie.c_str(), 0), nullptr);
    EXPECT_NE(server.FindSession(loginCookie.c_str(), 1), nullptr);

    // A visitor's lifetime never outlasts a login's.
    server.anonymousLifetime = 5000;
    ASSERT_EQ(server.CreateAnonymousSession("192.0.2.1", &visitor), 0);
    const std::string longer = Cookie(visitor);
    server.clockOffset += 901;
    EXPECT_EQ(server.FindSession(longer.c_str(), 0), nullptr);
}

// A visitor's session is found by the request that names it, and proves
// nothing to the authentication of the HTTP layer.
TEST(AnonymousSessions, FoundOnlyByTheRequestThatNamesIt)
{
    TestHTTPServer server;
    CWebSession* visitor = nullptr;
    CWebSession* login = nullptr;
    ASSERT_EQ(server.CreateAnonymousSession("127.0.0.1", &visitor), 0);
    ASSERT_EQ(server.CreateSession("alice", "127.0.0.1", &login), 0);
    struct Case {
        std::string text;
        CWebSession* anonymous;
    } cases[] = {
        {"GET /x?secureid=" + Cookie(visitor) + " HTTP/1.1\r\n\r\n", visitor},
        {"GET /x?secureid=" + Cookie(login) + " HTTP/1.1\r\n\r\n", nullptr},
        {"GET /x HTTP/1.1\r\n\r\n", nullptr},
        {"GET /x?secureid=bm90aGluZyxzZXNzaW9u HTTP/1.1\r\n\r\n", nullptr},
        {"POST /x HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
             std::to_string(9 + std::strlen(visitor->cookieText.data)) + "\r\n\r\nsecureid=" + Cookie(visitor),
         visitor},
    };
    for (const Case& c : cases) {
        CStr raw;
        raw.Set(static_cast<int32_t>(c.text.size()), c.text.data());
        const size_t bodyAt = c.text.find("\r\n\r\n") + 4;
        CHTTPRequest request;
        request.Set(0, "127.0.0.1", static_cast<int32_t>(bodyAt), &raw, nullptr);
        EXPECT_EQ(server.FindAnonymousSession(&request), c.anonymous) << c.text;
        int stale = 0;
        CWebSession* authenticated = server.Authenticate(&request, &stale);
        EXPECT_TRUE(!authenticated || authenticated->HasUser()) << c.text;
    }
}
