/*
 * Runs a test server on a loopback port and checks what its clients get back. The fixture opens
 * the port and a scratch folder before each test. Ordinary requests go through Curl(); Exchange()
 * sends exact bytes on a raw socket, and both keep a serving thread only for the length of the
 * call. Tests that time or interleave the traffic hold their own serving thread over several
 * connections. Limits are set on the shared server object before the serving thread that has to
 * obey them starts. A check of the form rfind(text, 0) == 0 asks whether the answer begins with
 * that text.
 */
#include "http_test_server.h"
#include "tests/support/net/loopback.h"
#include "net/http_header_params.h"
#include "foundation/containers/sz_list.h"
#include "tests/support/run_tool.h"
#include "tests/support/text_count.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// GoogleTest makes a new fixture object for each test, so a limit that one test lowers on the
// server is back at its default in the next.
class HTTPServerTest : public testing::Test {
protected:
    TestHTTPServer server;
    int port = 0;
    std::string base;
    std::filesystem::path folder;

    void SetUp() override
    {
        // The port comes first because base is built from it. A failed ASSERT in SetUp keeps the
        // test body from running, so no test talks to port 0.
        port = server.ListenOnLoopback();
        ASSERT_NE(port, 0);
        base = "http://127.0.0.1:" + std::to_string(port);
        // mkdtemp writes the final name over the six X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/http_server_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // curl's output (body, then what -w writes) with the server running.
    std::string Curl(std::vector<std::string> args)
    {
        // The common options go in front of the caller's. The time limit makes curl give up with a
        // non-zero exit code when the server never answers, and the check below then reports it.
        args.insert(args.begin(), {"curl", "-s", "--max-time", "10"});
        ServingThread running(server);
        ToolResult result = RunTool(args, 15000);
        // curl exits with 0 for answers such as 401 or 413 too, as --fail is not given. So a
        // refusal passes here, while a broken or timed-out transfer does not.
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.output;
    }

    std::string WriteFile(const std::string& name, const std::string& content)
    {
        std::string path = (folder / name).string();
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // content is on disk before the path reaches curl.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Sends text on a raw connection and reads until the server closes.
    std::string Exchange(const std::string& text)
    {
        ServingThread running(server);
        int handle = ConnectLoopbackRaw(port);
        EXPECT_NE(handle, -1);
        // Bounds each wait for data to ten seconds, so a server that keeps the connection open
        // cannot hang the test.
        timeval limit{10, 0};
        setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // The server may refuse and close before it has taken all the text. MSG_NOSIGNAL turns the
        // SIGPIPE that could follow into an error return, which would otherwise end the test
        // program.
        send(handle, text.data(), text.size(), MSG_NOSIGNAL);
        return ReadToClose(handle);
    }

    // What comes on a raw connection until the server closes it (or its
    // receive time-out passes); the connection is closed then.
    static std::string ReadToClose(int handle)
    {
        std::string answer;
        char block[4096];
        ssize_t n;
        // A close gives 0 and a time-out or error gives -1; both end the loop and look the same to
        // the caller. Tests that depend on a prompt close therefore measure the time as well.
        while ((n = recv(handle, block, sizeof block, 0)) > 0)
            answer.append(block, n);
        close(handle);
        return answer;
    }
};

}  // namespace

TEST_F(HTTPServerTest, KeepAliveServesSeveralRequestsOnOneConnection)
{
    // The -w text is written after each of the three transfers. num_connects counts the new
    // connections a transfer needed: 1 for the first, then 0 and 0 as the same one is reused. A
    // GET has no body to echo, so nothing precedes the first two brackets.
    std::string out = Curl({"-w", "[%{http_code} %{num_connects}]", base + "/echo",
                            base + "/echo", base + "/nothing"});
    EXPECT_EQ(out, "[200 1][200 0]no such page[404 0]");
}

TEST_F(HTTPServerTest, ChunkedBodiesBothWays)
{
    // The body is 70003 bytes long, and its different ending shows that the tail arrived too and
    // in its place.
    std::string body = std::string(70000, 'q') + "end";
    std::string path = WriteFile("body", body);
    EXPECT_EQ(Curl({"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + path,
                    base + "/echo"}),
              body);
    EXPECT_EQ(Curl({base + "/chunked"}), "hello world");
}

TEST_F(HTTPServerTest, MultipartUploadListsFieldsAndFiles)
{
    std::string content = std::string(200000, 'u');
    std::string path = WriteFile("report.bin", content);
    std::string out = Curl({"-F", "note=hi there", "-F", "attach=@" + path, base + "/upload"});
    // Field values come back percent-encoded, the space as %20 and the dot of the file name as
    // %2E, while the upload line below carries the plain file name.
    EXPECT_NE(out.find("note=hi%20there\n"), std::string::npos) << out;
    EXPECT_NE(out.find("attach=report%2Ebin\n"), std::string::npos) << out;
    EXPECT_NE(out.find("upload attach report.bin 200000\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("tempfile"), std::string::npos) << out;
    // The request's files went with it.
    EXPECT_EQ(server.UploadFiles(), 0);

    // A body of more parts than allowed is refused and leaves no file.
    server.maxParts = 3;
    out = Curl({"-o", "/dev/null", "-w", "%{http_code}", "-F", "a=1", "-F", "b=2", "-F", "c=3", "-F",
                "d=4", "-F", "attach=@" + path, base + "/upload"});
    EXPECT_EQ(out, "413");
    EXPECT_EQ(server.UploadFiles(), 0);
}

TEST_F(HTTPServerTest, RangesOptionsAndConditionalGets)
{
    // Both ends of a byte range count, so 100-109 is ten bytes. The form -5 asks for the last five
    // of the 10000, which start at offset 9995.
    std::string out = Curl({"-r", "100-109", "-w", " %{http_code}", base + "/file"});
    EXPECT_EQ(out, server.file.substr(100, 10) + " 206");
    out = Curl({"-r", "-5", "-w", " %{http_code}", base + "/file"});
    EXPECT_EQ(out, server.file.substr(9995) + " 206");

    out = Curl({"-i", "-X", "OPTIONS", base + "/anything"});
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\nAllow: GET,POST\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("Connection: close\r\n"), std::string::npos);
    // With no length given, the client finds the end of this answer by the close announced above.
    EXPECT_EQ(out.find("Content-Length"), std::string::npos);

    // curl sends the -z date as If-Modified-Since. This one equals the file's time to the second,
    // so nothing has changed since; the date a day earlier below must bring the whole file.
    EXPECT_EQ(Curl({"-z", "Sun, 09 Sep 2001 01:46:40 GMT", "-w", "%{http_code}", base + "/file"}),
              "304");
    out = Curl({"-z", "Sat, 08 Sep 2001 01:46:40 GMT", "-w", " %{http_code}", base + "/file"});
    EXPECT_EQ(out, server.file + " 200");
}

TEST_F(HTTPServerTest, ChallengeThenDigestAndBasicLogins)
{
    std::string out = Curl({"-i", base + "/private"});
    EXPECT_EQ(out.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("WWW-Authenticate: Digest realm=\"quarn-test\", nonce=\""), std::string::npos);

    // For --digest curl first asks without a login, takes the nonce from the 401 and asks again;
    // the output shows the final answer only. The query string is there because the digest covers
    // the request's URI.
    EXPECT_EQ(Curl({"--digest", "-u", "alice:secret", "-w", " %{http_code}", base + "/private?x=1"}),
              "hi alice 200");
    EXPECT_EQ(Curl({"--basic", "-u", "alice:secret", "-w", " %{http_code}", base + "/private"}),
              "hi alice 200");
    for (const char* flag : {"--digest", "--basic"}) {
        out = Curl({flag, "-u", "alice:wrong", "-o", "/dev/null", "-w", "%{http_code}",
                    base + "/private"});
        EXPECT_EQ(out, "401") << flag;
    }
}

TEST_F(HTTPServerTest, OversizedHeadersAndBodiesAreRefused)
{
    // Three ways over a limit: a header line of about 2000 bytes against 1024, a body whose
    // Content-Length already says 2000, and a chunked body of 5000 that announces no total. Curl()
    // expects exit code 0 as well, so each refusal must reach the client as a proper answer.
    server.maxHeaderBytes = 1024;
    server.maxBodyBytes = 1000;
    EXPECT_EQ(Curl({"-o", "/dev/null", "-w", "%{http_code}", "-H",
                    "X-Big: " + std::string(2000, 'b'), base + "/echo"}),
              "431");
    EXPECT_EQ(Curl({"-o", "/dev/null", "-w", "%{http_code}", "--data-binary",
                    std::string(2000, 'd'), base + "/echo"}),
              "413");
    std::string path = WriteFile("big", std::string(5000, 'c'));
    EXPECT_EQ(Curl({"-o", "/dev/null", "-w", "%{http_code}", "-H", "Transfer-Encoding: chunked",
                    "--data-binary", "@" + path, base + "/echo"}),
              "413");
}

TEST_F(HTTPServerTest, FieldNamesOfAnyCaseFrameTheBodyAndAskForTheClose)
{
    // Each request spells its field names or values in another case, and the second hides the
    // close in a list after keep-alive. If the length or the coding were missed, the echoed body
    // would differ.
    struct Case {
        std::string request;
        const char* body;
    } const cases[] = {
        {"POST /echo HTTP/1.1\r\ncontent-length: 3\r\nconnection: close\r\n\r\nabc", "abc"},
        {"POST /echo HTTP/1.1\r\nCONTENT-LENGTH: 3\r\nConnection: keep-alive, CLOSE\r\n\r\nxyz", "xyz"},
        {"POST /echo HTTP/1.1\r\ntransfer-encoding: Chunked\r\nconnection: close\r\n\r\n2\r\nhi\r\n0\r\n\r\n",
         "hi"},
    };
    for (const Case& c : cases) {
        // The server closes after its answer, so the exchange ends at once.
        auto started = std::chrono::steady_clock::now();
        std::string out = Exchange(c.request);
        // A missed request to close would still give the right body, but only after the ten-second
        // receive time-out in Exchange(). The five-second bound tells the two apart.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.request;
        EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << out;
        EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), c.body) << out;
    }
}

TEST_F(HTTPServerTest, ChunkedBodyOverTheCapOrAnEndlessSizeLineIsRefusedAtOnce)
{
    // Chunk sizes are hexadecimal. 3E9 is 1001, one over the cap in a single chunk; 1F4 and 1F5
    // are 500 and 501, each allowed alone but 1001 together, so the running total has to be
    // checked. The 5000 zeros have the value 0, so only the length of the size line can refuse
    // them.
    server.maxBodyBytes = 1000;
    struct Case {
        std::string request;
        const char* status;
    } const cases[] = {
        // Only the size line is sent: the refusal does not wait for the data.
        {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3E9\r\n", "413"},
        {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1F4\r\n" + std::string(500, 'a') +
             "\r\n1F5\r\n",
         "413"},
        // A size line that never ends is refused once it passes its limit.
        {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(5000, '0'), "400"},
        // A body framed two ways, or by a coding not decoded: refused.
        {"POST /echo HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", "400"},
        {"POST /echo HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400"},
    };
    for (const Case& c : cases) {
        auto started = std::chrono::steady_clock::now();
        std::string out = Exchange(c.request);
        // These requests stop short or end without asking for a close. A server that waited for
        // more input would run into the ten-second time-out and fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.status;
        EXPECT_EQ(out.rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u) << out;
    }
}

TEST_F(HTTPServerTest, SlowHeadersAndBodiesLoseTheirConnection)
{
    // Both limits are set before the thread below starts, and one thread then serves all three
    // connections.
    server.headerTimeout = 1;
    server.minBodyRate = 1000;
    ServingThread running(server);
    // The first client sends nothing. The second keeps sending complete header lines, so a limit
    // on silence alone would not catch it; the time for the whole header must be bounded. The
    // third sends 10 bytes every 200 ms, about 50 a second, against a minimum rate of 1000.
    struct Case {
        std::string start;   // sent at once
        std::string drip;    // sent every 200 ms after it
        const char* answer;  // what the server sends before it closes
    } const cases[] = {
        {"", "", ""},
        {"GET /echo HTTP/1.1\r\n", "X: y\r\n", "HTTP/1.1 408"},
        {"POST /echo HTTP/1.1\r\nContent-Length: 100000\r\n\r\n", "0123456789", ""},
    };
    for (const Case& c : cases) {
        int handle = ConnectLoopbackRaw(port);
        ASSERT_NE(handle, -1);
        auto started = std::chrono::steady_clock::now();
        send(handle, c.start.data(), c.start.size(), MSG_NOSIGNAL);
        std::string answer;
        bool closed = false;
        // The loop gives up after six seconds, later than the four allowed below, so a connection
        // that stays open is reported as a failure and does not hang the test.
        while (!closed && std::chrono::steady_clock::now() - started < std::chrono::seconds(6)) {
            char block[4096];
            // The read must not block, or the drip below would stop and the client would fall
            // silent.
            ssize_t n = recv(handle, block, sizeof block, MSG_DONTWAIT);
            if (n > 0)
                answer.append(block, n);
            // 0 is an orderly close. EAGAIN or EWOULDBLOCK only mean that nothing has come yet;
            // other errors, such as a reset after the server dropped unread data, count as closed.
            closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
            if (!closed) {
                usleep(200000);
                if (!c.drip.empty())
                    send(handle, c.drip.data(), c.drip.size(), MSG_NOSIGNAL);
            }
        }
        close(handle);
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(closed) << c.start;
        EXPECT_LT(took, std::chrono::seconds(4)) << c.start;
        EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << answer;
    }
}

TEST_F(HTTPServerTest, PipelinedRequestsAreAnsweredSeparately)
{
    // All three requests leave in one send. The second carries the text of a length field inside
    // another field's value; if it were taken as a length, the server would wait for 99 bytes. The
    // last is HTTP/1.0, so the server closes and the read ends.
    std::string out = Exchange(
        "POST /echo HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"
        "GET /echo HTTP/1.1\r\nX-Note: Content-Length: 99\r\n\r\n"
        "GET /echo HTTP/1.0\r\n\r\n");
    EXPECT_EQ(Occurrences(out, "HTTP/1.1 200 OK\r\n"), 3) << out;
    // The next status line follows abc directly, so the first answer holds exactly its three bytes
    // and nothing of the request behind it.
    EXPECT_NE(out.find("\r\n\r\nabcHTTP/1.1 200"), std::string::npos) << out;
}

TEST_F(HTTPServerTest, HTTP10ClosesAndBadChunksGet400)
{
    std::string out = Exchange("GET /echo HTTP/1.0\r\n\r\n");
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << out;
    // zz has no hexadecimal digit, so no chunk size can be read from it.
    out = Exchange("POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
    EXPECT_EQ(out.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << out;
}

TEST_F(HTTPServerTest, TraceFilesKeepNoCredentials)
{
    // The folder is relative to the working directory. It may hold other files, so the loop below
    // takes only names that begin with the client's address and a dot.
    std::filesystem::create_directories("logs");
    server.traceList = std::make_unique<CSZList>();
    server.traceList->AddCopy("127.0.0.1");
    EXPECT_EQ(Curl({"--basic", "-u", "alice:secret", base + "/private?password=hunter9"}), "hi alice");
    std::string traced;
    for (const auto& entry : std::filesystem::directory_iterator("logs")) {
        if (entry.path().filename().string().rfind("127.0.0.1.", 0) != 0)
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        traced.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Removed once read, so that a later run does not find this run's traces.
        std::filesystem::remove(entry.path());
    }
    // The two checks for the masked text come first for a reason: they prove that the request was
    // traced. With an empty trace the two absence checks below would pass and show nothing.
    EXPECT_NE(traced.find("GET /private?password=***** HTTP/1.1"), std::string::npos) << traced;
    EXPECT_NE(traced.find("Authorization: <hidden>\r\n"), std::string::npos) << traced;
    EXPECT_EQ(traced.find("YWxpY2U6c2VjcmV0"), std::string::npos) << traced;
    EXPECT_EQ(traced.find("hunter9"), std::string::npos) << traced;
}

TEST_F(HTTPServerTest, AnExpectedContinueComesOnceTheHeadersAreAdmitted)
{
    server.maxBodyBytes = 1000;
    struct Case {
        std::string head;     // sent first
        std::string interim;  // what the server answers to the head alone
        std::string body;     // sent once the interim answer came
        std::string answer;   // how the rest of the exchange starts
    } const cases[] = {
        {"POST /echo HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 100 Continue\r\n\r\n", "abc", "HTTP/1.1 200 OK\r\n"},
        {"POST /echo HTTP/1.1\r\nexpect: 100-Continue\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 100 Continue\r\n\r\n", "2\r\nhi\r\n0\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
        // Refused on its headers: the final answer instead, and the close.
        {"POST /echo HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5000\r\n\r\n", "", "", "HTTP/1.1 413"},
        // An HTTP/1.0 client's expectation is ignored: the server waits for
        // the body.
        {"POST /echo HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n", "", "xyz", "HTTP/1.1 200 OK\r\n"},
    };
    ServingThread running(server);
    for (const Case& c : cases) {
        int handle = ConnectLoopbackRaw(port);
        ASSERT_NE(handle, -1);
        timeval limit{10, 0};
        setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        send(handle, c.head.data(), c.head.size(), MSG_NOSIGNAL);
        std::string interim;
        char byte;
        // Reads no more than the expected interim answer, one byte at a time, so that the start of
        // the final answer stays in the socket for ReadToClose(). When no interim answer is
        // expected, the loop does not run.
        while (interim.size() < c.interim.size() && recv(handle, &byte, 1, 0) == 1)
            interim += byte;
        EXPECT_EQ(interim, c.interim) << c.head;
        send(handle, c.body.data(), c.body.size(), MSG_NOSIGNAL);
        const std::string answer = ReadToClose(handle);
        EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << c.head << answer;
        // For the HTTP/1.0 case this is the check that counts: nothing was read before the body
        // went out, so an unwanted interim answer would show up here.
        if (!c.body.empty())
            EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << answer;
        // Only accepted requests are echoed. The chunked body comes back decoded, so it is
        // compared with hi and not with the bytes that were sent.
        if (c.answer.find("200") != std::string::npos)
            EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), c.head.find("chunked") != std::string::npos ? std::string("hi") : c.body) << answer;
    }
}
