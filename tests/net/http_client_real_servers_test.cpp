// The HTTP client, both transports, against real servers on loopback:
// nginx (chunked answers made by server-side includes, absolute, relative
// and chained redirects), apache2's mod_auth_digest (Digest logins with
// qop=auth and the nonce count checked) and a python3 server that checks
// every Digest answer strictly per RFC 2617 with a fresh nonce per
// challenge, sends its challenge's body late, cuts chunks at awkward places
// and redirects to a second port. A missing program skips its tests.
#include "tests/support/temp_folder.h"
#include "tests/support/net/loopback_port.h"
#include "net/http_client.h"
#include "net/http_job.h"
#include "net/http_job_client.h"
#include "net/socket_set.h"
#include "python_http_handler.h"
#include "real_server.h"
#include "tests/support/net/server_process.h"
#include "core/crypto/md5_hex.h"
#include "tests/support/foundation/binstr_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <strings.h>
#include <sys/stat.h>

namespace {

// These are absolute paths to the installed programs. Each is handed to RealServer by the server
// class that launches it.
constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kApache = "/usr/sbin/apache2";
constexpr const char* kApacheModules = "/usr/lib/apache2/modules/";
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kUser = "Administrator";
// The Digest hash is made from user, realm and password together, so the server and the client
// must agree on all three. Apache gets them through its digest file and AuthName, the python3
// script through its arguments.
constexpr const char* kRealm = "admin@tarnwick";
constexpr const char* kPassword = "pa55 word";

// A file of size bytes that shows where it was cut.
std::string Pattern(size_t size)
{
    std::string text;
    // Each line carries its own number, so a lost, repeated or misplaced piece shows up in the
    // comparison, which a run of one letter would hide.
    for (size_t line = 0; text.size() < size; line++)
        text += "line " + std::to_string(line) + " of the pattern\n";
    text.resize(size);
    return text;
}

// The outcome of one Fetch, copied into plain strings so that it outlives the client and its
// buffers. The status is whatever Request returned, which can also be a code of the client's own,
// such as kHTTPBodyTooLarge.
struct Exchange {
    int status = 0;
    std::string header;
    std::string body;
};

// One request of a new client of the transport (1 the library, 0 the own
// socket).
Exchange Fetch(int library, const std::string& url, const char* version = nullptr, const char* password = nullptr,
               const std::string& postBody = "", std::unique_ptr<CHTTPClient>* keep = nullptr)
{
    auto client = std::make_unique<CHTTPClient>(library, "quarn-test");
    client->SetURL(url.c_str());
    // Without a version the client's default stays in force. Tests that depend on chunked framing
    // name HTTP/1.1 themselves.
    if (version)
        client->request.SetVersion(version);
    if (password)
        client->credentials.Set(kHTTPAuthDigest, kUser, password, 0, nullptr);
    // An empty postBody leaves the method alone and the request goes out as a GET, so this helper
    // cannot send a POST with an empty body.
    if (!postBody.empty()) {
        client->request.SetMethod("POST");
        client->request.AppendBody(postBody.data(), static_cast<int32_t>(postBody.size()));
    }
    // Request fills these two pointers and the caller owns the results, so they are copied into
    // the exchange and then deleted here.
    CStr* header = nullptr;
    CStr* body = nullptr;
    Exchange exchange;
    exchange.status = client->Request(&header, &body, 10, 10);
    exchange.header = Text(header);
    exchange.body = Text(body);
    delete header;
    delete body;
    // Handing the client over lets a test look at its request and endpoint after the exchange.
    // Otherwise it is destroyed on return.
    if (keep)
        *keep = std::move(client);
    return exchange;
}

// Tells whether some line of the header starts with the given text, ignoring case. Only the start
// is compared, so a longer line beginning with that text matches too.
bool HasHeaderLine(const std::string& header, const char* line)
{
    // Each pass compares at the start of a line, then moves just past the next newline. With
    // "HTTP/1.1 200 OK\r\n" the newline is at 16, so the second line is tried at 17.
    for (size_t at = 0; at < header.size(); at = header.find('\n', at) + 1) {
        if (strncasecmp(header.c_str() + at, line, strlen(line)) == 0)
            return true;
        // Needed for a last line without a newline: find would give npos, and npos + 1 wraps to 0,
        // so the search would start over and never end.
        if (header.find('\n', at) == std::string::npos)
            break;
    }
    return false;
}

// Gives the suffix of each parameterised test's name, so a failure says which transport it came
// from. GoogleTest accepts only letters, digits and underscores here, and the names must differ
// within a suite.
std::string TransportName(const ::testing::TestParamInfo<int>& info)
{
    return info.param ? "Library" : "OwnSocket";
}

// One server for all tests of a suite, run for both transports (the
// parameter: 1 the library, 0 the own socket).
template <class Server>
using RealServerExchange = SharedServerTest<Server, ::testing::TestWithParam<int>>;

// ---- nginx ----------------------------------------------------------------

const char kNginxLocations[] = R"(        location = /one-hop { return 302 /static.txt; }
        location = /two-hops { return 301 /one-hop; }
        location = /three-hops { return 302 /two-hops; }
        location = /relative { absolute_redirect off; return 302 /static.txt; })";

class NginxServer : public RealServer {
public:
    static constexpr const char* kPackage = "nginx";
    // One string serves both as the content of big.txt and as the expected body, so the two cannot
    // drift apart.
    static inline const std::string kBig = Pattern(150000);

    NginxServer() : RealServer(kNginx)
    {
        folder.Write("www/static.txt", "static file\n");
        folder.Write("www/big.txt", kBig);
        // nginx puts big.txt in place of the directive while it sends the page, so the full length
        // is not known when the header goes out. The newline after the directive stays, which is
        // why the test expects "\ntail\n" after the big text.
        folder.Write("www/page.html", "head\n<!--# include virtual=\"/big.txt\" -->\ntail\n");
        LaunchNginx(kNginxLocations);
    }
};

class NginxExchange : public RealServerExchange<NginxServer> {};

// HTTP/1.0 has no chunked coding, so there the end of the body has to be found another way. The
// same page asked for with both versions must give the same bytes, and the chunked header line may
// appear only with HTTP/1.1.
TEST_P(NginxExchange, IncludedPageComesChunkedOverHTTP11AndWholeEitherWay)
{
    for (const char* version : {"HTTP/1.1", "HTTP/1.0"}) {
        Exchange got = Fetch(GetParam(), server->URL("/page.html"), version);
        EXPECT_EQ(got.status, 200) << version;
        EXPECT_EQ(got.body, "head\n" + NginxServer::kBig + "\ntail\n") << version;
        EXPECT_EQ(HasHeaderLine(got.header, "Transfer-Encoding: chunked"), std::string(version) == "HTTP/1.1")
            << version << "\n" << got.header;
    }
}

TEST_P(NginxExchange, RedirectsFollowedAndTheRequestLeftAsItWas)
{
    struct Case {
        const char* path;
        // For /three-hops the own socket goes to /two-hops and then to /one-hop, and there its two
        // redirects are used up, so the 302 of /one-hop is the final status. From /two-hops, two
        // redirects are just enough to reach /static.txt. The library is expected to reach 200 in
        // every row.
        int ownStatus;  // the own socket follows two redirects at most
    } const cases[] = {
        {"/one-hop", 200},
        {"/relative", 200},
        {"/two-hops", 200},
        {"/three-hops", 302},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CHTTPClient> client;
        Exchange got = Fetch(GetParam(), server->URL(c.path), nullptr, nullptr, "", &client);
        int status = GetParam() ? 200 : c.ownStatus;
        EXPECT_EQ(got.status, status) << c.path;
        // A final 302 carries a page of nginx's own making, so the body is compared only when the
        // file itself was reached.
        if (status == 200) {
            EXPECT_EQ(got.body, "static file\n") << c.path;
        }
        // Following a redirect must not leave its target behind in the client, or a second Request
        // on the same object would ask for something else.
        EXPECT_EQ(Text(&client->request.path), c.path);
        EXPECT_EQ(client->endpoint.port, server->port);
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, NginxExchange, ::testing::Values(0, 1), TransportName);

// ---- apache2 with mod_auth_digest --------------------------------------------

const char kApacheConfig[] = R"(ServerRoot {folder}
ServerName 127.0.0.1
Listen 127.0.0.1:{port}
PidFile {folder}httpd.pid
ErrorLog {folder}error.log
LogLevel warn
DefaultRuntimeDir {folder}
Mutex file:{folder} default
User nobody
Group nogroup
LoadModule mpm_prefork_module {modules}mod_mpm_prefork.so
StartServers 1
MinSpareServers 1
MaxSpareServers 2
ServerLimit 4
MaxRequestWorkers 4
LoadModule authn_core_module {modules}mod_authn_core.so
LoadModule authn_file_module {modules}mod_authn_file.so
LoadModule authz_core_module {modules}mod_authz_core.so
LoadModule authz_user_module {modules}mod_authz_user.so
LoadModule auth_digest_module {modules}mod_auth_digest.so
AuthDigestShmemSize 64000
DocumentRoot {folder}www
<Location /checked>
    AuthType Digest
    AuthName "{realm}"
    AuthDigestProvider file
    AuthUserFile {folder}digest
    AuthDigestNcCheck On
    Require valid-user
</Location>
<Location /plain>
    AuthType Digest
    AuthName "{realm}"
    AuthDigestProvider file
    AuthUserFile {folder}digest
    Require valid-user
</Location>
)";

class ApacheServer : public RealServer {
public:
    static constexpr const char* kPackage = "apache2-bin";

    ApacheServer() : RealServer(kApache)
    {
        folder.Write("www/checked/page.txt", "checked page\n");
        folder.Write("www/plain/page.txt", "plain page\n");
        // The digest file holds MD5 of "user:realm:password" in hex.
        std::string secret = std::string(kUser) + ":" + kRealm + ":" + kPassword;
        // The hash comes back in a buffer that is released with free, not delete. Should it stay
        // null, an empty hash is written, and the login tests fail instead of the setup crashing.
        char* hash = nullptr;
        MD5HexDigest(static_cast<int32_t>(secret.size()), secret.data(), &hash);
        folder.Write("digest", std::string(kUser) + ":" + kRealm + ":" + (hash ? hash : "") + "\n");
        free(hash);
        // Its children run as nobody and must read the pages.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path()))
            chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
        // The recursive walk visits what is inside the folder but not the folder itself. Without
        // search permission here the children could not reach the pages, whatever the modes
        // further down.
        chmod(folder.Path().c_str(), 0755);
        // The template joins {folder} directly to file names, as in "{folder}httpd.pid", so the
        // path has to end in a slash. The file is written after the chmod walk and keeps the mode
        // it was created with.
        std::string config = folder.Write(
            "httpd.conf", Fill(kApacheConfig, {{"folder", folder.Path()},
                                               {"port", std::to_string(port)},
                                               {"modules", kApacheModules},
                                               {"realm", kRealm}}));
        // FOREGROUND keeps apache2 from detaching, so the launched process stays the server
        // itself.
        Launch({"-f", config, "-DFOREGROUND"}, "error.log");
    }
};

class ApacheDigest : public RealServerExchange<ApacheServer> {};

// Each row is a fresh client, so each login starts without a nonce and has to be challenged first.
// The query row checks that the answer is computed for the whole request target, with "%41" left
// as it was written.
TEST_P(ApacheDigest, LoginAsAdministrator)
{
    struct Case {
        const char* path;
        const char* password;
        int ownStatus;
        int libraryStatus;
        const char* body;
    } const cases[] = {
        {"/checked/page.txt", kPassword, 200, 200, "checked page\n"},
        {"/checked/page.txt?view=1&x=%41", kPassword, 200, 200, "checked page\n"},
        {"/checked/page.txt", "wrong", 401, 401, ""},
        // A challenge without opaque is not answered by the own socket.
        {"/plain/page.txt", kPassword, 401, 200, "plain page\n"},
    };
    for (const Case& c : cases) {
        Exchange got = Fetch(GetParam(), server->URL(c.path), nullptr, c.password);
        int status = GetParam() ? c.libraryStatus : c.ownStatus;
        EXPECT_EQ(got.status, status) << c.path << " " << c.password;
        // A refused login brings Apache's own error page, so the body column counts only in rows
        // that expect 200. The "" of the wrong password is not compared.
        if (status == 200) {
            EXPECT_EQ(got.body, c.body) << c.path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, ApacheDigest, ::testing::Values(0, 1), TransportName);

// The job client's Digest logins: a challenge answered once, the next
// request to the same server answered ahead with the next nonce count (the
// server checks it), an upload that asks for the challenge without its
// body first, and a wrong password that costs one answered request.
class ApacheDigestJobs : public SharedServerTest<ApacheServer, ::testing::Test> {
protected:
    // Runs a Digest job of the password to target to its end; the job.
    CHTTPJob* Run(const std::string& target, const char* password, const std::string& upload = "")
    {
        auto job = std::make_unique<CHTTPJob>(nullptr, server->URL(target).c_str(), "digest", nullptr);
        job->request.mode = 2;
        job->credentials.Set(kHTTPJobAuthDigest, kUser, password, 0, nullptr);
        if (!upload.empty())
            job->AddUpload(upload.c_str());
        // The queue takes ownership on the next line, so the plain pointer is taken first. It is
        // still read after the job has ended, which relies on the client keeping finished jobs;
        // see SetUp.
        CHTTPJob* held = job.get();
        client.QueueJob(std::move(job));
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Drives the client by hand: every pass builds a new socket set, lets the client enter its
        // sockets, waits, and lets the client act on the result. The deadline turns a stuck job
        // into a failed expectation instead of a hang.
        while (client.jobs.HasWork() && std::chrono::steady_clock::now() < until) {
            CSocketSet set;
            client.PrepareSelect(&set);
            set.Wait(10);
            client.Poll(&set);
        }
        EXPECT_FALSE(client.jobs.HasWork());
        return held;
    }

    static std::string Authorization(const CHTTPJob* job)
    {
        // Reads the answer from the job's own request lines, as they stand once the job has ended.
        // The 14 is the length of "Authorization:" with its colon; with no such line the result is
        // empty.
        for (const std::string& line : job->request.headerLines)
            if (strncasecmp(line.c_str(), "Authorization:", 14) == 0)
                return line;
        return "";
    }

    static std::string Body(const CHTTPJob* job)
    {
        // A job may end without a response body, so the pointer is tested before it is read.
        return job->request.responseBody ? Text(job->request.responseBody.get()) : "";
    }

    void SetUp() override
    {
        SharedServerTest::SetUp();
        // Must be set before the first job is queued, because Run returns a pointer to a job that
        // only the client owns.
        client.jobs.keepHistory = 1;
    }

    // One client serves all the jobs of a test. That is what lets the second job use the nonce and
    // count learned by the first.
    CHTTPJobClient client{"digest"};
};

TEST_F(ApacheDigestJobs, ChallengesAreAnsweredOnceThenAheadWithTheNextCount)
{
    // This job starts with no nonce: it goes out bare, gets a 401 and is repeated with an answer.
    // The count for a new nonce starts at 1, sent as eight hex digits.
    CHTTPJob* first = Run("/checked/page.txt", kPassword);
    EXPECT_EQ(first->request.status, 200);
    EXPECT_EQ(Body(first), "checked page\n");
    EXPECT_EQ(first->digestAnswers, 1) << "the challenge came to a request without an answer";
    EXPECT_NE(Authorization(first).find("nc=\"00000001\""), std::string::npos) << Authorization(first);

    // No new challenge is needed here: the known nonce is used again with count 2. Apache checks
    // the count for this location, so sending 1 again would be refused.
    CHTTPJob* second = Run("/checked/page.txt?again=1", kPassword);
    EXPECT_EQ(second->request.status, 200);
    EXPECT_EQ(second->digestAnswers, 1) << "answered ahead, once";
    EXPECT_NE(Authorization(second).find("nc=\"00000002\""), std::string::npos) << Authorization(second);

    // An upload goes out once, after a bodyless request for a fresh
    // challenge, and gets past the login (whatever the server does with a
    // POST to a file).
    std::string upload = server->folder.Write("upload.bin", std::string(200000, 'u'));
    CHTTPJob* third = Run("/checked/page.txt", kPassword, upload);
    // A status above 0 shows that the server answered, and one other than 401 that the login
    // passed. No exact value is expected.
    EXPECT_GT(third->request.status, 0);
    EXPECT_NE(third->request.status, 401);
    EXPECT_EQ(third->digestProbed, 1);
    EXPECT_EQ(third->digestAnswers, 1);

    CHTTPJob* wrong = Run("/checked/page.txt", "wrong");
    EXPECT_EQ(wrong->request.status, 401);
    EXPECT_EQ(wrong->digestAnswers, 1) << "a wrong password is not sent again";
}

// ---- python3 ------------------------------------------------------------------

const char kPythonServer[] = R"PY(
import http.server, os, re, secrets, sys, threading, time

USER, REALM, PASSWORD, OPAQUE = sys.argv[3], sys.argv[4], sys.argv[5], "5ccae9def942d440d1994483c5976ee6"
nonces = {}  # issued nonce -> highest nonce count seen
lock = threading.Lock()

def parse_items(text):
    items = {}
    for name, quoted, plain in re.findall(r'([a-zA-Z]+)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^\s,]*))', text):
        items[name.lower()] = quoted if quoted or not plain else plain
    return items

class Handler(QuietHandler):
    def digest_problem(self):
        value = self.headers.get("Authorization", "")
        if not value.startswith("Digest "):
            return "no Digest answer"
        items = parse_items(value[7:])
        for name in ("username", "realm", "nonce", "uri", "response", "qop", "nc", "cnonce", "opaque"):
            if name not in items:
                return "missing " + name
        if items["username"] != USER or items["realm"] != REALM or items["opaque"] != OPAQUE:
            return "wrong user, realm or opaque"
        if items["uri"] != self.path:
            return "uri is not the request target"
        if items["qop"] != "auth" or not re.fullmatch(r"[0-9a-fA-F]{8}", items["nc"]) or not items["cnonce"]:
            return "bad qop, nc or cnonce"
        if items.get("algorithm", "MD5").upper() != "MD5":
            return "bad algorithm"
        with lock:
            if items["nonce"] not in nonces:
                return "nonce never issued"
            count = int(items["nc"], 16)
            if count <= nonces[items["nonce"]]:
                return "nonce count replayed"
            nonces[items["nonce"]] = count
        ha1 = md5(f"{USER}:{REALM}:{PASSWORD}")
        ha2 = md5(f"{self.command}:{items['uri']}")
        expected = md5(f"{ha1}:{items['nonce']}:{items['nc']}:{items['cnonce']}:auth:{ha2}")
        return None if items["response"] == expected else "wrong response"

    def challenge(self, problem, field="WWW-Authenticate"):
        nonce = secrets.token_hex(16)
        with lock:
            nonces[nonce] = 0
        self.send_response(401)
        self.send_header(field,
                         f'Digest realm="{REALM}", qop="auth", nonce="{nonce}", opaque="{OPAQUE}", algorithm=MD5')
        body = ("<html><body>401: " + problem + "</body></html>\n").encode()
        self.send_header("content-length" if field.islower() else "Content-Length", str(len(body)))
        self.end_headers()
        # The body comes after a pause, as from a busy server.
        time.sleep(0.1)
        self.wfile.write(body)

    def chunked(self):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        pieces = [b"A;note=first\r\n0123456789\r\n", b"F", b"\r\nfifteen bytes!!\r\n",
                  b"3\r\nab", b"c\r\n", b"0\r\nX-Trailer: done\r\n\r\n"]
        for piece in pieces:
            self.wfile.write(piece)
            self.wfile.flush()
            time.sleep(0.02)

    # Field names in lower case, as some servers send them.
    def lower(self, body):
        if self.path.startswith("/lower/digest"):
            problem = self.digest_problem()
            if problem:
                return self.challenge(problem, "www-authenticate")
            self.send_response(200)
            self.send_header("content-length", "7")
            self.end_headers()
            return self.wfile.write(b"welcome")
        self.send_response(200)
        if self.path == "/lower/length":
            # Bytes past the length are not part of the body.
            self.send_header("content-length", "5")
            self.send_header("connection", "close")
            self.end_headers()
            self.wfile.write(b"exact and more")
            self.close_connection = True
            return
        self.send_header("transfer-encoding", "Chunked")
        self.end_headers()
        count = 5 if self.path == "/lower/big-chunks" else 1
        for i in range(count):
            self.wfile.write(b"3e8\r\n" + bytes([97 + i]) * 1000 + b"\r\n")
        self.wfile.write(b"0\r\n\r\n")

    def answer(self, body):
        if self.path.startswith("/lower/"):
            return self.lower(body)
        if self.path.startswith("/digest"):
            problem = self.digest_problem()
            if problem:
                return self.challenge(problem)
            return self.send(200, b"welcome " + self.command.encode() + b" " + body)
        if self.path == "/chunks":
            return self.chunked()
        if self.path == "/elsewhere":
            return self.send(302, b"", [("Location", f"http://127.0.0.1:{sys.argv[2]}/landed")])
        if self.path == "/landed":
            return self.send(200, b"landed on " + str(self.server.server_address[1]).encode())
        self.send(404)

    def do_GET(self):
        self.answer(b"")

    def do_POST(self):
        self.answer(self.rfile.read(int(self.headers.get("Content-Length", "0"))))

servers = [http.server.ThreadingHTTPServer(("127.0.0.1", int(port)), Handler) for port in sys.argv[1:3]]
for server in servers[1:]:
    threading.Thread(target=server.serve_forever, daemon=True).start()
threading.Timer(120, lambda: os._exit(0)).start()
servers[0].serve_forever()
)PY";

class PythonServer : public RealServer {
public:
    static constexpr const char* kPackage = "python3";

    // The script takes its arguments by position: the two ports, then user, realm and password.
    // The shared handler code must come first in the file, because the script's Handler derives
    // from QuietHandler. The script also ends itself after 120 seconds, so the suite has to finish
    // within that time.
    PythonServer() : RealServer(kPython), otherPort(FreeLoopbackPort())
    {
        std::string script = folder.Write("server.py", std::string(kPythonHandlerBase) + kPythonServer);
        Launch({script, std::to_string(port), std::to_string(otherPort), kUser, kRealm, kPassword});
    }

    // The second port of the same script, public so that tests can tell from the /landed page
    // which of the two answered.
    int otherPort;
};

class PythonExchange : public RealServerExchange<PythonServer> {};

// The challenge's body follows its header after 0.1 seconds. A client that reused the connection
// without reading that body would find it in front of the next answer. The server also compares
// the uri item with the raw request target, so "a%20b" must reach both places unchanged.
TEST_P(PythonExchange, DigestAnswersPassAStrictCheckAndTheLateChallengeBodyIsNotTakenForTheAnswer)
{
    struct Case {
        const char* path;
        const char* password;
        std::string post;
        int status;
        const char* body;
    } const cases[] = {
        {"/digest", kPassword, "", 200, "welcome GET "},
        {"/digest/folder/item?name=a%20b&x=1", kPassword, "", 200, "welcome GET "},
        {"/digest", kPassword, "posted text", 200, "welcome POST posted text"},
        {"/digest", "wrong", "", 401, ""},
    };
    for (const Case& c : cases) {
        Exchange got = Fetch(GetParam(), server->URL(c.path), nullptr, c.password, c.post);
        EXPECT_EQ(got.status, c.status) << c.path << " " << c.post << "\n" << got.header;
        EXPECT_EQ(got.body, c.body) << c.path << " " << c.post;
    }
}

// The chunks are A (10 bytes, with an extension), F (15) and 3, so the body has 28 bytes. The size
// F arrives apart from its line end, and "abc" is split after "ab", with 20 ms between writes. The
// decoder has to keep its state across reads, and the X-Trailer line must not end up in the body.
TEST_P(PythonExchange, ChunksCutAnywhereWithExtensionsAndTrailer)
{
    Exchange got = Fetch(GetParam(), server->URL("/chunks"), "HTTP/1.1");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "0123456789fifteen bytes!!abc");
}

TEST_P(PythonExchange, RedirectToAnotherPortAndBack)
{
    std::unique_ptr<CHTTPClient> client;
    Exchange got = Fetch(GetParam(), server->URL("/elsewhere"), nullptr, nullptr, "", &client);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "landed on " + std::to_string(server->otherPort));
    // The client points where it pointed before.
    EXPECT_EQ(client->endpoint.port, server->port);
    EXPECT_EQ(Text(&client->request.path), "/elsewhere");
    // A second request on the same client proves the restored endpoint in practice: /landed names
    // the port that served it, and this time it must be the first one.
    CStr* body = nullptr;
    client->request.SetPath("/landed");
    EXPECT_EQ(client->Request(nullptr, &body, 10, 10), 200);
    EXPECT_EQ(Text(body), "landed on " + std::to_string(server->port));
    delete body;
}

// Each path fails in its own way if names are matched by case. Without the length, the body would
// be all 14 bytes of "exact and more"; without the coding, the chunk sizes would stay in the text;
// without the challenge, the login would end at 401. The coding's value comes as "Chunked", so it
// too must match in any case.
TEST_P(PythonExchange, LowerCaseFieldNamesFrameTheBodyAndCarryTheChallenge)
{
    Exchange got = Fetch(GetParam(), server->URL("/lower/length"));
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "exact");
    got = Fetch(GetParam(), server->URL("/lower/chunks"), "HTTP/1.1");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, std::string(1000, 'a'));
    got = Fetch(GetParam(), server->URL("/lower/digest"), "HTTP/1.1", kPassword);
    EXPECT_EQ(got.status, 200) << got.header;
    EXPECT_EQ(got.body, "welcome");
}

TEST_P(PythonExchange, ChunkedBodyOverTheCapIsRefused)
{
    for (const char* path : {"/lower/chunks", "/lower/big-chunks"}) {
        CHTTPClient client(GetParam(), "quarn-test");
        // Chunked answers announce no total, so the cap can only be applied while chunks arrive.
        // One chunk of hex 3e8 is 1000 bytes and passes; five make 5000, over the 4000, and the
        // request ends with kHTTPBodyTooLarge and no partial body. Fetch has no way to set the
        // cap, so the client is built here.
        client.maxBodyBytes = 4000;
        client.SetURL(server->URL(path).c_str());
        client.request.SetVersion("HTTP/1.1");
        CStr* body = nullptr;
        int status = client.Request(nullptr, &body, 10, 10);
        EXPECT_EQ(status, std::string(path) == "/lower/chunks" ? 200 : kHTTPBodyTooLarge) << path;
        EXPECT_EQ(Text(body).size(), std::string(path) == "/lower/chunks" ? 1000u : 0u) << path;
        delete body;
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, PythonExchange, ::testing::Values(0, 1), TransportName);

}  // namespace
