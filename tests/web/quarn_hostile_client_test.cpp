// The built quarn's web interface and administration server under hostile
// clients on loopback, asked by python3 over raw sockets and by curl: one
// address trickling header lines into many connections leaves another
// address served, a body framed two ways is refused and the connection
// closed, a disabled user's sessions end, sessions are never named in a
// URL, and logins come only from a posted form and always start a new
// session; in a network namespace of its own, a password sent over plain
// HTTP from another machine is refused unless PlainHTTPLogin is on.
#include "quarn_web_fixture.h"

#include "tests/support/net/self_namespace_run.h"
#include "tests/support/python_lines.h"
#include "users/user_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// quarn in a folder of its own: webmail as the root of the web interface on
// a free loopback port, the administration server on another, users ann and
// cy, and the user check at every second.
class QuarnWebHostileClients : public QuarnWebFixture {
protected:
    std::string MoreUsers() const override { return "cy,cy-Secret9,cy@local.test,Cy Example,\r\n"; }
    std::string Settings() const override { return "UserCheck=1\nWebMailEnable=1\n[SMTPSender]\nConnections=0\n"; }

    // The login form posted for user with password, with the cookie jar.
    CurlExchange LogIn(const std::string& user, const std::string& password, const std::string& jar = "cookies.txt",
                       const std::string& more = "")
    {
        return Curl("/", {"--data", "TWK_USER=" + user + "&TWK_PASS=" + password + more}, jar);
    }

    // The "secureid" cookie an answer's header block sets; empty when none.
    static std::string SessionCookie(const std::string& head)
    {
        std::smatch line;
        return std::regex_search(head, line, std::regex("\\nSet-Cookie: secureid=([^;\\r]*)", std::regex::icase))
                   ? line[1].str()
                   : std::string();
    }

    // Whether a page is the login form rather than a logged-in page.
    static bool IsLoginForm(const CurlExchange& page)
    {
        return std::regex_search(page.body, std::regex("name=['\"]TWK_USER['\"]", std::regex::icase));
    }
};

// One address (127.0.0.2) opens thirty connections and trickles a header
// line into each every two seconds; a client of another address (127.0.0.1)
// asks for a page meanwhile and prints how long it waited for the answer's
// first line, then the flood's connections are closed.
constexpr char kSlowFloodScript[] = R"PY(
import socket, sys, time
port = int(sys.argv[1])
flood = []
for _ in range(30):
    try:
        s = socket.create_connection(('127.0.0.1', port), timeout=5, source_address=('127.0.0.2', 0))
        s.sendall(b'GET / HTTP/1.1\r\nHost: flood\r\n')
        flood.append(s)
    except OSError:
        pass
def trickle():
    for s in flood:
        try:
            s.sendall(b'X-Slow: 1\r\n')
        except OSError:
            pass
trickle()
start = time.monotonic()
client = socket.create_connection(('127.0.0.1', port), timeout=60, source_address=('127.0.0.1', 0))
client.sendall(b'GET /css/default.css HTTP/1.1\r\nHost: client\r\nConnection: close\r\n\r\n')
client.setblocking(False)
answer = b''
last = time.monotonic()
while b'\r\n' not in answer and time.monotonic() - start < 60:
    try:
        chunk = client.recv(4096)
        if not chunk:
            break
        answer += chunk
    except BlockingIOError:
        time.sleep(0.05)
    if time.monotonic() - last >= 2:
        trickle()
        last = time.monotonic()
waited = time.monotonic() - start
print('%.1f %s' % (waited, answer.split(b'\r\n')[0].decode('latin-1') or '-'))
for s in flood:
    s.close()
)PY";

}  // namespace

// A client of another address is served at once while one address
// trickles header lines into thirty connections: the address holds its
// share of the pool, and the rest stays free. Normal service takes
// milliseconds; the bound of eight seconds lies far above it and below the
// header deadline that alone would free a slot.
TEST_F(QuarnWebHostileClients, ASlowAddressLeavesAnotherServed)
{
    const std::vector<std::string> lines = PythonLines(kSlowFloodScript, {std::to_string(webPort)});
    ASSERT_EQ(lines.size(), 1u);
    const double waited = std::stod(lines[0]);
    EXPECT_NE(lines[0].find("HTTP/1.1 200"), std::string::npos) << lines[0];
    EXPECT_LT(waited, 8.0) << lines[0];
}

namespace {

// Per request (hex), on a connection of its own: every answer's status line
// read until the server closes (or 20 s pass), printed joined by '|', then
// "closed" or "open".
constexpr char kRawExchangeScript[] = R"PY(
import socket, sys, time
port = int(sys.argv[1])
for text in sys.argv[2:]:
    s = socket.create_connection(('127.0.0.1', port), timeout=20)
    s.sendall(bytes.fromhex(text))
    data = b''
    closed = 'open'
    start = time.monotonic()
    while time.monotonic() - start < 20:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            break
        except OSError:
            closed = 'closed'
            break
        if not chunk:
            closed = 'closed'
            break
        data += chunk
        if data.count(b'HTTP/1.') >= 2:
            break
    s.close()
    statuses = [line.split(b' ')[1].decode() for line in data.split(b'\r\n') if line.startswith(b'HTTP/1.')]
    print('|'.join(statuses) or '-', closed)
)PY";

}  // namespace

// A request whose body is framed two ways, or by a coding the server does
// not decode, is refused with 400 and its connection closed, on the web
// interface and the administration server alike: the request smuggled
// behind it is never answered.
TEST_F(QuarnWebHostileClients, ABodyFramedTwoWaysIsRefusedAndTheConnectionClosed)
{
    const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string chunks = "0\r\n\r\n" + smuggled;
    const std::string length = std::to_string(chunks.size());
    const std::vector<std::string> requests = {
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + length + "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks,
        "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:\tchunked\r\nContent-Length: " + length + "\r\n\r\n" + chunks,
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks,
        "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + chunks,
        "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + chunks,
    };
    for (const int port : {webPort, adminPort}) {
        std::vector<std::string> texts = {std::to_string(port)};
        for (const std::string& request : requests)
            texts.push_back(HexOfBytes(request));
        const std::vector<std::string> lines = PythonLines(kRawExchangeScript, texts);
        ASSERT_EQ(lines.size(), requests.size()) << port;
        for (size_t i = 0; i < requests.size(); ++i)
            EXPECT_EQ(lines[i], "400 closed") << port << "\n" << requests[i];
    }
    // A request framed one way is read as before.
    const std::vector<std::string> plain = PythonLines(
        kRawExchangeScript, {std::to_string(webPort),
                             HexOfBytes("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: "
                                        "close\r\n\r\n5\r\nab=cd\r\n0\r\n\r\n")});
    ASSERT_EQ(plain.size(), 1u);
    // The webmail root's login form (the interface's own, a page of 200).
    EXPECT_EQ(plain[0], "200 closed") << "the login page, once";
}

// A user disabled after logging in loses every session, a kept one ("keep
// me logged in") too, at the first request after the user check's second.
TEST_F(QuarnWebHostileClients, ADisabledUsersSessionsEnd)
{
    ASSERT_FALSE(SessionCookie(LogIn(kVisitUser, kVisitPassword, "plain.txt").head).empty());
    ASSERT_FALSE(SessionCookie(LogIn(kVisitUser, kVisitPassword, "kept.txt", "&TWK_LOGINKEEP=on").head).empty());
    for (const char* jar : {"plain.txt", "kept.txt"})
        ASSERT_FALSE(IsLoginForm(Curl("/", {}, jar))) << jar;
    {
        CUserDatabase users;
        ASSERT_EQ(users.Open(folder.Path("data/users").c_str(), "email"), 0);
        ASSERT_EQ(users.DisableUserByName(kVisitUser, true), 1);
    }
    for (const char* jar : {"plain.txt", "kept.txt"}) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        CurlExchange page = Curl("/", {}, jar);
        while (!IsLoginForm(page) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            page = Curl("/", {}, jar);
        }
        EXPECT_TRUE(IsLoginForm(page)) << jar << "\n" << page.body.substr(0, 2000);
    }
}

// Webmail's pages never write the session into an address (links, form
// actions, frames, scripts) nor anywhere else in a page, leave no token
// unwritten, and an address that names the session (a link copied from a
// log or a Referer) logs nobody in.
TEST_F(QuarnWebHostileClients, NoAddressNamesTheSession)
{
    const std::string cookie = SessionCookie(LogIn(kVisitUser, kVisitPassword).head);
    ASSERT_FALSE(cookie.empty());
    const std::regex named("[?&;](amp;)?(secureid|sid)=", std::regex::icase);
    const std::regex address("(?:href|src|action)\\s*=\\s*[\"']([^\"'#]*)", std::regex::icase);
    std::vector<std::string> pages = {"/"};
    for (size_t i = 0; i < pages.size() && i < 12; ++i) {
        const CurlExchange page = Curl(pages[i]);
        if (i > 0 && page.status != 200)
            continue;
        ASSERT_EQ(page.status, 200) << pages[i];
        ASSERT_FALSE(IsLoginForm(page)) << pages[i];
        EXPECT_FALSE(std::regex_search(page.body, named)) << pages[i] << "\n" << page.body.substr(0, 4000);
        EXPECT_EQ(page.body.find(cookie + "&"), std::string::npos) << pages[i];
        // Nor anywhere else in the page (a form's hidden field would hand
        // the HttpOnly cookie's value to any script of the page).
        EXPECT_EQ(page.body.find(cookie), std::string::npos) << pages[i];
        EXPECT_EQ(page.body.find("Unknown token"), std::string::npos) << pages[i];
        // The pages the first one links to, on this server.
        for (auto it = std::sregex_iterator(page.body.begin(), page.body.end(), address);
             i == 0 && it != std::sregex_iterator(); ++it) {
            const std::string target = (*it)[1];
            if (target.empty() || target.find("://") != std::string::npos || target.rfind("javascript:", 0) == 0 ||
                target.find("logout") != std::string::npos)
                continue;
            const std::string path = target[0] == '/' ? target : "/" + target;
            if (std::find(pages.begin(), pages.end(), path) == pages.end())
                pages.push_back(path);
        }
    }
    EXPECT_GT(pages.size(), 2u);
    for (const char* item : {"secureid", "sid"}) {
        const CurlExchange linked = Curl("/?" + std::string(item) + "=" + cookie, {}, "none.txt");
        EXPECT_TRUE(IsLoginForm(linked)) << item << "\n" << linked.body.substr(0, 2000);
    }
    // The session's cookie itself still serves.
    EXPECT_FALSE(IsLoginForm(Curl("/")));
}

// Credentials in an address log nobody in; a login posted while the
// browser holds another session starts a new one and ends the old.
TEST_F(QuarnWebHostileClients, LoginsArePostedAndAlwaysStartANewSession)
{
    const CurlExchange byLink = Curl("/?TWK_USER=" + std::string(kVisitUser) + "&TWK_PASS=" + kVisitPassword, {}, "link.txt");
    EXPECT_TRUE(SessionCookie(byLink.head).empty()) << byLink.head;
    EXPECT_TRUE(IsLoginForm(byLink));

    const std::string before = SessionCookie(LogIn("cy", "cy-Secret9").head);
    ASSERT_FALSE(before.empty());
    const CurlExchange second = LogIn(kVisitUser, kVisitPassword);
    const std::string after = SessionCookie(second.head);
    EXPECT_FALSE(after.empty()) << second.head;
    EXPECT_NE(after, before);
    EXPECT_FALSE(IsLoginForm(Curl("/"))) << "the new session serves";
    EXPECT_TRUE(IsLoginForm(Curl("/", {"-H", "Cookie: secureid=" + before}, "none.txt")))
        << "the session held before has ended";
}

namespace {

// The suite below runs again in a network namespace of its own, where
// loopback also carries an address that is not this machine's own.
constexpr char kPlainLoginInsideVariable[] = "QUARN_WEB_PLAIN_LOGIN_NAMESPACE";
constexpr char kOtherMachine[] = "198.18.0.20";

bool InsidePlainLoginNamespace()
{
    return std::getenv(kPlainLoginInsideVariable) != nullptr;
}

// quarn with webmail as the root, inside the namespace; AllowPlain says
// whether PlainHTTPLogin is on.
class QuarnWebPlainLoginInside : public QuarnWebFixture {
protected:
    void SetUp() override
    {
        if (!InsidePlainLoginNamespace())
            GTEST_SKIP() << "runs inside the namespace of QuarnWebPlainLogin.InANamespaceOfItsOwn";
        QuarnWebFixture::SetUp();
    }
    virtual bool AllowPlain() const { return false; }
    std::string Settings() const override
    {
        return std::string("WebMailEnable=1\n") + (AllowPlain() ? "PlainHTTPLogin=1\n" : "") +
               "[SMTPSender]\nConnections=0\n";
    }
    // The login form posted, or Basic credentials sent, from client; whether
    // a session cookie came back.
    bool LoggedIn(const char* client, bool basic)
    {
        const std::string jar = std::string(client) + (basic ? "-basic" : "-form") + ".txt";
        const CurlExchange answer =
            basic ? Curl("/", {"--interface", client, "-u", std::string(kVisitUser) + ":" + kVisitPassword}, jar)
                  : Curl("/", {"--interface", client, "--data",
                               std::string("TWK_USER=") + kVisitUser + "&TWK_PASS=" + kVisitPassword},
                         jar);
        lastBody = answer.body;
        return answer.head.find("Set-Cookie: secureid=") != std::string::npos &&
               answer.head.find("Set-Cookie: secureid=;") == std::string::npos;
    }
    std::string lastBody;
};

class QuarnWebPlainLoginAllowedInside : public QuarnWebPlainLoginInside {
protected:
    bool AllowPlain() const override { return true; }
};

}  // namespace

TEST(QuarnWebPlainLogin, InANamespaceOfItsOwn)
{
    if (InsidePlainLoginNamespace())
        GTEST_SKIP() << "the run inside the namespace";
    ProgramRun run;
    const std::string skip =
        RunSelfInNamespace({kOtherMachine}, "QuarnWebPlainLogin*Inside.*", kPlainLoginInsideVariable, run, 300000);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    EXPECT_EQ(run.exitCode, 0) << run.output << run.error;
    EXPECT_NE(run.output.find("[  PASSED  ] 2 tests."), std::string::npos) << run.output << run.error;
}

// Over plain HTTP a password is taken only from this machine, by the login
// form and by Basic alike; another machine is told to use HTTPS.
TEST_F(QuarnWebPlainLoginInside, PasswordsOverPlainHTTPComeOnlyFromThisMachine)
{
    EXPECT_FALSE(LoggedIn(kOtherMachine, false));
    EXPECT_NE(lastBody.find("A password is taken only over HTTPS"), std::string::npos) << lastBody;
    EXPECT_FALSE(LoggedIn(kOtherMachine, true));
    EXPECT_TRUE(LoggedIn("127.0.0.1", false));
    EXPECT_TRUE(LoggedIn("127.0.0.1", true));
}

// PlainHTTPLogin takes them from anywhere.
TEST_F(QuarnWebPlainLoginAllowedInside, PlainHTTPLoginTakesPasswordsFromAnywhere)
{
    EXPECT_TRUE(LoggedIn(kOtherMachine, false)) << lastBody;
    EXPECT_TRUE(LoggedIn(kOtherMachine, true)) << lastBody;
}
