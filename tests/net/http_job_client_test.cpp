// The HTTP job client against real servers on loopback: nginx (redirect
// chains, chunked answers made by server-side includes, 304 after
// If-Modified-Since, large files), python3's http.server (a folder's 301 and
// its 304), and a python3 script server for cookies on redirects, logins that
// must not follow a redirect to another host, meta refreshes, multipart
// uploads, bodies cut short and answers without a length. The download
// policy is checked against loopback targets, which it must refuse for
// links from outside mail.
#include "tests/support/temp_folder.h"
#include "tests/support/net/job_client_run.h"
#include "tests/support/net/loopback_port.h"
#include "core/crypto/md5_hex.h"
#include "foundation/files/mem_stream.h"
#include "net/http_client.h"
#include "net/http_client_connection.h"
#include "net/http_job_client.h"
#include "net/net_result.h"
#include "net/socket_set.h"
#include "tests/support/net/scripted_lookup.h"
#include "real_server.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kJobNginx = "/usr/sbin/nginx";
constexpr const char* kJobPython = "/usr/bin/python3";

// Builds numbered rows, so a piece that is lost, doubled or out of order changes the text. The
// last row is cut to give exactly size bytes, which lets the tests compare lengths too.
std::string Repeated(size_t size)
{
    std::string text;
    for (size_t line = 0; text.size() < size; line++)
        text += "row " + std::to_string(line) + " of the download\n";
    text.resize(size);
    return text;
}

// Gives the digest in the same form as the script server's hexdigest, so the two can be compared
// as text. MD5HexDigest allocates the string it hands back, and it is freed here after the copy.
std::string Md5(const std::string& data)
{
    char* hex = nullptr;
    MD5HexDigest(static_cast<int32_t>(data.size()), data.data(), &hex);
    std::string text = hex ? hex : "";
    std::free(hex);
    return text;
}

// The body a finished job received, from its output file or its text.
std::string BodyOf(CHTTPJob& job)
{
    // A stream is preferred; responseBody is read when the job has none. With neither, the result
    // is an empty string rather than a failure.
    CStr text;
    text.Set(0, "");
    if (job.request.outputStream)
        job.request.outputStream->ReadRest(&text);
    else if (job.request.responseBody)
        text.Append(job.request.responseBody->length, job.request.responseBody->data);
    return std::string(text.data, text.length);
}

// The error is copied when the event comes, so a later change of the job does not alter the
// record.
struct Event {
    int event;
    int error;
};

class RecordingHandler : public CHTTPJobHandler {
public:
    std::vector<Event> events;
    void OnEvent(int event, CHTTPJob* job) override { events.push_back({event, job->error}); }
    int Count(int event) const
    {
        int n = 0;
        for (const Event& e : events)
            n += e.event == event;
        return n;
    }
};

// A test that runs in a folder of its own (the client writes temp/httpclient
// below the working folder), with a job client that keeps its history.
class JobClientTest : public testing::Test {
protected:
    TempFolder work;
    std::optional<WorkingFolderScope> inFolder;
    CHTTPJobClient client{"httpClientTest"};
    RecordingHandler handler;

    void SetUp() override
    {
        // The folder has to be entered before a job runs, because the client's paths are relative
        // to the working folder.
        inFolder.emplace(work.Path());
        // The tests hold plain pointers to their jobs and read them after the run; the history
        // keeps the finished jobs alive for that.
        client.jobs.keepHistory = 1;
        client.defaultHandler = &handler;
    }
    void TearDown() override { inFolder.reset(); }

    // Queues a GET of url; the job stays owned by the client.
    CHTTPJob* Queue(const std::string& url, const char* name = nullptr)
    {
        auto job = std::make_unique<CHTTPJob>(this, url.c_str(), name, nullptr);
        // Taken before the move, which leaves the unique_ptr empty. The pointer stays good as long
        // as the client keeps the job.
        CHTTPJob* kept = job.get();
        client.QueueJob(std::move(job));
        return kept;
    }
};

template <class Server>
using ServerJobTest = SharedServerTest<Server, JobClientTest>;

// ---- nginx ------------------------------------------------------------------

const char kJobNginxLocations[] = R"(        if_modified_since before;
        location = /hop1 { return 302 /static.txt; }
        location = /hop2 { return 301 /hop1; }
        location = /hop3 { return 302 /hop2; }
        location = /hop4 { return 303 /hop3; }
        location = /sub/rel { return 302 other.txt; }
        location = /gone { return 404; })";

// Serves fixed files, the redirect chain and a page assembled by server-side includes. The files
// are written before nginx is launched, so the first request can find them.
class JobNginx : public RealServer {
public:
    static constexpr const char* kPackage = "nginx";
    static inline const std::string kBig = Repeated(300000);

    JobNginx() : RealServer(kJobNginx)
    {
        folder.Write("www/static.txt", "static file\n");
        folder.Write("www/sub/other.txt", "other file\n");
        folder.Write("www/big.txt", kBig);
        // The length of the assembled page is not known in advance, so nginx sends it chunked to
        // an HTTP/1.1 client.
        folder.Write("www/page.html", "head\n<!--# include virtual=\"/big.txt\" -->\ntail\n");
        LaunchNginx(kJobNginxLocations);
    }
};

using NginxJobs = ServerJobTest<JobNginx>;

TEST_F(NginxJobs, RedirectChainsAreFollowedUpToThreeTimes)
{
    // finalPath is the path of the last request made. /hop3 goes over /hop2 and /hop1 to the file,
    // which uses up three redirects. /hop4 spends its three on /hop3, /hop2 and /hop1, so the job
    // ends with the 302 that /hop1 gives.
    struct Case {
        const char* path;
        int status;
        const char* body;
        const char* finalPath;
    } const cases[] = {
        {"/hop1", 200, "static file\n", "/static.txt"},
        {"/sub/rel", 200, "other file\n", "/sub/other.txt"},  // relative Location
        {"/hop3", 200, "static file\n", "/static.txt"},       // three redirects
        {"/hop4", 302, nullptr, "/hop1"},                     // the fourth is not followed
        {"/gone", 404, nullptr, "/gone"},                     // a status is no failure
    };
    std::vector<CHTTPJob*> jobs;
    for (const Case& c : cases)
        jobs.push_back(Queue(server->URL(c.path)));
    ASSERT_TRUE(RunJobClient(client, 15000));
    for (size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        CHTTPJob& job = *jobs[i];
        EXPECT_EQ(job.request.status, cases[i].status);
        // A job is finished when an answer came in whole, so the 404 and the 302 that is not
        // followed end here too, without an error.
        EXPECT_EQ(job.status, kJobFinished);
        EXPECT_EQ(job.error, 0);
        EXPECT_EQ(std::string(job.request.path.data), cases[i].finalPath);
        if (cases[i].body) {
            EXPECT_EQ(BodyOf(job), cases[i].body);
        }
    }
    EXPECT_EQ(handler.Count(kHTTPJobCompleted), 5);
    EXPECT_EQ(handler.Count(kHTTPJobFailed), 0);
}

TEST_F(NginxJobs, ChunkedAndLongBodiesLandWholeInTheirFiles)
{
    CHTTPJob* chunked = Queue(server->URL("/page.html"));
    // Chunked coding belongs to HTTP/1.1, so the request has to ask with that version. Changing
    // the job after Queue relies on the client leaving it alone until RunJobClient drives it.
    chunked->request.SetVersion("HTTP/1.1");
    chunked->request.SetHTTPHeaderSz("Connection", "close");
    CHTTPJob* plain = Queue(server->URL("/big.txt"));
    ASSERT_TRUE(RunJobClient(client, 15000));
    EXPECT_EQ(chunked->request.status, 200);
    std::string header = chunked->request.responseHeader ? chunked->request.responseHeader->data : "";
    // Without this check the test would also pass on an answer that was not chunked.
    EXPECT_NE(header.find("chunked"), std::string::npos) << header;
    std::string body = BodyOf(*chunked);
    // The page adds 5 bytes before the included file and 6 after it, line feeds counted, which
    // makes 11.
    EXPECT_EQ(body.size(), JobNginx::kBig.size() + 11);
    // Compared inside EXPECT_TRUE, so a mismatch does not print 300000 bytes twice.
    EXPECT_TRUE(body == "head\n" + JobNginx::kBig + "\ntail\n");
    body = BodyOf(*plain);
    EXPECT_EQ(body.size(), JobNginx::kBig.size());
    EXPECT_TRUE(body == JobNginx::kBig);
    EXPECT_EQ(plain->request.expectedLength, static_cast<int64_t>(JobNginx::kBig.size()));
    EXPECT_GE(handler.Count(kHTTPJobData), 2);

    // The body files live under temp/httpclient, named after the job.
    auto* file = dynamic_cast<CFileStream*>(plain->request.outputStream.get());
    // The cast gives null for another kind of stream, and the test must stop before it reads the
    // path.
    ASSERT_NE(file, nullptr);
    std::string path = file->path.data;
    std::string name = plain->localName.data;
    EXPECT_EQ(path.rfind("temp/httpclient/tmp_", 0), 0u) << path;
    EXPECT_NE(path.find(name + "_tmp"), std::string::npos) << path;
}

TEST_F(NginxJobs, NotModifiedCompletesAtOnceWithoutABody)
{
    CHTTPJob* job = Queue(server->URL("/static.txt"));
    // nginx is set to if_modified_since before, so a date an hour after the file's own counts as
    // not modified; its default setting wants the exact time.
    job->request.SetIfModifiedSince(time(nullptr) + 3600);
    ASSERT_TRUE(RunJobClient(client, 15000));
    EXPECT_EQ(job->request.status, 304);
    EXPECT_EQ(job->status, kJobFinished);
    EXPECT_EQ(BodyOf(*job), "");
}

TEST_F(NginxJobs, ABodyPastTheCapFailsTheJob)
{
    CHTTPJob* job = Queue(server->URL("/big.txt"));
    // The two jobs meet the cap in different ways: big.txt announces 300000 bytes in its header,
    // while the chunked page gives no total, so the excess shows only from its chunks.
    job->maxBodyBytes = 1000;
    CHTTPJob* chunked = Queue(server->URL("/page.html"));
    chunked->request.SetVersion("HTTP/1.1");
    chunked->maxBodyBytes = 1000;
    ASSERT_TRUE(RunJobClient(client, 15000));
    for (CHTTPJob* failed : {job, chunked}) {
        EXPECT_EQ(failed->status, kJobFailed);
        EXPECT_EQ(failed->error, -5);
        EXPECT_EQ(std::string(failed->errorText.data), "Response body too large");
    }
    EXPECT_EQ(handler.Count(kHTTPJobFailed), 2);
    // The relative path points into the test's own folder, so leftovers of other tests cannot
    // disturb the check. is_empty throws if the folder is missing, so the client must have created
    // it.
    EXPECT_TRUE(std::filesystem::is_empty("temp/httpclient")) << "no partial body is left behind";
}

// ---- python3's http.server ------------------------------------------------

class JobHttpServer : public RealServer {
public:
    static constexpr const char* kPackage = "python3";

    JobHttpServer() : RealServer(kJobPython)
    {
        folder.Write("site/docs/index.html", "<p>index</p>\n");
        folder.Write("site/file.txt", "served by http.server\n");
        Launch({"-m", "http.server", "--bind", "127.0.0.1", "--directory", folder.Path("site"),
                std::to_string(port)});
    }
};

using HttpServerJobs = ServerJobTest<JobHttpServer>;

TEST_F(HttpServerJobs, FolderRedirectAndNotModified)
{
    // http.server answers a folder without its slash with a redirect to /docs/ and then serves
    // index.html there; that makes one redirect and a final path with the slash.
    CHTTPJob* folderJob = Queue(server->URL("/docs"));
    CHTTPJob* fresh = Queue(server->URL("/file.txt"));
    CHTTPJob* cached = Queue(server->URL("/file.txt"));
    cached->request.SetIfModifiedSince(time(nullptr) + 60);
    ASSERT_TRUE(RunJobClient(client, 15000));
    EXPECT_EQ(folderJob->request.status, 200);
    EXPECT_EQ(std::string(folderJob->request.path.data), "/docs/");
    EXPECT_EQ(folderJob->redirectCount, 1);
    EXPECT_EQ(BodyOf(*folderJob), "<p>index</p>\n");
    EXPECT_EQ(BodyOf(*fresh), "served by http.server\n");
    EXPECT_EQ(cached->request.status, 304);
}

// ---- a python3 script server ----------------------------------------------

const char kScriptServer[] = R"PY(
import http.server, socketserver, sys, hashlib, re, time

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def answer(self, status, body=b"", extra=(), length=True):
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def chunked(self, parts):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for part in parts:
            self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            self.wfile.flush()
            time.sleep(0.02)
        self.wfile.write(b"0\r\n\r\n")
    def headers_text(self):
        return "".join("%s: %s\n" % (k, v) for k, v in self.headers.items()).encode()
    def do_GET(self):
        p = self.path
        if p == "/set-cookie":
            self.answer(302, extra=[("Location", "/echo"), ("Set-Cookie", "session=abc; Path=/; HttpOnly"),
                                    ("Set-Cookie", "lang=en")])
        elif p == "/echo":
            self.answer(200, self.headers_text())
        elif p.startswith("/elsewhere"):
            self.answer(302, extra=[("Location", "http://localhost:%d/echo" % PORT), ("Set-Cookie", "s=1")])
        elif p == "/chunked-refresh":
            self.chunked([b"<html><head>", b'<meta http-equiv="refresh" content="0; URL=\'/echo\'">', b"</head></html>"])
        elif p == "/length-refresh":
            self.answer(200, b'<meta http-equiv="refresh" content="0; URL=/echo">')
        elif p == "/no-length":
            self.protocol_version = "HTTP/1.0"
            self.send_response(200)
            self.end_headers()
            self.wfile.write(b"until the server closes\n")
            self.close_connection = True
        elif p == "/cut-short":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"only a little")
            self.close_connection = True
        elif p == "/private":
            self.answer(302, extra=[("Location", "http://127.0.0.1:%d/echo" % PORT)])
        else:
            self.answer(404)
    def do_POST(self):
        if self.path == "/stream":
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            self.answer(200, ("%d:%s" % (len(body), hashlib.md5(body).hexdigest())).encode())
            return
        kind = self.headers.get("Content-Type", "")
        m = re.match(r"multipart/form-data; boundary=(.+)$", kind)
        length = self.headers.get("Content-Length")
        if not m or length is None:
            self.answer(400, b"no multipart type or no length")
            return
        body = self.rfile.read(int(length))
        delimiter = b"\r\n\r\n--" + m.group(1).encode()
        if not body.endswith(delimiter + b"--\r\n"):
            self.answer(400, b"no closing boundary")
            return
        out = []
        for section in body[:-len(delimiter) - 4].split(delimiter)[1:]:
            head, _, data = section.partition(b"\r\n\r\n")
            name = head.split(b"filename=", 1)[1].decode()
            out.append("%s:%d:%s" % (name, len(data), hashlib.md5(data).hexdigest()))
        self.answer(200, ("\n".join(out) + "\n").encode())

class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

PORT = int(sys.argv[1])
Server(("127.0.0.1", PORT), Handler).serve_forever()
)PY";

// Runs the script above. The port goes in as its argument, which the script uses both to listen
// and to build the absolute Location of /elsewhere.
class JobScriptServer : public RealServer {
public:
    static constexpr const char* kPackage = "python3";

    JobScriptServer() : RealServer(kJobPython)
    {
        std::string script = folder.Write("server.py", kScriptServer);
        Launch({script, std::to_string(port)});
    }
};

// Names resolve through the installed lookup, so localhost and intranet.example both lead to
// loopback. The lookup is declared first because the installer takes its address, and so it is
// also destroyed after the installer.
class ScriptJobs : public ServerJobTest<JobScriptServer> {
protected:
    ScriptedLookup lookup;  // every name is 127.0.0.1
    InstalledLookup installed{&lookup};
};

TEST_F(ScriptJobs, CookiesOfARedirectGoWithTheNextRequest)
{
    // The script sends two Set-Cookie lines with the redirect, and /echo returns the request's
    // headers as its body. The attributes Path and HttpOnly must not go back to the server; the
    // two pairs are joined in one Cookie line in the order received.
    CHTTPJob* job = Queue(server->URL("/set-cookie"));
    ASSERT_TRUE(RunJobClient(client, 15000));
    EXPECT_EQ(job->request.status, 200);
    std::string echoed = BodyOf(*job);
    EXPECT_NE(echoed.find("Cookie: session=abc; lang=en\n"), std::string::npos) << echoed;
}

TEST_F(ScriptJobs, ALoginNeverFollowsARedirectToAnotherHost)
{
    // Both paths end at /echo of the same process, so the body shows what the target was sent. The
    // direct request proves that the login is sent at all; without it the second case could pass
    // for a client that never sends one.
    struct Case {
        const char* path;
        bool loginSeen;
    } const cases[] = {
        {"/echo", true},
        {"/elsewhere", false},  // to "localhost": another host name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CHTTPJob* job = Queue(server->URL(c.path));
        job->credentials.Set(kHTTPAuthBasic, "alice", "secret", 0, nullptr);
        // A cookie set by hand is treated like the login. /elsewhere also sets s=1 on the way, and
        // the check below for a Cookie line covers both.
        job->request.SetHTTPHeaderSz("Cookie", "kept=1");
        ASSERT_TRUE(RunJobClient(client, 15000));
        std::string echoed = BodyOf(*job);
        EXPECT_EQ(echoed.find("Authorization: Basic YWxpY2U6c2VjcmV0") != std::string::npos, c.loginSeen)
            << echoed;
        EXPECT_EQ(echoed.find("Cookie:") != std::string::npos, c.loginSeen) << echoed;
    }
}

// The blocking client too: its own socket follows the redirect itself, the
// library transport through libcurl.
TEST_F(ScriptJobs, TheBlockingClientKeepsALoginOffAnotherHost)
{
    // The first case redirects too, but to a path on the same host, where the login has to be sent
    // again.
    struct Case {
        const char* path;
        bool loginSeen;
    } const cases[] = {
        {"/set-cookie", true},  // same host
        {"/elsewhere", false},  // to "localhost"
    };
    for (int library : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.path) + (library ? " library" : " own socket"));
            CHTTPClient blocking(library, nullptr);
            blocking.SetURL(server->URL(c.path).c_str());
            // The login is given twice, as a header line and as credentials, and neither may reach
            // the other host.
            blocking.request.SetHTTPHeaderSz("Authorization", "Basic YWxpY2U6c2VjcmV0");
            blocking.credentials.Set(128, "alice", "secret", 0, nullptr);
            CStr* body = nullptr;
            EXPECT_EQ(blocking.Request(nullptr, &body, 5, 5), 200);
            std::string echoed = body && body->data ? std::string(body->data, body->length) : "";
            delete body;
            EXPECT_EQ(echoed.find("Authorization:") != std::string::npos, c.loginSeen) << echoed;
            // Following the redirect must not change the client itself: path and credentials stay
            // as set, so a next request would start from the original URL with the login.
            EXPECT_EQ(std::string(blocking.request.path.data), c.path) << "the URL is as before";
            EXPECT_EQ(std::string(blocking.credentials.user.data), "alice");
        }
    }
}

TEST_F(ScriptJobs, AMetaRefreshInAChunkedPageIsFollowed)
{
    // The script sends three chunks with a pause after each, so the refresh tag arrives in the
    // second, and its URL stands in single quotes.
    CHTTPJob* chunked = Queue(server->URL("/chunked-refresh"));
    CHTTPJob* withLength = Queue(server->URL("/length-refresh"));
    ASSERT_TRUE(RunJobClient(client, 15000));
    EXPECT_EQ(std::string(chunked->request.path.data), "/echo");
    EXPECT_EQ(chunked->redirectCount, 1);
    EXPECT_NE(BodyOf(*chunked).find("Host: 127.0.0.1"), std::string::npos);
    // The same kind of tag in a page with a Content-Length is not followed: the job ends on the
    // page itself.
    EXPECT_EQ(std::string(withLength->request.path.data), "/length-refresh");
    EXPECT_EQ(withLength->redirectCount, 0);
}

TEST_F(ScriptJobs, AnAnswerWithoutLengthEndsWhenTheServerCloses)
{
    // The answer has neither a length nor chunked coding, so the close marks the end of the body
    // and must not be taken for a broken connection.
    CHTTPJob* job = Queue(server->URL("/no-length"));
    ASSERT_TRUE(RunJobClient(client, 15000));
    EXPECT_EQ(job->status, kJobFinished);
    EXPECT_EQ(BodyOf(*job), "until the server closes\n");
}

TEST_F(ScriptJobs, ABodyCutShortIsRetriedThenFails)
{
    client.jobs.maxRetries = 1;
    client.jobs.retryInterval = 0;
    // The script announces 1000 bytes, sends 13 and closes. With a known length an early close is
    // a failure, unlike in the test above.
    CHTTPJob* job = Queue(server->URL("/cut-short"));
    ASSERT_TRUE(RunJobClient(client, 15000));
    EXPECT_EQ(job->status, kJobFailed);
    EXPECT_EQ(job->retryCount, 1) << "one retry, then no more";
    // Two attempts were made, but the handler hears of the failure once, after the last.
    EXPECT_EQ(handler.Count(kHTTPJobFailed), 1);
    EXPECT_EQ(handler.Count(kHTTPJobCompleted), 0);
}

TEST_F(ScriptJobs, UploadsSendOneSectionPerFileWithTypeAndLength)
{
    std::string one = Repeated(200000);  // several pieces
    // The text looks like the start of a boundary line; the receiver cuts at the full boundary, so
    // the section has to arrive unharmed.
    std::string two = "second file\r\n--not a boundary\r\n";
    work.Write("one.dat", one);
    work.Write("two.txt", two);
    auto job = std::make_unique<CHTTPJob>(this, server->URL("/upload").c_str(), nullptr, nullptr);
    job->AddUpload(work.Path("one.dat").c_str());
    job->AddUpload(work.Path("missing.txt").c_str());  // an empty section
    job->AddUpload("");                                // skipped
    job->AddUpload(work.Path("two.txt").c_str());
    CHTTPJob* kept = job.get();
    client.QueueJob(std::move(job));
    ASSERT_TRUE(RunJobClient(client, 15000));
    EXPECT_EQ(kept->request.status, 200) << BodyOf(*kept);
    EXPECT_EQ(std::string(kept->request.method.data), "POST");
    std::string summary = BodyOf(*kept);
    // The server answers one line per section: name, length and MD5. The names come without the
    // folders of the paths given to AddUpload.
    EXPECT_NE(summary.find("one.dat:200000:" + Md5(one)), std::string::npos) << summary;
    // A file that cannot be found still gets its section, with its name and 0 bytes, and the
    // request is not given up.
    EXPECT_NE(summary.find("missing.txt:0:d41d8cd98f00b204e9800998ecf8427e"), std::string::npos) << summary;
    EXPECT_NE(summary.find("two.txt:" + std::to_string(two.size()) + ":" + Md5(two)), std::string::npos)
        << summary;
    EXPECT_EQ(kept->Boundary().rfind("-------HTTPBoundary", 0), 0u);
    EXPECT_GT(kept->Boundary().size(), std::string("-------HTTPBoundary").size()) << "a random part";
}

TEST_F(ScriptJobs, LinksFromMailNeverReachLoopbackOrOtherPorts)
{
    // The first two links use port 80, so the address alone is at fault. The third has both a
    // loopback address and another port and is reported as a port fault, which shows that the port
    // is judged first.
    struct Case {
        const char* what;
        std::string url;
        int error;
    } const cases[] = {
        {"a loopback address", "http://127.0.0.1/echo", kTargetAddressRefused},
        {"a name that resolves to loopback", "http://intranet.example/echo", kTargetAddressRefused},
        {"a port other than 80 and 443", server->URL("/echo"), kTargetPortRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CHTTPJob* job = Queue(c.url);
        job->policy = kDownloadFromOutside;
        ASSERT_TRUE(RunJobClient(client, 15000));
        EXPECT_EQ(job->status, kJobFailed);
        EXPECT_EQ(job->error, c.error);
        EXPECT_EQ(job->request.status, CHTTPClientRequest::kNoStatus) << "nothing was asked";
    }
    // The same links from the configuration reach the server.
    CHTTPJob* configured = Queue(server->URL("/echo"));
    ASSERT_TRUE(RunJobClient(client, 15000));
    EXPECT_EQ(configured->request.status, 200);
}

TEST_F(ScriptJobs, ABodyStreamGoesOutInPiecesWithItsLength)
{
    // More than one piece, so the stream has to be read at least twice. The odd remainder shows
    // whether the last, shorter piece is sent whole.
    std::string data = Repeated(CHTTPJob::kStreamPiece + 12345);
    auto stream = std::make_unique<CMemStream>();
    stream->Write(static_cast<int32_t>(data.size()), data.data());
    CHTTPJob* job = Queue(server->URL("/stream"));
    job->request.SetMethod("POST");
    job->request.SetBodyStream(1, std::move(stream));
    ASSERT_TRUE(RunJobClient(client, 15000));
    // The script reads as many bytes as Content-Length says and returns their count and MD5, so a
    // wrong length or a damaged piece shows.
    EXPECT_EQ(BodyOf(*job), std::to_string(data.size()) + ":" + Md5(data));
}

// A job that notes when its own hook runs, beside the handler's events.
class NotingJob : public CHTTPJob {
public:
    // Shared with NotingHandler and owned by the test, so one list shows which of the two ran
    // first.
    std::vector<std::string>* order;
    NotingJob(const std::string& url, std::vector<std::string>* order)
        : CHTTPJob(nullptr, url.c_str(), nullptr, nullptr), order(order)
    {
    }
    void OnFailed(int, int code, const char* text) override
    {
        order->push_back("hook " + std::to_string(code) + " " + text);
    }
};

class NotingHandler : public CHTTPJobHandler {
public:
    std::vector<std::string>* order;
    explicit NotingHandler(std::vector<std::string>* order) : order(order) {}
    void OnEvent(int event, CHTTPJob* job) override
    {
        order->push_back("handler " + std::to_string(event) + " " + job->errorText.data);
    }
};

TEST_F(JobClientTest, RefusedConnectionsAreRetriedThenFailWithHookBeforeHandler)
{
    client.jobs.maxRetries = 2;
    client.jobs.retryInterval = 0;
    std::vector<std::string> order;
    NotingHandler noting(&order);
    // Nothing is expected to listen on a port that was just found free, so connecting is refused
    // at once.
    auto job = std::make_unique<NotingJob>("http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/",
                                           &order);
    job->handler = &noting;
    CHTTPJob* kept = job.get();
    client.QueueJob(std::move(job));
    ASSERT_TRUE(RunJobClient(client, 15000));
    EXPECT_EQ(kept->status, kJobFailed);
    EXPECT_EQ(kept->retryCount, 2);
    // Three attempts give two lines in all: the retries call neither hook nor handler. The size is
    // asserted because the lines below index the list.
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0].rfind("hook ", 0), 0u) << order[0];
    EXPECT_EQ(order[1].rfind("handler 8 ", 0), 0u) << order[1];
    EXPECT_NE(order[1].find("refused"), std::string::npos) << order[1];
}

TEST_F(JobClientTest, AServerThatNeverAnswersTimesOutAndTheJobFails)
{
    // The kernel completes the connection; nobody ever reads or answers.
    CServerSocket listener;
    int port = ListenLoopback(listener);
    ASSERT_NE(port, 0);
    client.SetTimeout(1);
    CHTTPJob* job = Queue("http://127.0.0.1:" + std::to_string(port) + "/slow?a=<b>");
    bool described = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Does by hand what a run of the client needs: collect the sockets, wait briefly, then let
    // Poll act on what is ready. It is written out here because the connections have to be looked
    // at between the rounds, while the request is still under way.
    while (client.jobs.HasWork() && std::chrono::steady_clock::now() < until) {
        CSocketSet set;
        client.PrepareSelect(&set);
        set.Wait(10);
        client.Poll(&set);
        for (int32_t i = 0; i < client.connections.count && !described; ++i) {
            CStr text;
            client.connections.GetAt(i)->GetDescription(text);
            // The description is markup, so the angle brackets of the URL must come out as
            // entities.
            described = text.data && std::string(text.data) == "<uri>/slow?a=&lt;b&gt;</uri>";
        }
    }
    // The loop also ends at its deadline, so this makes sure that the job itself came to an end.
    ASSERT_FALSE(client.jobs.HasWork());
    EXPECT_TRUE(described) << "an active connection describes its request";
    EXPECT_EQ(job->status, kJobFailed);
    EXPECT_EQ(std::string(job->errorText.data), "Timeout while awaiting data");
    EXPECT_EQ(handler.Count(kHTTPJobFailed), 1);
}

TEST_F(JobClientTest, AClientEndingWithAJobUnderWayLetsGoOfItBeforeTheJobGoes)
{
    CServerSocket listener;
    const int port = ListenLoopback(listener);
    ASSERT_NE(port, 0);
    auto ending = std::make_unique<CHTTPJobClient>("endingClient");
    ending->QueueJob(std::make_unique<CHTTPJob>(this, ("http://127.0.0.1:" + std::to_string(port) + "/").c_str(),
                                                nullptr, nullptr));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Pending jobs are those no connection has taken yet. The loop stops when that queue is empty;
    // the listener never answers, so the job is then still under way.
    while (ending->jobs.GetPendingHead() && std::chrono::steady_clock::now() < until) {
        CSocketSet set;
        ending->PrepareSelect(&set);
        set.Wait(10);
        ending->Poll(&set);
    }
    ASSERT_EQ(ending->jobs.GetPendingHead(), nullptr) << "a connection carries the job";
    // The sanitizers catch a connection that reads its job after the job
    // list deleted it.
    ending.reset();
}

// ---- pieces that need no server ---------------------------------------------

TEST(HTTPJobURL, SetURLTakesWebURLsAndRefusesTheRest)
{
    // A missing scheme means http, and webcal is fetched as plain http. The Host line names the
    // port when it is not the default of the scheme. A fragment is dropped, and a line break in
    // the path is escaped to %0D%0A, so the text after it stays part of the path.
    struct Case {
        const char* url;
        bool taken;
        const char* host;
        int port;
        int ssl;
        const char* path;
        const char* hostHeader;
    } const cases[] = {
        {"http://example.org", true, "example.org", 80, 0, "/", "example.org"},
        {"https://example.org/a b?q=1#frag", true, "example.org", 443, 1, "/a%20b?q=1", "example.org"},
        {"webcal://cal.example.org:8080/x.ics", true, "cal.example.org", 8080, 0, "/x.ics",
         "cal.example.org:8080"},
        {"example.org:81/p", true, "example.org", 81, 0, "/p", "example.org:81"},
        {"http://example.org?x", true, "example.org", 80, 0, "/?x", "example.org"},
        {"http://a.example/p\r\nX-Injected: 1", true, "a.example", 80, 0, "/p%0D%0AX-Injected:%201",
         "a.example"},
        {"ftp://example.org/", false, "", 0, 0, "", ""},
        {"http://user@example.org/", false, "", 0, 0, "", ""},
        {"http://example.org:0/", false, "", 0, 0, "", ""},
        {"http://example.org:99999/", false, "", 0, 0, "", ""},
        {"http:///path", false, "", 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // The job starts without a URL, so what is checked below comes from SetURL alone. The name
        // is given because there is no URL to derive one from.
        CHTTPJob job(nullptr, nullptr, "name", nullptr);
        EXPECT_EQ(job.SetURL(c.url), c.taken);
        if (!c.taken) {
            EXPECT_EQ(job.endpoint.host.length, 0);
            continue;
        }
        EXPECT_EQ(std::string(job.endpoint.host.data), c.host);
        EXPECT_EQ(job.endpoint.port, c.port);
        EXPECT_EQ(job.endpoint.ssl, c.ssl);
        EXPECT_EQ(std::string(job.request.path.data), c.path);
        std::string host;
        EXPECT_EQ(job.request.headerLines.back(), std::string("Host: ") + c.hostHeader);
    }
}

TEST(HTTPJobURL, AJobWithoutANameIsNamedAfterItsURL)
{
    CHTTPJob first(nullptr, "http://example.org/a", nullptr, nullptr);
    std::string name = first.localName.data;
    ASSERT_EQ(name.rfind("tmp_", 0), 0u);
    // The name reads tmp_, hash, underscore, rest. The search starts at 4 to pass over the first
    // underscore; for tmp_ab12_7 it finds position 8, and 8 - 4 gives the four characters ab12.
    std::string hash = name.substr(4, name.find('_', 4) - 4);
    CHTTPJob second(nullptr, "http://example.org/a", nullptr, nullptr);
    // The comparison stops after the underscore behind the hash, since the rest may differ between
    // two jobs.
    EXPECT_EQ(std::string(second.localName.data).substr(0, 4 + hash.size() + 1), "tmp_" + hash + "_")
        << "the same URL gives the same hash";
    EXPECT_EQ(first.request.mode, 1);
}

TEST(DownloadPolicy, PublicAddressesOnly)
{
    struct Case {
        const char* address;
        bool isPublic;
    } const cases[] = {
        {"8.8.8.8", true},         {"93.184.216.34", true},   {"127.0.0.1", false},
        {"127.255.0.9", false},    {"10.1.2.3", false},       {"172.16.0.1", false},
        {"172.31.255.255", false}, {"172.32.0.1", true},      {"192.168.1.1", false},
        {"169.254.10.10", false},  {"100.64.0.1", false},     {"0.0.0.0", false},
        {"224.0.0.1", false},      {"255.255.255.255", false}, {"198.18.0.1", false},
    };
    for (const Case& c : cases) {
        in_addr address{};
        inet_pton(AF_INET, c.address, &address);
        // The address is passed in network byte order, as inet_pton stores it.
        EXPECT_EQ(IsPublicAddress(address.s_addr), c.isPublic) << c.address;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    EXPECT_EQ(CheckDownloadTarget(kDownloadConfigured, target, 8080), kTargetAllowed);
    // Port 80 is allowed, so the refusal can come from the address alone; in the last check it is
    // the other way round.
    EXPECT_EQ(CheckDownloadTarget(kDownloadFromOutside, target, 80), kTargetAddressRefused);
    inet_pton(AF_INET, "8.8.8.8", &target.sin_addr);
    EXPECT_EQ(CheckDownloadTarget(kDownloadFromOutside, target, 443), kTargetAllowed);
    EXPECT_EQ(CheckDownloadTarget(kDownloadFromOutside, target, 8443), kTargetPortRefused);
}

}  // namespace
