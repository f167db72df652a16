// The administration server in this process, on a loopback port, asked by
// curl: verbs, logins, the answer to each result code, compression, the
// throttle on failed logins, what reaches its log, and which connections
// stay open for further requests.
#include "admin_curl.h"
#include "app_fixture.h"
#include "foundation/codecs/base64.h"
#include "foundation/codecs/compressed_str.h"
#include "foundation/codecs/url_escape.h"
#include "net/http_request.h"
#include "net/send_buffer.h"
#include "net/socket_set.h"
#include "host/admin_reply.h"
#include "host/deferred_admin_answer.h"
#include "core/service/admin_result.h"
#include "host/service_server.h"
#include "core/logs/log.h"
#include "core/crypto/rsa_key_file.h"
#include "throttle_clock.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <sys/socket.h>
#include <thread>

namespace {

// The HTTP/1.0 logins below send this text followed directly by the server's token, so a good
// password parameter is kPassword + token. The basic and digest logins send it alone.
constexpr const char kPassword[] = "Quarn-s3cret";

// A reply body made as it is sent, without a length.
class CProducedBody : public CSendSource {
public:
    // The first call appends the whole body and returns 1. A later call appends nothing and
    // returns 0, which ends the body, so done has to change on the first call or the body would
    // never end.
    int Fill(CStr& buffer) override
    {
        if (done)
            return 0;
        done = true;
        buffer.AppendSz("<produced/>");
        return 1;
    }
    // There is nothing to wait for, so the sender may call Fill at once.
    int IsReady() override { return 1; }

private:
    bool done = false;
};

// A text of length bytes in which a piece lost or sent twice shows.
std::string DeferredText(int32_t length)
{
    // Each run of 26 letters starts one letter later than the run before: position 0 is 'a', 25 is
    // 'z', and 26 gives (26 + 1) % 26 = 1, so 'b'. A plain repeated alphabet would hide the loss
    // of 26 characters; this one repeats only after 676, and there the length check still tells.
    std::string text(static_cast<size_t>(length), ' ');
    for (int32_t i = 0; i < length; ++i)
        text[static_cast<size_t>(i)] = static_cast<char>('a' + (i + i / 26) % 26);
    return text;
}

// Records each verb and answers with the result code the request's "code"
// names (0 when none) and a reply text, or a produced body when the
// request has "produce", or a deferred answer of DeferredText("defer")
// with that code.
class CCommandApp : public CTestApp {
public:
    explicit CCommandApp(EventList& events) : CTestApp(events) {}

    // The verb is recorded before any branch, so verbs lists each call that came through the
    // login, whatever its result. "produce" is looked at first and returns 0 without reading
    // "code"; "defer" comes next, and a plain reply is what remains.
    int32_t Command(const char* verb, CHTTPRequest* request, CAdminReply* reply) override
    {
        verbs.Add(verb);
        // The first argument is the length of the name that follows, 7 for "produce", so the two
        // have to be changed together.
        if (request->GetParam(7, "produce", 1)) {
            reply->SetSource(std::make_unique<CProducedBody>());
            return 0;
        }
        const char* code = request->GetParam(4, "code", 1);
        if (const char* length = request->GetParam(5, "defer", 1)) {
            // The text is built here and copied into the closure, and the code is turned into a
            // number in the capture. The deferred work therefore holds no pointer obtained from
            // the request when it runs.
            const std::string text = DeferredText(atoi(length));
            auto answer = std::make_unique<CDeferredAdminAnswer>(
                "Deferred", [] {},
                [text, result = code ? atoi(code) : 0](CStr& out) {
                    out.Set(static_cast<int32_t>(text.size()), text.data());
                    return result;
                });
            // Only an answer that has begun is handed to the reply. If it cannot begin, the error
            // code is the result and the unique_ptr destroys the answer on return.
            if (!answer->Begin())
                return kAdminThreadError;
            reply->Defer(std::move(answer));
            return 0;
        }
        // The text is added for failing codes too. That lets a test tell the codes whose answer
        // carries the application's text from those whose answer replaces or drops it.
        reply->text.AppendSz("<reply>done</reply>");
        return code ? atoi(code) : 0;
    }

    // Tests compare this list, in order, with the requests that ought to have passed the login.
    EventList verbs;
};

// A request bound to a text the way a connection binds it.
struct BoundRequest {
    // The request is given a pointer to this text. Declared first, the text is destroyed last and
    // so outlives the request; a copy of the struct would still point at the text of the original.
    CStr text;
    CHTTPRequest request;

    BoundRequest(const std::string& raw, const char* client, int secure = 0)
    {
        text.Set(static_cast<int32_t>(raw.size()), raw.data());
        request.Set(secure, client, text.length, &text, nullptr);
    }
};

// Fixture with a server and a recording application in one process. A test either calls Serve and
// asks over the network, or leaves the server without a polling thread and calls its methods
// directly with a BoundRequest.
class ServiceServerTest : public AppFolder {
protected:
    // The logs folder is made before OpenLog needs it, and the key file before a login in RSA form
    // can be tried.
    void SetUp() override
    {
        AppFolder::SetUp();
        std::filesystem::create_directories("logs");
        ASSERT_EQ(EnsureRSAKeyFile(kDefaultRSAKeyFile), 0);
        app = std::make_unique<CCommandApp>(events);
        // The server keeps using the application through this plain pointer, so the application
        // has to live longer. Serve replaces the port given here with a free one.
        server = std::make_unique<CServiceServer>(1025, app.get());
        server->fixedPassword.AppendSz(kPassword);
        server->OpenLog();
        server->GetLog()->SetLevel(kLogDebug);
        // The throttle reads its time from ThrottleClock, so a test moves throttleNow forward by
        // hand and need not wait for a window or a lock to run out.
        throttleNow = 5000000;
        server->throttle.clock = ThrottleClock;
    }
    void TearDown() override
    {
        // The order matters: the polling thread uses the server, and the server uses the
        // application, so each is ended before what it depends on.
        poller.Stop();
        server.reset();
        app.reset();
        AppFolder::TearDown();
    }

    // Listens on a free loopback port and serves on a thread of its own.
    void Serve()
    {
        // A port of 0 means that no free one was found.
        port = FreeLoopbackPort();
        ASSERT_NE(port, 0);
        server->SetPort(port);
        ASSERT_EQ(server->StartListening(nullptr, nullptr, nullptr, nullptr), kListenOk);
        base = "http://127.0.0.1:" + std::to_string(port) + "/";
        // The set is built anew in each round because connections come and go between rounds. The
        // wait is kept short so that a stop request, looked at only between rounds, is noticed
        // soon.
        poller.StartBody([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                CSocketSet set;
                server->AddSockets(&set);
                set.Wait(5);
                server->PollConnections(&set);
            }
        });
    }

    // An HTTP/1.0 request of verb with the password text and extra query items.
    CurlAnswer Command(const std::string& verb, const std::string& password, const std::string& extra = "")
    {
        // With -G curl puts the data into the query of a GET. --data-urlencode escapes the verb
        // and the password, while --data-raw passes extra on as it stands, so "defer=5&code=20"
        // arrives as two parameters. -0 matters because the password parameter is a login for
        // HTTP/1.0 only.
        std::vector<std::string> options = {"-0", "-G", "--data-urlencode", "ACTION=" + verb, "--data-urlencode",
                                            "password=" + password};
        if (!extra.empty())
            options.insert(options.end(), {"--data-raw", extra});
        return CurlGet(base, options);
    }

    EventList events;
    std::unique_ptr<CCommandApp> app;
    std::unique_ptr<CServiceServer> server;
    int port = 0;
    std::string base;
    // Declared last, so it is destroyed before the server and the application that its body uses.
    CThread poller{"Poller"};
};

}  // namespace

TEST(ServiceServerVerb, FromTheActionParameterOrTheUrlCutTo256)
{
    // 300 characters is well over the limit of 256, so the cut shows in both the parameter form
    // and the path form.
    std::string longVerb(300, 'V');
    // The rows show that the name ACTION is matched in either case while the verb keeps its own,
    // that in the path form it counts after a slash even behind a question mark, and that the verb
    // ends at the next '&'. Escapes in the parameter form are decoded, and a request without a
    // verb gives an empty text.
    struct Case {
        std::string requestLine;
        std::string verb;
    } cases[] = {
        {"GET /?ACTION=getstatus&x=1", "getstatus"},
        {"GET /ACTION=GETSTATUS&x=1", "GETSTATUS"},
        {"GET /admin/action=List&x=1", "List"},
        {"GET /?x=1&/ACTION=STOP", "STOP"},
        {"GET /?ACTION=a%20b", "a b"},
        {"GET /?ACTION=" + longVerb, longVerb.substr(0, 256)},
        {"GET /ACTION=" + longVerb + "&x", longVerb.substr(0, 256)},
        {"GET /status", ""},
        {"GET /?ACTION=", ""},
    };
    for (const Case& c : cases) {
        BoundRequest bound(c.requestLine + " HTTP/1.0\r\n\r\n", "127.0.0.1");
        CStr verb;
        CServiceServer::GetVerb(&bound.request, verb);
        // An empty verb may come with null data, from which no std::string may be built, so an
        // empty literal stands in.
        EXPECT_EQ(std::string(verb.data ? verb.data : "", verb.length), c.verb) << c.requestLine;
    }
}

TEST_F(ServiceServerTest, EachResultCodeHasItsAnswer)
{
    Serve();
    // GETENCRYPT is answered without a login, since a client needs the token before it can build
    // its password.
    std::string token = CurlGet(base + "?ACTION=GETENCRYPT").body;
    ASSERT_EQ(token.size(), 32u);
    std::string password = std::string(kPassword) + token;
    // The code travels in the query, comes back from Command and picks the answer: "code=7"
    // returns 7, which gives status 400 with the application's text. Codes 3 and 20 both give 500,
    // but only 20 keeps that text, and 9 and 15 send no body.
    struct Case {
        int code;
        int status;
        const char* body;  // null: the standard error page of the status
    } cases[] = {
        {0, 200, "<reply>done</reply>"}, {7, 400, "<reply>done</reply>"}, {9, 204, ""},   {10, 404, nullptr},
        {11, 501, nullptr},              {15, 304, ""},     {16, 401, nullptr}, {20, 500, "<reply>done</reply>"},
        {3, 500, nullptr},
    };
    for (const Case& c : cases) {
        CurlAnswer answer = Command("DoIt", password, "code=" + std::to_string(c.code));
        EXPECT_EQ(answer.status, c.status) << c.code;
        if (c.body)
            EXPECT_EQ(answer.body, c.body) << c.code;
        else
            EXPECT_NE(answer.body.find("<title>Error</title>"), std::string::npos) << c.code << answer.body;
    }

    // The compressed body is checked twice: by its first eight characters, and by unpacking it
    // again to the text that the application wrote.
    CurlAnswer packed = Command("DoIt", password, "compress=true");
    ASSERT_EQ(packed.status, 200);
    EXPECT_EQ(packed.body.compare(0, 8, "191605D2"), 0) << packed.body;
    CCompressedStr text;
    text.Set(static_cast<int32_t>(packed.body.size()), packed.body.data());
    ASSERT_EQ(text.Decompress(0, nullptr), 0);
    EXPECT_EQ(std::string(text.data, text.length), "<reply>done</reply>");
    // A value in other letters is not taken as a request for compression, and the reply then goes
    // out plain instead of failing.
    EXPECT_EQ(Command("DoIt", password, "compress=TRUE").body, "<reply>done</reply>") << "exact comparison";
}

TEST_F(ServiceServerTest, ADeferredAnswerGoesOutWholeInPieces)
{
    Serve();
    const std::string password = std::string(kPassword) + CurlGet(base + "?ACTION=GETENCRYPT").body;
    constexpr int32_t kPiece = CDeferredAdminAnswer::kPiece;
    // The lengths sit around the piece size. 3 * kPiece + 17 needs three whole pieces and one of
    // 17, kPiece ends exactly on a boundary, kPiece + 1 leaves a single character for the second
    // piece, and 0 has to finish without any.
    struct Case {
        int32_t length;
        int code;
        int status;
    } cases[] = {
        {3 * kPiece + 17, 0, 200},  // whole pieces and a short last one
        {kPiece, 0, 200},
        {kPiece + 1, 0, 200},
        {0, 0, 200},
        {2 * kPiece + 1, 20, 500},  // a failure's reason goes out likewise
    };
    for (const Case& c : cases) {
        const CurlAnswer answer =
            Command("DoIt", password, "defer=" + std::to_string(c.length) + "&code=" + std::to_string(c.code));
        EXPECT_EQ(answer.status, c.status) << c.length;
        EXPECT_EQ(answer.body.size(), static_cast<size_t>(c.length));
        // Compared inside EXPECT_TRUE, a mismatch reports only the length and does not print two
        // long texts.
        EXPECT_TRUE(answer.body == DeferredText(c.length)) << c.length;
    }
}

TEST_F(ServiceServerTest, LoginsOverHttp10And11)
{
    Serve();
    // Before any GETENCRYPT there is no token to match.
    EXPECT_EQ(Command("Early", kPassword).body, "Hash token incorrect");
    // This first request brings the token into being. The next one asks by the path form and in
    // lower case, and must get the same token, or a password built from the first would stop
    // working.
    std::string token = CurlGet(base + "?ACTION=GETENCRYPT").body;
    EXPECT_EQ(CurlGet(base + "ACTION=getencrypt").body, token) << "the token stays";
    std::string good = std::string(kPassword) + token;

    // The rows also fix the order of the checks. The password is compared before the token, so
    // "nope" with the right token is a wrong password, while the right password with no token, or
    // with an extra character after it, is a wrong token. The RSA form is held to the same rules
    // once decrypted.
    struct Case {
        std::string password;
        int status;
        const char* body;
    } cases[] = {
        {good, 200, "<reply>done</reply>"},
        {RSAStringForm(kDefaultRSAKeyFile, good), 200, "<reply>done</reply>"},
        {"", 401, "Missing password"},
        {"nope" + token, 401, "Password incorrect"},
        {std::string(kPassword), 401, "Hash token incorrect"},
        {good + "x", 401, "Hash token incorrect"},
        {RSAStringForm(kDefaultRSAKeyFile, good + "x"), 401, "Hash token incorrect"},
        {std::string(kPassword).substr(0, 5), 401, "Password incorrect"},
    };
    for (const Case& c : cases) {
        CurlAnswer answer = Command("Check", c.password);
        EXPECT_EQ(answer.status, c.status) << c.password;
        EXPECT_EQ(answer.body, c.body) << c.password;
        // Moving the clock on by a whole window after each row keeps the failures from adding up
        // to a lockout, which would change the answers of the later rows.
        throttleNow += CLoginThrottle::kWindowSeconds;
    }
    // Without -G curl sends the data as the body of a POST, so the password is found there too and
    // not only in the query.
    EXPECT_EQ(CurlGet(base + "?ACTION=Form", {"-0", "--data-urlencode", "password=" + good}).status, 200)
        << "the password as a form field";

    std::string url = base + "?ACTION=Secure";
    // -i puts the answer's headers into the captured output, where the challenge is then searched
    // for.
    CurlAnswer challenge = CurlGet(url, {"-i"});
    EXPECT_EQ(challenge.status, 401);
    EXPECT_NE(challenge.body.find("WWW-Authenticate: Digest realm=\"admin@tarnwick\""), std::string::npos)
        << challenge.body;
    std::string account = std::string("Administrator:") + kPassword;
    EXPECT_EQ(CurlGet(url, {"--digest", "-u", account}).status, 200);
    EXPECT_EQ(CurlGet(url, {"--basic", "-u", account}).status, 200);
    EXPECT_EQ(CurlGet(url, {"--basic", "-u", "Administrator:wrong"}).status, 401);
    // The password is right here and only the user name is wrong, so the name is checked as well.
    EXPECT_EQ(CurlGet(url, {"--digest", "-u", "admin:" + std::string(kPassword)}).status, 401);
    EXPECT_EQ(CurlGet(url + "&password=" + good).status, 401) << "HTTP/1.1 logs in through the HTTP layer only";

    // "Check" stands twice for the plain and the RSA form of the good password, and "Secure" twice
    // for digest and basic. Neither the refused requests nor GETENCRYPT reach the application.
    EXPECT_EQ(app->verbs.Get(),
              (std::vector<std::string>{"Check", "Check", "Form", "Secure", "Secure"}));
}

TEST_F(ServiceServerTest, RepeatedFailuresLockTheAddressOut)
{
    Serve();
    std::string token = CurlGet(base + "?ACTION=GETENCRYPT").body;
    // Up to the limit each wrong guess still gets the ordinary reason. The request after it
    // carries the right password and is refused all the same, which shows that the lock is looked
    // at before the password.
    for (int i = 0; i < CLoginThrottle::kMaxFailures; ++i)
        EXPECT_EQ(Command("Guess", "guess" + std::to_string(i) + token).body, "Password incorrect");
    CurlAnswer locked = Command("Guess", kPassword + token);
    EXPECT_EQ(locked.status, 401);
    EXPECT_EQ(locked.body, "Too many failed logins: try again later");
    // The lock belongs to the address and not to one way of logging in, so basic credentials are
    // refused as well.
    EXPECT_EQ(CurlGet(base + "?ACTION=Guess", {"--basic", "-u", std::string("Administrator:") + kPassword}).status,
              401);
    // Exactly the lock time is enough to end the lock; one good login then works and is the only
    // verb recorded.
    throttleNow += CLoginThrottle::kLockSeconds;
    EXPECT_EQ(Command("Guess", kPassword + token).status, 200);
    EXPECT_EQ(app->verbs.Get(), std::vector<std::string>{"Guess"});
}

TEST_F(ServiceServerTest, FailedLoginsAndLockoutsAreLoggedWithAddressAndUser)
{
    Serve();
    // SetUp chose the debug level. At the general level the lines below must still be written, so
    // they cannot depend on debug logging.
    server->GetLog()->SetLevel(kLogGeneral);
    std::string token = CurlGet(base + "?ACTION=GETENCRYPT").body;
    // Five failures by three ways of logging in go into one count, and together they have to bring
    // on the lockout line expected below. The password parameter has no user name, and such a
    // failure is logged as 'Administrator'.
    Command("Guess", "guess-http10" + token);
    CurlGet(base + "?ACTION=Guess", {"--basic", "-u", "Mallory:guess-basic"});
    CurlGet(base + "?ACTION=Guess", {"--digest", "-u", "Administrator:guess-digest"});
    // The line break in the user name has to come out as two question marks, one for CR and one
    // for LF. Written as it is, the rest of the name would begin a log line of its own.
    CurlGet(base + "?ACTION=Guess", {"--basic", "-u", "Eve\r\nForged line:guess-crlf"});
    Command("Guess", "guess-last" + token);
    // The thread is stopped and the log flushed before the file is read, so no line is still on
    // its way.
    poller.Stop();
    server->GetLog()->Flush(1);
    std::string log = ReadFile("logs/ServiceServer.log");
    for (const char* user : {"Administrator", "Mallory", "Eve??Forged line"})
        EXPECT_NE(log.find("Failed administrator login from 127.0.0.1 as '" + std::string(user) + "'"),
                  std::string::npos)
            << user << "\n" << log;
    // Failures are counted by network and not by single address, and the line names both: the
    // address seen and the range it was counted under.
    EXPECT_NE(log.find("Too many failed logins from 127.0.0.1 (counted as 127.0.0.0/8): refused for 300 seconds"),
              std::string::npos)
        << log;
    // A password that was tried and refused may be close to a real one, so none of the guesses may
    // show in the log either.
    for (const char* secret : {"guess-http10", "guess-basic", "guess-digest", "guess-crlf", "guess-last"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
}

TEST_F(ServiceServerTest, BasicCredentialsFromElsewhereAreNotLookedAt)
{
    // The request is built by hand and given to Dispatch directly, because then the client address
    // can be chosen freely. Curl against the loopback port could only ever come from this machine.
    std::string basic = "GET /?ACTION=Remote HTTP/1.1\r\nAuthorization: Basic " +
                        std::string("QWFxgO7kf0CeRKThrmcOmAPrqu4rS5PtJFW=") + "\r\n\r\n";  // the right password
    // The same credentials are refused from another address in plain text, and accepted from there
    // over TLS or from this machine without it.
    struct Case {
        const char* client;
        int secure;
        int status;
    } cases[] = {{"192.0.2.7", 0, 401}, {"192.0.2.7", 1, 200}, {"127.0.0.1", 0, 200}};
    for (const Case& c : cases) {
        BoundRequest bound(basic, c.client, c.secure);
        CSendBuffer out;
        EXPECT_EQ(server->Dispatch(&bound.request, &out), c.status) << c.client << " " << c.secure;
    }
    EXPECT_EQ(app->verbs.Get(), (std::vector<std::string>{"Remote", "Remote"}));
    // Twice the limit would lock an address whose passwords had been compared. These are refused
    // before that, so they must not count as failures.
    for (int i = 0; i < 2 * CLoginThrottle::kMaxFailures; ++i) {
        BoundRequest bound(basic, "192.0.2.7", 0);
        CSendBuffer out;
        server->Dispatch(&bound.request, &out);
    }
    EXPECT_EQ(server->throttle.IsLocked("192.0.2.7"), 0) << "nothing was guessed";
    server->GetLog()->Flush(1);
    std::string log = ReadFile("logs/ServiceServer.log");
    // The refusal names the address and the user, but the password sent along must not appear.
    EXPECT_NE(log.find("Basic login from 192.0.2.7 as 'Administrator' refused"), std::string::npos) << log;
    EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
}

TEST_F(ServiceServerTest, VerbsReachTheApplicationAsSent)
{
    Serve();
    std::string good = kPassword + CurlGet(base + "?ACTION=GETENCRYPT").body;
    // The verb is cut to 256 characters before the application sees it, and the request still
    // succeeds.
    std::string longVerb(300, 'v');
    EXPECT_EQ(Command("getstatus", good).status, 200);
    EXPECT_EQ(CurlGet(base + "ACTION=GETSTATUS&password=" + good, {"-0"}).status, 200);
    EXPECT_EQ(Command(longVerb, good).status, 200);
    // The password is right, so the 400 is due to the missing verb alone, and the application is
    // not called.
    CurlAnswer missing = CurlGet(base + "?password=" + good, {"-0"});
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.body, "Service action missing");
    EXPECT_EQ(app->verbs.Get(), (std::vector<std::string>{"getstatus", "GETSTATUS", longVerb.substr(0, 256)}));
}

TEST_F(ServiceServerTest, PlainTextPasswordsOnlyFromThisMachineOrOverTLS)
{
    // Taken straight from the server, this stands in for the GETENCRYPT request of a client;
    // without it there would be no token for the logins below to match.
    CStr token(server->GetToken());
    std::string good = kPassword + std::string(token.data);
    std::string encrypted = RSAStringForm(kDefaultRSAKeyFile, good);
    CStr escaped;
    // The request line is put together by hand here, so the RSA text has to be escaped first. In
    // Command curl does that.
    URLEncode(encrypted, escaped);
    // From another address the password needs either TLS around the connection or the RSA form.
    // The IPv6 loopback address counts as this machine.
    struct Case {
        const char* client;
        int secure;
        std::string password;
        const char* answer;
    } cases[] = {
        {"192.0.2.7", 0, good, "Password incorrect: a password in plain text is accepted only from this machine or "
                               "over TLS"},
        {"192.0.2.7", 1, good, "<reply>done</reply>"},
        {"192.0.2.7", 0, std::string(escaped.data, escaped.length), "<reply>done</reply>"},
        {"::1", 0, good, "<reply>done</reply>"},
    };
    for (const Case& c : cases) {
        BoundRequest bound("GET /?ACTION=Remote&password=" + c.password + " HTTP/1.0\r\n\r\n", c.client, c.secure);
        CSendBuffer out;
        int needAuth = 0;
        // HandleRequest writes the whole answer, headers included, into out. The body starts four
        // characters past the start of the blank line, hence the + 4.
        server->HandleRequest(nullptr, &bound.request, &out, &needAuth);
        std::string sent(out.text.data, out.text.length);
        EXPECT_EQ(sent.substr(sent.find("\r\n\r\n") + 4), c.answer) << c.client << " " << c.secure;
        // These are HTTP/1.0 requests that do not ask for keep-alive, so the connection has to
        // close whether the login worked or not.
        EXPECT_EQ(out.closeAfterSend, 1);
    }
}

TEST_F(ServiceServerTest, NoPasswordReachesTheLog)
{
    Serve();
    std::string token = CurlGet(base + "?ACTION=GETENCRYPT").body;
    Command("Wrong", "hunter2" + token);
    Command("Right", kPassword + token);
    // The password stands between two other items of the path form. Only its value may be masked,
    // and code=20 brings the line with the failing status into the log.
    CurlGet(base + "ACTION=Path&password=" + kPassword + token + "&code=20", {"-0"});
    CurlGet(base + "?ACTION=Basic", {"--basic", "-u", "Administrator:hunter3"});
    poller.Stop();
    server->GetLog()->Flush(1);
    std::string log = ReadFile("logs/ServiceServer.log");
    EXPECT_NE(log.find("127.0.0.1 sent request '/?ACTION=Wrong&password=*****':401 Unauthorized (Password "
                       "incorrect)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Command (Right) received from 127.0.0.1"), std::string::npos) << log;
    EXPECT_NE(log.find("'/ACTION=Path&password=*****&code=20':500 Internal Server Error"), std::string::npos) << log;
    // The list holds wrong passwords, the right one and the token, since password and token
    // together are a complete login.
    for (const char* secret : {"hunter2", "hunter3", kPassword, token.c_str()})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
}

namespace {

// One curl transfer of several: its status, whether it opened a connection
// of its own, and the answer's Connection header.
struct Transfer {
    int status = 0;
    // Curl never reports -1, so a transfer that was not filled in equals none of the expected
    // ones.
    int connects = -1;
    std::string connection;

    bool operator==(const Transfer& other) const
    {
        return status == other.status && connects == other.connects && connection == other.connection;
    }
};

// GoogleTest prints a mismatch through this, for example 200/0/'keep-alive' for a second request
// on a kept connection.
std::ostream& operator<<(std::ostream& out, const Transfer& transfer)
{
    return out << transfer.status << "/" << transfer.connects << "/'" << transfer.connection << "'";
}

// Asks the urls one after another in a single curl run, which keeps its
// connection open between them whenever the server lets it.
std::vector<Transfer> CurlInTurn(const std::vector<std::string>& urls, const std::vector<std::string>& options)
{
    // Curl writes one line for each transfer. A connect count of 0 means that the connection of
    // the transfer before was used again. The brackets mark where the header's value begins and
    // ends, as it may be empty.
    std::vector<std::string> args = {"curl", "-s", "--max-time", "10", "-w",
                                     "%{http_code} %{num_connects} [%header{connection}]\n"};
    args.insert(args.end(), options.begin(), options.end());
    // Each url needs its own -o, otherwise bodies would mix with the lines that are read below.
    for (const std::string& url : urls)
        args.insert(args.end(), {"-o", "/dev/null", url});
    std::istringstream lines(RunTool(args, 20000).output);
    std::vector<Transfer> transfers;
    for (std::string line; std::getline(lines, line);) {
        Transfer transfer;
        std::istringstream words(line);
        std::string header;
        // From "200 1 [close]" this takes 200 and 1 and leaves " [close]" for getline. The
        // brackets are then at 1 and 7, so five characters from position 2 give "close"; "[]"
        // gives an empty text.
        words >> transfer.status >> transfer.connects;
        std::getline(words, header);
        size_t open = header.find('[');
        size_t end = header.rfind(']');
        if (open != std::string::npos && end != std::string::npos && end > open)
            transfer.connection = header.substr(open + 1, end - open - 1);
        transfers.push_back(transfer);
    }
    return transfers;
}

}  // namespace

TEST_F(ServiceServerTest, ConnectionsStayOpenForFurtherRequestsAsTheClientAsks)
{
    Serve();
    const std::string token = server->GetToken();
    const std::string account = std::string("Administrator:") + kPassword;
    // An HTTP/1.0 request logs in by its url, so this one carries password and token, while the
    // status url relies on curl's credentials.
    const std::string old = base + "?ACTION=Old&password=" + kPassword + token;
    const std::string status = base + "?ACTION=GETSTATUS";
    const std::vector<std::string> basic = {"--basic", "-u", account};
    // The options are taken by value, so adding to them leaves basic as it is for the other rows.
    auto with = [](std::vector<std::string> options, std::initializer_list<std::string> more) {
        options.insert(options.end(), more);
        return options;
    };
    // An expected {200, 0, ""} means status 200 on the connection already open, with no Connection
    // header. HTTP/1.1 keeps a connection without saying so, while HTTP/1.0 has to be told
    // keep-alive. The token row has no such header and yet needs a second connect, so there the
    // closing shows only in the count. Digest reports the final status, with the challenge hidden
    // inside the first transfer.
    struct Case {
        const char* name;
        std::vector<std::string> urls;
        std::vector<std::string> options;
        std::vector<Transfer> expected;
    } const cases[] = {
        {"HTTP/1.1 keeps its connection", {status, status, status}, basic,
         {{200, 1, ""}, {200, 0, ""}, {200, 0, ""}}},
        {"error answers keep it too", {status + "&code=10", status + "&code=9", status}, basic,
         {{404, 1, ""}, {204, 0, ""}, {200, 0, ""}}},
        {"a challenge, then the answer to it, on one connection", {status, status},
         {"--digest", "-u", account}, {{200, 1, ""}, {200, 0, ""}}},
        {"Connection: close is honoured", {status, status}, with(basic, {"-H", "Connection: close"}),
         {{200, 1, "close"}, {200, 1, "close"}}},
        {"HTTP/1.0 closes", {old, old}, {"-0"}, {{200, 1, "close"}, {200, 1, "close"}}},
        {"HTTP/1.0 asking for keep-alive", {old, old + "&code=7", old}, {"-0", "-H", "Connection: keep-alive"},
         {{200, 1, "keep-alive"}, {400, 0, "keep-alive"}, {200, 0, "keep-alive"}}},
        {"HTTP/1.0 saying both closes", {old, old}, {"-0", "-H", "Connection: keep-alive, close"},
         {{200, 1, "close"}, {200, 1, "close"}}},
        {"a body without a length ends with the connection", {status + "&produce=1", status}, basic,
         {{200, 1, "close"}, {200, 1, ""}}},
        {"the token's answer ends with the connection", {base + "?ACTION=GETENCRYPT", status}, basic,
         {{200, 1, ""}, {200, 1, ""}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CurlInTurn(c.urls, c.options), c.expected) << c.name;
}

TEST_F(ServiceServerTest, AKeptConnectionThatSendsNothingIsClosedAtTheHeaderTime)
{
    // Set before Serve, so that the polling thread never runs with the longer default.
    server->headerTimeout = 2;
    Serve();
    const std::string token = server->GetToken();
    char* encoded = nullptr;
    const std::string account = std::string("Administrator:") + kPassword;
    // The encoded text is allocated for the caller, who releases it with free.
    Base64Encode(account.data(), static_cast<int32_t>(account.size()), &encoded, 0);
    const std::string authorization = std::string("Authorization: Basic ") + encoded + "\r\n";
    free(encoded);
    struct Case {
        const char* name;
        std::string request;
        const char* statusLine;
    } const cases[] = {
        {"HTTP/1.1", "GET /?ACTION=First HTTP/1.1\r\nHost: x\r\n" + authorization + "\r\n", "HTTP/1.1 200"},
        {"HTTP/1.0 with keep-alive",
         "GET /?ACTION=First&password=" + std::string(kPassword) + token +
             " HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         "HTTP/1.0 200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A plain socket is used because this side must stay silent and keep its end open, leaving
        // the server as the only one to close.
        int handle = ConnectLoopbackRaw(port);
        ASSERT_GE(handle, 0);
        // The limit is well above the 10 seconds allowed below. If the server never closed, recv
        // would return -1 and fail the test instead of blocking it.
        timeval limit{20, 0};
        setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ASSERT_EQ(send(handle, c.request.data(), c.request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.request.size()));
        // The whole answer, then nothing until the server closes.
        std::string answer;
        char buffer[4096];
        // An answer may arrive in several parts, so reading goes on until the end of the body has
        // been seen. Only then does the silent time begin.
        while (answer.find("<reply>done</reply>") == std::string::npos) {
            ssize_t got = recv(handle, buffer, sizeof buffer, 0);
            ASSERT_GT(got, 0) << answer;
            answer.append(buffer, static_cast<size_t>(got));
        }
        EXPECT_EQ(answer.rfind(c.statusLine, 0), 0u) << answer;
        auto answered = std::chrono::steady_clock::now();
        // A result of 0 is an orderly close by the other side; more would be unexpected data, and
        // -1 an error or the time limit.
        EXPECT_EQ(recv(handle, buffer, sizeof buffer, 0), 0) << "closed by the server, nothing sent";
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - answered).count();
        close(handle);
        // With a header time of 2 the close is expected after about two seconds. The lower bound
        // rules out a close right after the answer, and the upper one leaves room for a busy
        // machine.
        EXPECT_GT(seconds, 1.0) << "kept open meanwhile";
        EXPECT_LT(seconds, 10.0);
    }
}
