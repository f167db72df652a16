// The public host name query against a python3 server on loopback that
// answers each path in its own way and counts the requests it got.
#include "net/host_name_text.h"
#include "net/http_client.h"
#include "net/public_host.h"
#include "real_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* kHostPython = "/usr/bin/python3";

// Requests are counted by path before they are answered, so /silent and /error count too. /hits
// reports the count for the path named in X-Path and is not counted itself. /silent closes the
// connection without sending a status line.
const char kPublicHostServer[] = R"PY(
import http.server, sys
HITS = {}
ANSWERS = {
    "/good": b"mail.example.org 203.0.113.7\r\n",
    "/no-blank": b"mail.example.org",
    "/empty": b"",
    "/bad-name": b"<script>x 203.0.113.7",
    "/bad-address": b"mail.example.org 999.1.1.1",
}
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_GET(self):
        if self.path == "/hits":
            body = ("%d" % HITS.get(self.headers.get("X-Path", ""), 0)).encode()
        else:
            HITS[self.path] = HITS.get(self.path, 0) + 1
            if self.path == "/silent":
                self.close_connection = True
                return
            if self.path == "/error":
                self.send_response(500)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            body = ANSWERS.get(self.path, b"")
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
)PY";

// The clock is shared by the tests and only moves forward, so they work with differences and not
// with fixed times.
time_t g_now = 1700000000;
time_t TestNow()
{
    return g_now;
}

class HostEndpoint : public RealServer {
public:
    static constexpr const char* kPackage = "python3";
    // The base class has already picked the port and made the folder when this body runs. Without
    // python3 Launch does nothing, and the fixture then skips the tests.
    HostEndpoint() : RealServer(kHostPython) { Launch({folder.Write("server.py", kPublicHostServer), std::to_string(port)}); }
};

class PublicHostTest : public SharedServerTest<HostEndpoint> {
protected:
    static std::string URL(const std::string& path) { return server->URL(path); }
    // How often the server was asked for path.
    static int HitsOver(const std::string& path);
};

int PublicHostTest::HitsOver(const std::string& path)
{
    CHTTPClient client(0, nullptr);
    client.SetURL(URL("/hits").c_str());
    client.request.SetHTTPHeaderSz("X-Path", path.c_str());
    CStr* body = nullptr;
    client.Request(nullptr, &body, 5, 5);
    // -1 means that no count came back, as opposed to 0 for a path never asked for. The body
    // belongs to the caller.
    int hits = body && body->data ? std::atoi(body->data) : -1;
    delete body;
    return hits;
}

// Name and address are stored together or not at all: /bad-name has a good address and
// /bad-address a good name, yet both getters must give an empty string. The line end after the
// address in /good is not part of it.
TEST_F(PublicHostTest, AnswersAreStoredOnlyWhenWellFormed)
{
    struct Case {
        const char* path;
        int result;
        const char* name;
        const char* address;
    } const cases[] = {
        {"/good", kPublicHostOk, "mail.example.org", "203.0.113.7"},
        {"/no-blank", kPublicHostUnknown, "", ""},
        {"/empty", kPublicHostUnknown, "", ""},
        {"/bad-name", kPublicHostUnknown, "", ""},
        {"/bad-address", kPublicHostUnknown, "", ""},
        {"/error", kPublicHostUnknown, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CPublicHost host(URL(c.path).c_str());
        host.clock = TestNow;
        EXPECT_EQ(host.QueryPublicHost(), c.result);
        const char* text = nullptr;
        // With nothing stored a getter would query by itself. A query time of now puts it inside
        // the quiet time, so it shows what the query above left behind.
        host.lastQuery = g_now;  // the getters below must not ask again
        host.GetPublicHostName(&text);
        EXPECT_STREQ(text, c.name);
        host.GetPublicIPAddress(&text);
        EXPECT_STREQ(text, c.address);
        EXPECT_EQ(host.lastQuery, g_now);
    }
}

TEST_F(PublicHostTest, TheEndpointIsAskedAgainOnlyAfterFiveQuietMinutes)
{
    CPublicHost host(URL("/no-blank").c_str());
    host.clock = TestNow;
    // The server lives for the whole suite and other tests use the same paths, so only the
    // increase in hits means anything.
    int before = HitsOver("/no-blank");
    const char* text = nullptr;
    EXPECT_EQ(host.GetPublicHostOrAddress(&text), kPublicHostUnknown);
    g_now += 200;
    EXPECT_EQ(host.GetPublicHostOrAddress(&text), kPublicHostUnknown);
    g_now += 200;  // 200 s after the last call: still quiet time
    EXPECT_EQ(host.GetPublicHostOrAddress(&text), kPublicHostUnknown);
    // By now 400 s have passed since the one request. A call that is answered without asking
    // therefore restarts the quiet time too; counted from the request alone, the 300 s would be
    // over.
    EXPECT_EQ(HitsOver("/no-blank"), before + 1);
    g_now += 301;
    host.GetPublicHostOrAddress(&text);
    // 301 s without a call is just past the limit, so this call asks again.
    EXPECT_EQ(HitsOver("/no-blank"), before + 2);

    // Once something is stored, the getters answer without asking.
    CPublicHost known(URL("/good").c_str());
    known.clock = TestNow;
    int good = HitsOver("/good");
    // A new object has no earlier query to wait for, so its first getter asks at once.
    EXPECT_EQ(known.GetPublicIPAddress(&text), kPublicHostOk);
    EXPECT_STREQ(text, "203.0.113.7");
    g_now += 1000;
    EXPECT_EQ(known.GetPublicHostOrAddress(&text), kPublicHostOk);
    // The name is preferred when both are stored. The 1000 s are far beyond the quiet time, but a
    // stored answer does not expire.
    EXPECT_STREQ(text, "mail.example.org");
    EXPECT_EQ(HitsOver("/good"), good + 1);
}

TEST_F(PublicHostTest, ARequestThatWasNotSentSwitchesToTheOwnSocket)
{
    CPublicHost host(URL("/silent").c_str());
    host.clock = TestNow;
    EXPECT_EQ(host.useLibrary, 1);
    EXPECT_EQ(host.QueryPublicHost(), kPublicHostUnknown);
    // The switch happens within the failed query, which still reports the host as unknown; the new
    // setting can only serve later queries.
    EXPECT_EQ(host.useLibrary, 0);
}

// Labels may have 1 to 63 characters, so the 64-character one fails and the 63-character one
// passes. A leading, trailing or doubled dot makes an empty label and is refused, as are blanks
// and underscores. A single label is enough.
TEST(PublicHostName, PlainHostNames)
{
    struct Case {
        std::string text;
        bool plain;
    } const cases[] = {
        {"mail.example.org", true}, {"a", true},           {"x-1.example", true},
        {"", false},                {".example", false},   {"example.", false},
        {"a..b", false},            {"a b", false},        {"a_b.example", false},
        {std::string(64, 'a') + ".example", false},       {std::string(63, 'a') + ".example", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPlainHostName(c.text), c.plain) << c.text;
}

}  // namespace
