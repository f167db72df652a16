/*
 * Tests the HTTP client from the inside out: first the text a request formats and the parts a URL
 * splits into, without any network, then whole exchanges with the python server. The exchange
 * tests run once for each transport, chosen by the test parameter, and share one server per suite
 * through a static pointer. Tests that hold for the own socket alone sit in a derived fixture with
 * its own instantiation. The TLS test starts a server of its own, because it needs a certificate.
 */
#include "net/http_client.h"

#include "http_client_server.h"
#include "tests/support/net/loopback.h"
#include "tests/support/net/test_certificate.h"
#include "tests/support/foundation/binstr_text.h"
#include "tests/support/text_count.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Gives the bytes the request would send to this host. The tests call it repeatedly on one
// request, so they also notice if Format left its own Host or Content-Length line behind in the
// request.
std::string Formatted(const CHTTPClientRequest& request, const char* host = "example.org")
{
    CStr out;
    out.Set(0, "");
    request.Format(host, out);
    return Text(&out);
}

}  // namespace

// Trimming comes before escaping: the blanks and line ends around "/x y" vanish, while the blank
// inside becomes %20. A path of blanks alone ends up empty.
TEST(HTTPClientRequest, PathIsTrimmedAndBlanksEscaped)
{
    struct Case {
        const char* input;
        const char* stored;
    } cases[] = {
        {"/a b/c d", "/a%20b/c%20d"},
        {" \t/x y\r\n ", "/x%20y"},
        {"/plain?q=1", "/plain?q=1"},
        {"   ", ""},
    };
    for (const Case& c : cases) {
        CHTTPClientRequest request;
        request.SetPath(c.input);
        EXPECT_EQ(Text(&request.path), c.stored) << c.input;
    }
    CHTTPClientRequest request;
    // The setters return 1 for a change and 0 for none. " /same " is compared after trimming, so
    // it changes nothing, and GET is already the method of a new request.
    EXPECT_EQ(request.SetPath("/same"), 1);
    EXPECT_EQ(request.SetPath(" /same "), 0);
    EXPECT_EQ(request.SetMethod("GET"), 0);
    EXPECT_EQ(request.SetMethod("POST"), 1);
}

TEST(HTTPClientRequest, HeaderOfTheSameNameIsReplacedWhateverItsCase)
{
    CHTTPClientRequest request;
    request.SetHTTPHeaderSz("Content-Type", "text/plain");
    request.SetHTTPHeaderSz("Accept", "*/*");
    request.SetHTTPHeaderSz("content-type:", "text/html");
    request.SetContentType("application/json");
    ASSERT_EQ(request.headerLines.size(), 2u);
    EXPECT_EQ(request.headerLines[0], "Accept: */*");
    EXPECT_EQ(request.headerLines[1], "Content-Type: application/json");
    request.SetValueLong("X-Count", 42);
    EXPECT_EQ(request.headerLines[2], "X-Count: 42");
    // Returns 1 when there were lines to remove and 0 when the list was already empty.
    EXPECT_EQ(request.ClearHeaders(), 1);
    EXPECT_EQ(request.ClearHeaders(), 0);
}

TEST(HTTPClientRequest, FormatAddsOneContentLengthAndHostUnlessSet)
{
    CHTTPClientRequest request;
    request.SetPath("/post");
    request.SetMethod("POST");
    CStr body("a=1&b=2");
    request.SetBody(body);
    // SetBody takes the contents over and leaves the caller's string empty.
    EXPECT_EQ(body.length, 0);
    // The length is that of the body, seven characters for a=1&b=2. Content-Length comes before
    // Host when both are generated.
    EXPECT_EQ(Formatted(request),
              "POST /post HTTP/1.0\r\nContent-Length: 7\r\nHost: example.org\r\n\r\na=1&b=2");

    request.SetHTTPHeaderSz("Accept", "*/*");
    request.SetHTTPHeaderSz("Host", "other:81");
    std::string text = Formatted(request);
    EXPECT_EQ(Occurrences(text, "Content-Length:"), 1u);
    EXPECT_EQ(Occurrences(text, "Host:"), 1u);
    EXPECT_NE(text.find("Host: other:81\r\n"), std::string::npos);

    // A length set by the caller takes the place of the generated one, so it must not appear
    // twice.
    request.SetValueLong("Content-Length", 7);
    EXPECT_EQ(Occurrences(Formatted(request), "Content-Length:"), 1u);

    // Without a body there is no Content-Length line at all.
    CHTTPClientRequest get;
    get.SetPath("/");
    EXPECT_EQ(Formatted(get), "GET / HTTP/1.0\r\nHost: example.org\r\n\r\n");
}

TEST(HTTPClientRequest, IfModifiedSinceIsAnRfc1123DateInUtc)
{
    CHTTPClientRequest request;
    request.SetIfModifiedSince(784111777);
    EXPECT_EQ(request.headerLines.back(), "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT");
    // Time 0 is sent as one second past the epoch. The list still has one line, because the second
    // date replaced the first.
    request.SetIfModifiedSince(0);
    ASSERT_EQ(request.headerLines.size(), 1u);
    EXPECT_EQ(request.headerLines.back(), "If-Modified-Since: Thu, 01 Jan 1970 00:00:01 GMT");
}

TEST(HTTPClientRequest, ResponseHeaderLinesValuesAndCookies)
{
    CHTTPClientRequest request;
    // The blanks after the colon vary on purpose, two before 12 and none before b=2, and the
    // values have to come out trimmed either way.
    std::string raw =
        "HTTP/1.1 200 OK\r\nContent-Length:  12\r\nSet-Cookie: a=1\r\nset-cookie: no\r\n"
        "Set-Cookie:b=2; path=/\r\n\r\n";
    request.SetResponseHeader(static_cast<int32_t>(raw.size()), raw.data());
    EXPECT_EQ(request.GetContentLength(), 12);
    std::string value;
    EXPECT_FALSE(request.GetHeaderValue("Location:", value));
    // Field names are read without case.
    EXPECT_TRUE(request.GetHeaderValue("content-length", value));
    EXPECT_EQ(value, "12");
    // Every Set-Cookie line counts, whatever its case, in the order received and with its
    // attributes, as in "b=2; path=/".
    auto cookies = request.GetCookies();
    ASSERT_EQ(cookies.size(), 3u);
    EXPECT_EQ(cookies[0], "a=1");
    EXPECT_EQ(cookies[1], "no");
    EXPECT_EQ(cookies[2], "b=2; path=/");
    request.ResetResponse();
    // -1 stands for no known length, which keeps it apart from a real length of 0.
    EXPECT_EQ(request.GetContentLength(), -1);
    EXPECT_EQ(request.status, CHTTPClientRequest::kNoStatus);
}

// The scheme, read without case, sets ssl and the default port; an address without a scheme is
// plain HTTP. The Host header names ports 8080 and 81 but leaves out the defaults 80 and 443. A
// missing path becomes "/".
TEST(HTTPClient, SetURLSplitsEndpointHostHeaderAndPath)
{
    struct Case {
        const char* url;
        const char* host;
        int port;
        int ssl;
        const char* path;
        const char* hostHeader;
    } cases[] = {
        {"http://example.org", "example.org", 80, 0, "/", "Host: example.org"},
        {"HTTPS://example.org/a?b=1", "example.org", 443, 1, "/a?b=1", "Host: example.org"},
        {"http://example.org:8080/x", "example.org", 8080, 0, "/x", "Host: example.org:8080"},
        {"archive.local:81/status", "archive.local", 81, 0, "/status", "Host: archive.local:81"},
    };
    for (const Case& c : cases) {
        CHTTPClient client;
        client.SetURL(c.url);
        EXPECT_EQ(Text(&client.endpoint.host), c.host) << c.url;
        EXPECT_EQ(client.endpoint.port, c.port) << c.url;
        EXPECT_EQ(client.endpoint.ssl, c.ssl) << c.url;
        EXPECT_EQ(Text(&client.request.path), c.path) << c.url;
        ASSERT_EQ(client.request.headerLines.size(), 1u);
        EXPECT_EQ(client.request.headerLines[0], c.hostHeader) << c.url;
    }
}

// A backslash ends the host as a slash does and stays in the path. A question mark ends it too, so
// in "?q=1:2" the 2 is no port, the port stays 80 and the path is "/" without the query. The
// return value is 1 for https, else 0.
TEST(HTTPClient, ParseURLHostAndParts)
{
    struct Case {
        const char* url;
        int https;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"http://a.example/x", 0, "a.example", 80, "/x"},
        {"https://a.example", 1, "a.example", 443, "/"},
        {"http://a.example:8081\\x", 0, "a.example", 8081, "\\x"},
        {"http://host_1.example?q=1:2", 0, "host_1.example", 80, "/"},
        {"plain-host:99/p", 0, "plain-host", 99, "/p"},
    };
    for (const Case& c : cases) {
        const char* start = nullptr;
        int length = 0;
        int port = 0;
        EXPECT_EQ(ParseURLHost(c.url, &start, &length, &port), c.https) << c.url;
        // The host comes back as a start and a length, so the string is built from both instead of
        // being read up to a null.
        EXPECT_EQ(std::string(start, length), c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        CStr host;
        CStr path;
        EXPECT_EQ(ParseURLParts(c.url, host, path), c.https) << c.url;
        EXPECT_EQ(Text(&host), c.host) << c.url;
        EXPECT_EQ(Text(&path), c.path) << c.url;
    }
}

class HTTPClientExchange : public ::testing::TestWithParam<int> {
protected:
    // Runs once for each suite that uses the fixture, the derived one included, so python is not
    // started anew for every test.
    static void SetUpTestSuite() { server_ = new HTTPClientServer; }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so no test sends requests to port
    // 0.
    void SetUp() override { ASSERT_GT(server_->port, 0) << "python3 HTTP server did not start"; }

    // The client of the transport under test: 1 the library, 0 the own socket.
    std::unique_ptr<CHTTPClient> Client(const char* path)
    {
        auto client = std::make_unique<CHTTPClient>(GetParam(), "quarn-test");
        client->SetURL(server_->URL(path).c_str());
        return client;
    }
    // Request hands over the header and body as objects the caller must delete. Fetch copies what
    // was asked for and then frees both, whatever the status was.
    int Fetch(CHTTPClient& client, std::string* body = nullptr, std::string* header = nullptr)
    {
        CStr* rawHeader = nullptr;
        CStr* rawBody = nullptr;
        int status = client.Request(&rawHeader, &rawBody, 10, 10);
        if (body)
            *body = Text(rawBody);
        if (header)
            *header = Text(rawHeader);
        delete rawHeader;
        delete rawBody;
        return status;
    }

    // Static because gtest makes a new fixture object for each test, while the server has to
    // outlast them all.
    static HTTPClientServer* server_;
};

HTTPClientServer* HTTPClientExchange::server_ = nullptr;

TEST_P(HTTPClientExchange, PlainAnswerWithHeaderAndCookies)
{
    auto client = Client("/plain");
    std::string body;
    std::string header;
    EXPECT_EQ(Fetch(*client, &body, &header), 200);
    EXPECT_EQ(body, "plain body");
    EXPECT_NE(header.find("Set-Cookie: b=2; path=/"), std::string::npos);
    // The blank line that ends the header is part of the text handed out.
    EXPECT_EQ(header.substr(header.size() - 4), "\r\n\r\n");
    // The header now belongs to the caller, and the request keeps no pointer to it.
    EXPECT_EQ(client->request.responseHeader, nullptr);
}

// The server sends chunks of 6, 70000 and 5 bytes with a pause of 50 ms after each. A chunk can
// therefore be spread over several reads, and neither the size lines nor the closing zero chunk
// may end up in the body.
TEST_P(HTTPClientExchange, ChunkedAnswerArrivingInPiecesIsDecodedWhole)
{
    auto client = Client("/chunked");
    std::string body;
    EXPECT_EQ(Fetch(*client, &body), 200);
    EXPECT_EQ(body, "first " + std::string(70000, 'x') + " last");
}

TEST_P(HTTPClientExchange, RedirectIsFollowedAndTheURLKept)
{
    auto client = Client("/redirect");
    std::string body;
    EXPECT_EQ(Fetch(*client, &body), 200);
    EXPECT_EQ(body, "plain body");
    // The redirect went to /plain, but only for that exchange: the request still holds the path
    // the caller set.
    EXPECT_EQ(Text(&client->request.path), "/redirect");
    EXPECT_EQ(client->endpoint.port, server_->port);
    // The next request goes where the caller pointed, Host header included.
    client->request.SetPath("/echo");
    EXPECT_EQ(Fetch(*client, &body), 200);
    EXPECT_NE(body.find("Host: 127.0.0.1:" + std::to_string(server_->port)), std::string::npos);
}

// The server sends a body with both errors. The client passes on that of the 500 and gives an
// empty one for the 404.
TEST_P(HTTPClientExchange, ErrorStatusesAndBodies)
{
    struct Case {
        const char* path;
        int status;
        const char* body;
    } cases[] = {
        {"/server-error", 500, "broken"},
        {"/missing", 404, ""},
    };
    for (const Case& c : cases) {
        auto client = Client(c.path);
        std::string body;
        EXPECT_EQ(Fetch(*client, &body), c.status) << c.path;
        EXPECT_EQ(body, c.body) << c.path;
    }
}

TEST_P(HTTPClientExchange, PostSendsTheBodyWithItsLength)
{
    auto client = Client("/post");
    client->request.SetMethod("POST");
    client->request.SetContentType("text/plain");
    // The server reads as many bytes as Content-Length says, so a missing or short length would
    // show as a cut echo.
    client->request.AppendBody("hello there", 11);
    std::string body;
    EXPECT_EQ(Fetch(*client, &body), 200);
    EXPECT_EQ(body, "got hello there");
}

// On success the server's body repeats the Authorization header it received, which lets the test
// see how the client answered. A wrong password has to end in 401 and not in endless new tries.
TEST_P(HTTPClientExchange, DigestChallengesAnswered)
{
    struct Case {
        const char* path;
        const char* password;
        int status;
        bool qopSent;
        bool ownSocketOnly;  // the library answers auth-int with a body hash the server lacks
    } cases[] = {
        {"/digest", "s3cret", 200, true, false},
        {"/digest-authint", "s3cret", 200, true, true},
        {"/digest-noqop", "s3cret", 200, false, false},
        {"/digest", "wrong", 401, true, false},
    };
    for (const Case& c : cases) {
        if (c.ownSocketOnly && GetParam() != 0)
            continue;
        auto client = Client(c.path);
        client->credentials.Set(kHTTPAuthDigest, "ann", c.password, 0, nullptr);
        std::string body;
        EXPECT_EQ(Fetch(*client, &body), c.status) << c.path;
        if (c.status == 200 && GetParam() == 0) {
            // The closing quote matters: the own socket answers even the auth-int challenge with
            // plain "auth". After a challenge without qop, neither qop nor cnonce may be sent.
            EXPECT_EQ(body.find("qop=\"auth\"") != std::string::npos, c.qopSent) << body;
            EXPECT_EQ(body.find("cnonce=") != std::string::npos, c.qopSent) << body;
        }
    }
}

TEST_P(HTTPClientExchange, UnreachableServerIsNotConnected)
{
    // Listening and closing again yields a port number on which nothing listens any more, so the
    // connection is refused.
    CServerSocket listener;
    int port = ListenLoopback(listener);
    ASSERT_GT(port, 0);
    listener.Close();
    auto client = std::make_unique<CHTTPClient>(GetParam(), "quarn-test");
    client->SetURL(("http://127.0.0.1:" + std::to_string(port) + "/").c_str());
    EXPECT_EQ(Fetch(*client), kHTTPNotConnected);
}

INSTANTIATE_TEST_SUITE_P(Transports, HTTPClientExchange, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "Library" : "OwnSocket"; });

// A fixture of its own, because an instantiation applies to a whole suite and these tests must run
// with parameter 0 only.
class HTTPClientOwnSocket : public HTTPClientExchange {};

// When the client stops following, it returns the status of the last redirect. The chain answers
// 301 for even steps and 302 for odd ones, so stopping at /chain1 would show as 302.
TEST_P(HTTPClientOwnSocket, RedirectLimits)
{
    auto loop = Client("/self");
    EXPECT_EQ(Fetch(*loop), 301);
    auto chain = Client("/chain0");
    EXPECT_EQ(Fetch(*chain), 301);  // the third of /chain0, /chain1, /chain2
    EXPECT_EQ(Text(&chain->request.path), "/chain0");
}

// Text without a status line counts as a 200 whose header is the whole text and whose body is
// empty. A connection closed without a single byte gives kHTTPNoHeader instead.
TEST_P(HTTPClientOwnSocket, AnswersWithoutStatusLineOrWithoutHeader)
{
    auto client = Client("/nostatus");
    std::string body;
    std::string header;
    EXPECT_EQ(Fetch(*client, &body, &header), 200);
    EXPECT_EQ(header, "just text\n");
    EXPECT_EQ(body, "");
    auto silent = Client("/silent");
    EXPECT_EQ(Fetch(*silent), kHTTPNoHeader);
}

// The password is right here, so the 401 comes from the client declining to answer a challenge
// that lacks opaque.
TEST_P(HTTPClientOwnSocket, DigestChallengeWithoutOpaqueIsRefused)
{
    auto client = Client("/digest-noopaque");
    client->credentials.Set(kHTTPAuthDigest, "ann", "s3cret", 0, nullptr);
    EXPECT_EQ(Fetch(*client), 401);
    EXPECT_EQ(Text(&client->request.version), "HTTP/1.1");
}

INSTANTIATE_TEST_SUITE_P(Transports, HTTPClientOwnSocket, ::testing::Values(0),
                         [](const auto&) { return "OwnSocket"; });

// Over TLS both transports check the server unless the endpoint says not to;
// the test certificate is self-signed, so a check refuses it.
TEST(HTTPClientTLS, ServerCheckedUnlessTheEndpointSaysNot)
{
    // Declared before the server, so it is destroyed after it and the certificate files outlast
    // the process that was given them.
    TempFolder folder;
    ASSERT_EQ(MakeTestCertificate(folder, "web").exitCode, 0);
    HTTPClientServer server(folder.Path("certs/web.pem"), folder.Path("certs/web.key"));
    ASSERT_GT(server.port, 0);
    // Written out by hand because URL() gives an http address.
    std::string url = "https://127.0.0.1:" + std::to_string(server.port) + "/chunked";
    for (int library : {0, 1}) {
        for (int verify : {0, 1}) {
            CHTTPClient client(library, "quarn-test");
            client.SetURL(url.c_str());
            client.endpoint.SetVerifyPeer(verify);
            CStr* header = nullptr;
            CStr* body = nullptr;
            int status = client.Request(&header, &body, 10, 10);
            if (verify) {
                // A refused certificate is a failure of the connection, so the status is negative
                // and not an HTTP one.
                EXPECT_LT(status, 0) << "library " << library;
            } else {
                EXPECT_EQ(status, 200) << "library " << library;
                // "first " and " last" make 11 characters, so 70011 are expected in all.
                EXPECT_EQ(Text(body).size(), std::string("first  last").size() + 70000);
            }
            delete header;
            delete body;
        }
    }
}
