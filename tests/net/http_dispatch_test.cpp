/*
 * Tests the server's request handling in memory: each test hands over the text of a request and
 * reads the answer out of a send buffer. Digest tests first take a nonce from a challenge and then
 * compute the client's side of the login themselves. The fixture is made anew for each test, so
 * sessions, users and the clock offset start fresh. Time is moved through the server's
 * clockOffset, so nothing has to wait for a session or a rate to age.
 */
#include "http_test_server.h"
#include "net/http_header_params.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Dispatches requests straight to a server, without a network.
class DispatchTest : public testing::Test {
protected:
    TestHTTPServer server;
    // A member and not a local of Send, because the request is given its address and tests look at
    // the request after Send has returned.
    CStr raw;
    CHTTPRequest request;
    CSendBuffer out;

    // The client address and the secure flag are only arguments here, so a test can pose as a
    // remote or a TLS client. Without them a request comes from this machine and is not encrypted.
    std::string Send(const std::string& text, const char* client = "127.0.0.1", int secure = 0)
    {
        raw.Set(static_cast<int32_t>(text.size()), text.data());
        CHTTPSpoolFile* none = nullptr;
        request.Set(secure, client, raw.length, &raw, &none);
        // The buffer is shared by all requests of a test; without this an answer would still carry
        // the one before it.
        out.Empty();
        server.Dispatch(&request, &out);
        return std::string(out.text.data, out.text.length);
    }

    // The nonce of the challenge a request for /private gets.
    std::string Challenge()
    {
        std::string answer = Send("GET /private HTTP/1.1\r\n\r\n");
        size_t at = answer.find("nonce=\"");
        EXPECT_NE(at, std::string::npos) << answer;
        // Steps over the seven characters of nonce=" so that the value runs up to the next quote.
        at += 7;
        return answer.substr(at, answer.find('"', at) - at);
    }

    // Target and uri are separate so that a test can make the request line and the header
    // disagree. The hash is made over uri, so only that disagreement is wrong with such a request.
    std::string DigestGet(const std::string& target, const std::string& uri,
                          const std::string& nonce, const std::string& nc,
                          const char* password = "secret", bool withQop = true)
    {
        CStr user("alice"), realm("quarn-test"), pass(password), method("GET"), u(uri.c_str()),
            n(nonce.c_str()), count(nc.c_str()), cnonce("c0ffee"), qop("auth");
        char* response = DigestResponse(user, realm, pass, method, u, n, count, cnonce,
                                        withQop, qop);
        std::string header = "Authorization: Digest username=\"alice\", realm=\"quarn-test\", "
                             "nonce=\"" + nonce + "\", uri=\"" + uri + "\", response=\"" +
                             response + "\"";
        // Without qop the header takes the older form, which has no counter and no cnonce.
        if (withQop)
            header += ", qop=auth, nc=" + nc + ", cnonce=\"c0ffee\"";
        // The response is allocated with malloc and has been copied into the header by now.
        free(response);
        return Send("GET " + target + " HTTP/1.1\r\n" + header + "\r\n\r\n");
    }
};

// Asks for the status line at the very start and for the handler's greeting, so a 200 that does
// not name alice does not count as a login.
bool Served(const std::string& answer)
{
    return answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 &&
           answer.find("hi alice") != std::string::npos;
}

}  // namespace

TEST_F(DispatchTest, DigestWithAndWithoutQopAndAgainstReplay)
{
    std::string nonce = Challenge();
    // The challenge's session names nobody: it is no login by itself.
    EXPECT_FALSE(Served(Send("GET /private?sid=" + nonce + " HTTP/1.1\r\n\r\n")));

    EXPECT_TRUE(Served(DigestGet("/private", "/private", nonce, "00000001")));
    // The counter must not be used twice under one nonce: 00000001 was taken by the line before.
    EXPECT_FALSE(Served(DigestGet("/private", "/private", nonce, "00000001"))) << "replayed nc";
    EXPECT_FALSE(Served(DigestGet("/private", "/elsewhere", nonce, "00000002"))) << "other uri";
    EXPECT_FALSE(Served(DigestGet("/private", "/private", nonce, "00000003", "wrong")));
    // The two refused tries in between do not spoil the nonce; a higher counter with the right
    // password still gets in.
    EXPECT_TRUE(Served(DigestGet("/private", "/private", nonce, "00000004")));

    std::string second = Challenge();
    EXPECT_TRUE(Served(DigestGet("/private?a=1", "/private?a=1", second, "", "secret", false)));
    EXPECT_FALSE(Served(DigestGet("/private", "/private", "bm9uY2Us", "00000001")));
}

TEST_F(DispatchTest, AnExpiredNonceGetsAStaleChallenge)
{
    std::string nonce = Challenge();
    // Ten seconds past the session lifetime. Everything else about the login is right, so the age
    // of the nonce alone decides.
    server.clockOffset = CHTTPServer::kDefaultSessionLifetime + 10;
    std::string answer = DigestGet("/private", "/private", nonce, "00000001");
    EXPECT_EQ(answer.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << answer;
    // Stale tells a client to repeat the login with the new nonce without asking the user for the
    // password again.
    EXPECT_NE(answer.find("stale=\"true\""), std::string::npos) << answer;
}

TEST_F(DispatchTest, ChallengesMakeNoSessionsAndCannotPushOutAPendingNonce)
{
    // With 200 further challenges against a limit of 50, a pending nonce kept in the session table
    // would have been pushed out before its login.
    server.maxSessions = 50;
    std::string pending = Challenge();
    for (int i = 0; i < 200; ++i)
        Challenge();
    EXPECT_EQ(server.SessionCount(), 0u);
    std::string answer = DigestGet("/private", "/private", pending, "00000001");
    EXPECT_TRUE(Served(answer)) << answer;

    // Each login with a nonce is the same session, and a forged nonce reads
    // as stale however right the password.
    EXPECT_TRUE(Served(DigestGet("/private", "/private", pending, "00000002")));
    EXPECT_EQ(server.SessionCount(), 1u);
    std::string forged = pending;
    // Picks a character that differs from the last one in every case: a 0 becomes 1, anything else
    // becomes 0.
    forged[forged.size() - 1] = forged.back() == '0' ? '1' : '0';
    answer = DigestGet("/private", "/private", forged, "00000001");
    EXPECT_NE(answer.find("stale=\"true\""), std::string::npos) << answer;
}

TEST_F(DispatchTest, BasicCredentialsOnlyFromThisMachineOrOverTLS)
{
    std::string basic = "GET /private HTTP/1.1\r\nAuthorization: Basic YWxpY2U6c2VjcmV0\r\n\r\n";
    struct Case {
        const char* client;
        int secure;
        bool served;
    } cases[] = {
        {"127.0.0.1", 0, true}, {"127.4.5.6", 0, true}, {"::1", 0, true},
        {"192.0.2.7", 0, false}, {"192.0.2.7", 1, true}, {"2001:db8::7", 0, false},
    };
    for (const Case& c : cases) {
        std::string answer = Send(basic, c.client, c.secure);
        EXPECT_EQ(Served(answer), c.served) << c.client << " " << c.secure << "\n" << answer;
        if (!c.served) {
            EXPECT_NE(answer.find("WWW-Authenticate: Digest"), std::string::npos) << answer;
        }
    }
}

TEST_F(DispatchTest, SessionIdsAreRandomAndOnlyTheirCookieFindsThem)
{
    std::string basic = "GET /private HTTP/1.1\r\nAuthorization: Basic YWxpY2U6c2VjcmV0\r\n\r\n";
    EXPECT_TRUE(Served(Send(basic)));
    EXPECT_TRUE(Served(Send(basic)));
    EXPECT_EQ(server.SessionCount(), 1u) << "Basic logins of one user from one address share a session";
    EXPECT_TRUE(Served(Send(basic, "127.0.0.2")));
    EXPECT_EQ(server.SessionCount(), 2u) << "another address has a session of its own";

    CWebSession* session = nullptr;
    ASSERT_EQ(server.CreateSession("alice", "127.0.0.1", &session), 0);
    EXPECT_EQ(session->name.length, 32);
    EXPECT_EQ(std::string(session->name.data).find("alice"), std::string::npos);
    // The cookie text finds the very same session object, not a copy of it.
    EXPECT_EQ(server.FindSession(session->cookieText.data, 1), session);
    // An address never names a session: it is copied into logs and Referer headers.
    for (const char* item : {"sid", "secureid"})
        EXPECT_FALSE(Served(Send("GET /private?" + std::string(item) + "=" + session->cookieText.data +
                                 " HTTP/1.1\r\n\r\n")))
            << item;

    struct Case {
        const char* what;
        std::string cookie;
    } cases[] = {
        {"a user name", "YWxpY2UsMTIzNDU2"},  // "alice,123456"
        {"no comma", "YWxpY2U="},
        {"empty", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server.FindSession(c.cookie.c_str(), 1), nullptr) << c.what;

    // A user who is gone ends the session.
    server.users.users.erase("alice");
    EXPECT_EQ(server.FindSession(session->cookieText.data, 1), nullptr);
    // The same credentials were served above; with the user erased, a new login fails as well.
    EXPECT_FALSE(Served(Send(basic)));
}

// Ten sessions without a user are asked for and three remain. What CreateSession returns is not
// looked at, so the test fixes the size of the table and not which sessions stay.
TEST_F(DispatchTest, TheSessionTableIsBounded)
{
    server.maxSessions = 3;
    for (int i = 0; i < 10; ++i) {
        CWebSession* session = nullptr;
        server.CreateSession(nullptr, "127.0.0.1", &session);
    }
    EXPECT_EQ(server.SessionCount(), 3u);
}

TEST_F(DispatchTest, HandlersLongestPrefixFirstAndDeclinesPassOn)
{
    // Counts its calls through a pointer to a variable of the test, so the counts can be read
    // without keeping hold of the handlers.
    struct Prefix : CHTTPHandler {
        std::string name;
        int answer;
        int* calls;
        Prefix(CHTTPServer* s, const char* p, int status, int* counter)
            : CHTTPHandler(s), name(p), answer(status), calls(counter)
        {
            prefix.AppendSz(p);
        }
        int Handle(CWebSession*, CHTTPRequest*, CSendBuffer* out, int*) override
        {
            ++*calls;
            // 501 means the handler declines; it leaves the buffer alone so that the next matching
            // one can answer.
            if (answer == 501)
                return 501;
            return TestHTTPServer::Reply(out, answer, "from " + name);
        }
    };
    int shortCalls = 0, longCalls = 0;
    // The shorter prefix is added first on purpose: if the order of adding counted, /a would
    // answer at once and /ab would never be called.
    server.AddHandler(new Prefix(&server, "/a", 200, &shortCalls));
    server.AddHandler(new Prefix(&server, "/ab", 501, &longCalls));
    std::string answer = Send("GET //abc HTTP/1.1\r\n\r\n");
    EXPECT_EQ(longCalls, 1);
    EXPECT_EQ(shortCalls, 1);
    EXPECT_NE(answer.find("from /a"), std::string::npos) << answer;
    // The doubled slash was folded before the prefixes were compared; "//abc" would match neither.
    EXPECT_EQ(std::string(request.url.data), "/abc");
}

TEST_F(DispatchTest, RequestRateIsKeptForSixteenSeconds)
{
    server.CountRequest();  // no rate yet: computed at once
    int rate = server.requestRate;
    EXPECT_GT(rate, 0);
    for (int i = 0; i < 15; ++i)
        server.CountRequest();
    // Fifteen more requests at the same clock offset are counted, but the rate is not computed
    // again yet.
    EXPECT_EQ(server.requestRate, rate);
    server.clockOffset = 20;
    server.CountRequest();
    // The rate is per minute: the fifteen requests and this one make 16 in 20 seconds, which gives
    // 48. The request that set the first rate is not counted again.
    EXPECT_EQ(server.requestRate, 16 * 60 / 20);
}
