// The administration client against a small server of the administration
// protocol (HTTP/1.1 with Digest login as "Administrator" in the realm
// "admin@tarnwick"), over both transports, and against a stand-in service
// manager for a local service.
#include "host/service_client.h"

#include "admin_curl.h"
#include "tests/support/net/serving_thread.h"
#include "foundation/codecs/compressed_str.h"
#include "foundation/containers/sz_list.h"
#include "tests/support/temp_folder.h"
#include "net/http_request.h"
#include "net/http_response_header.h"
#include "net/http_server.h"
#include "net/http_web_session.h"
#include "tests/support/net/loopback.h"
#include "net/send_buffer.h"
#include "net/socket_set.h"
#include "core/service/admin_result.h"
#include "core/service/sc_manager.h"
#include "tests/support/stand_in_systemd.h"
#include "tests/support/foundation/binstr_text.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kClientPassword = "s3cret&pass";
constexpr const char* kToken = "5f3a2b1c7e";

// One administration server: GETENCRYPT for everyone, every other verb
// after a Digest login, answered as scripted per verb (501 when not).
class AdminProtocolServer : public CHTTPServer {
public:
    struct Answer {
        int status = 200;
        std::string body;
        bool compressible = true;  // compressed when the request asks
    };
    // One request as it arrived. Requests turned away with 401 are recorded too, so a call that
    // has to log in first can leave two entries.
    struct Seen {
        std::string method;
        std::string target;
        std::string body;
    };

    // AppendSz adds to what a string already holds, so the realm is emptied before its text is put
    // in.
    AdminProtocolServer() : CHTTPServer("admin-test", 4, 0)
    {
        realm.Set(0, "");
        realm.AppendSz("admin@tarnwick");
        fixedUser.AppendSz("Administrator");
        fixedPassword.AppendSz(kClientPassword);
    }

    // Replaces an earlier answer for the same verb, which lets a test script one verb several
    // times. The lock is needed because the serving thread reads the map.
    void Script(const std::string& verb, Answer answer)
    {
        std::lock_guard<std::mutex> hold(lock);
        answers[verb] = std::move(answer);
    }
    // Returns a copy made under the lock, so a test can look through it while the serving thread
    // goes on adding requests.
    std::vector<Seen> Requests()
    {
        std::lock_guard<std::mutex> hold(lock);
        return seen;
    }
    // Clears the record but keeps the scripted answers. Tests call it before checking that an
    // operation sent nothing.
    void Forget()
    {
        std::lock_guard<std::mutex> hold(lock);
        seen.clear();
    }

    // Runs on the serving thread and holds the lock throughout. The request is recorded first,
    // then GETENCRYPT is answered without a login, then a user is demanded, and last the scripted
    // answer is looked up and perhaps compressed.
    int HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out, int* needAuth) override
    {
        std::lock_guard<std::mutex> hold(lock);
        request->ParseURL();
        CStr target;
        request->GetTarget(target);
        seen.push_back({Text(request->method), Text(target),
                        std::string(request->raw->data + request->bodyOffset,
                                    request->raw->length - request->bodyOffset)});
        // The first argument is the length of the name: 6 for "action", and 8 for "compress"
        // further down.
        const char* action = request->GetParam(6, "action", 1);
        std::string verb = action ? action : "";
        // The token request has no query but the target "/ACTION=GETENCRYPT". The prefix is 8
        // characters long, so substr(8) leaves "GETENCRYPT".
        if (!action && Text(target).rfind("/ACTION=", 0) == 0)
            verb = Text(target).substr(8);
        if (verb == "GETENCRYPT") {
            WriteHTTPHeader(out->text, 200, "", -1, 0, "text/plain", 0, 0, nullptr, 0, 1);
            out->text.AppendSz(kToken);
            // The header was written with -1 in place of a body length, so closing the connection
            // is what marks the end of the token.
            out->closeAfterSend = 1;
            return 200;
        }
        // Setting needAuth along with 401 asks for the Digest login; the client is expected to
        // repeat the request with its credentials.
        if (!session || !session->HasUser()) {
            *needAuth = 1;
            return 401;
        }
        // An unscripted verb keeps 501. The count check comes first because operator[] would add
        // an empty entry with status 200 for it.
        Answer answer{501, ""};
        if (answers.count(verb))
            answer = answers[verb];
        CCompressedStr body;
        body.Set(static_cast<int32_t>(answer.body.size()), answer.body.data());
        // Compression takes four things: the request asks for it, the script allows it, the status
        // is 200 and there is a body. A test that sets compressible to false can thus send bytes
        // of its own to a client that expects compressed ones.
        const char* compress = request->GetParam(8, "compress", 1);
        if (compress && std::string(compress) == "true" && answer.compressible && answer.status == 200 &&
            body.length > 0) {
            EXPECT_EQ(body.Compress(1, -1, 0, nullptr), 0);
        }
        // Written after the compression, since body.length must be the number of bytes that are
        // really sent.
        WriteHTTPHeader(out->text, answer.status, "", body.length, 0, "text/xml", 0, 0, nullptr, 1, 0);
        out->text.Append(body.length, body.data);
        return answer.status;
    }

private:
    // Guards both answers and seen, which the test's thread and the serving thread share.
    std::mutex lock;
    std::map<std::string, Answer> answers;
    std::vector<Seen> seen;
};

// Runs every test over both transports against a fresh scripted server, so neither requests nor
// answers carry over from one test to the next.
class ServiceClientHTTP : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        port = FreeLoopbackPort();
        ASSERT_GT(port, 0);
        server.SetHost("127.0.0.1");
        server.SetPort(port);
        ASSERT_EQ(server.StartListening(nullptr, nullptr, nullptr, nullptr), kListenOk);
        serving = std::make_unique<ServingThread>(server);
        client.SetPassword(kClientPassword);
        ASSERT_EQ(client.Setup(nullptr, "127.0.0.1", port, GetParam()), kAdminSuccess);
    }
    // The serving thread is ended here, while the server it works on still exists.
    void TearDown() override { serving.reset(); }

    // The last request is the one that counts: when a login was demanded, the refused attempt
    // stands before it with 401. Gives an empty string when nothing arrived.
    std::string LastTarget()
    {
        auto seen = server.Requests();
        return seen.empty() ? std::string() : seen.back().target;
    }

    AdminProtocolServer server;
    // Declared after the server it refers to, so it is also destroyed before it.
    std::unique_ptr<ServingThread> serving;
    CServiceClient client;
    int port = 0;
};

TEST_P(ServiceClientHTTP, AnswerStatusesBecomeResultCodes)
{
    // The statuses with a code of their own come first; 403 and 503 stand for the rest, which all
    // count as a communication error.
    struct Case {
        int status;
        int32_t code;
    } const cases[] = {
        {200, kAdminSuccess},       {204, 9},
        {304, kAdminNotModified},   {400, kAdminBadParameter},
        {401, kAdminNotAuthorized}, {404, kAdminFileNotFound},
        {500, kAdminInternal},      {501, kAdminNotHandled},
        {403, kAdminCommsError},    {503, kAdminCommsError},
    };
    for (const Case& c : cases) {
        server.Script("ANSWER", {c.status, c.status == 500 ? "broken" : ""});
        // Starts with old text to show that the reply is replaced even by an empty body. With
        // status 500 the body "broken" still reaches the caller, although the call fails.
        CStr reply("stale");
        EXPECT_EQ(client.Command("ANSWER", -1, nullptr, nullptr, reply, 0), c.code) << c.status;
        EXPECT_EQ(Text(reply), c.status == 500 ? "broken" : "") << c.status;
    }
    // A verb nobody scripted, and a server that is not there.
    CStr reply;
    EXPECT_EQ(client.Command("NOSUCHVERB", -1, nullptr, nullptr, reply, 0), kAdminNotHandled);
    int refusing = 0;
    // The port stays reserved through this descriptor, so no other program can start listening on
    // it before the client has been refused. It is closed after the call.
    int held = HoldRefusingLoopbackPort(&refusing);
    ASSERT_GE(held, 0);
    CServiceClient away;
    away.Setup(nullptr, "127.0.0.1", refusing, GetParam());
    EXPECT_EQ(away.Command("GETSTATUS", -1, nullptr, nullptr, reply, 0), kAdminCommsError);
    close(held);
}

TEST_P(ServiceClientHTTP, CommandSendsItsParametersAndExpandsACompressedAnswer)
{
    std::string log;
    // Makes 54,890 bytes of repetitive text: 24 fixed characters in each of 2000 lines, plus 6,890
    // digits.
    for (int i = 0; i < 2000; i++)
        log += "<line>" + std::to_string(i) + " delivered</line>\n";
    server.Script("GETLOG", {200, log});
    // The parameters bring their own leading "&", as they are put straight behind the verb. The
    // final argument 1 of Command adds "&compress=true" after them.
    CStr params("&log=smtp&lines=2000");
    CStr reply;
    ASSERT_EQ(client.Command("GETLOG", -1, &params, nullptr, reply, 1), kAdminSuccess);
    EXPECT_EQ(Text(reply), log);
    EXPECT_EQ(LastTarget(), "/service?action=GETLOG&log=smtp&lines=2000&compress=true");

    // An answer that claims to be compressed but is damaged is no success.
    CCompressedStr damaged;
    damaged.Set(static_cast<int32_t>(log.size()), log.data());
    ASSERT_EQ(damaged.Compress(1, -1, 0, nullptr), 0);
    // Half of a compressed text cannot be expanded. The false keeps the server from compressing it
    // again, which would turn it into a sound answer holding damaged content.
    server.Script("GETLOG", {200, std::string(damaged.data, damaged.length / 2), false});
    EXPECT_EQ(client.Command("GETLOG", -1, nullptr, nullptr, reply, 1), kAdminCommsError);
    // An empty answer, or one the server did not compress, comes as it is.
    for (const char* text : {"", "<log>plain</log>"}) {
        server.Script("CLEARLOG", {200, text, false});
        EXPECT_EQ(client.Command("CLEARLOG", -1, nullptr, nullptr, reply, 1), kAdminSuccess) << text;
        EXPECT_EQ(Text(reply), text);
    }

    // The condition is the seconds from now back to the time given.
    server.Script("GETMUXSTATUS", {200, "<service/>"});
    client.Command("GETMUXSTATUS", time(nullptr) - 60, nullptr, nullptr, reply, 0);
    // Both values are accepted because the clock may move to the next second between the test's
    // reading of it and the client's: 60 seconds back then becomes 61.
    std::string target = LastTarget();
    EXPECT_TRUE(target == "/service?action=GETMUXSTATUS&ifmodifiedsince=-60" ||
                target == "/service?action=GETMUXSTATUS&ifmodifiedsince=-61")
        << target;

    // Header pairs reach the server; a control character in the verb keeps
    // the request from leaving.
    CSZList headers;
    // Names and values alternate in one flat list, so its entries must come in pairs. Add takes
    // the address of a pointer, hence the named variable for the heap copy.
    for (const char* text : {"X-Quarn-Test", "one", "X-Other", "two"}) {
        char* copy = strdup(text);
        headers.Add(&copy);
    }
    // Send returns the HTTP status itself, here 200, where Command returns a result code. It gives
    // -1 when no request is made.
    EXPECT_EQ(client.Send("GETMUXSTATUS", nullptr, nullptr, &headers, reply), 200);
    // Clears the earlier requests, so that the empty record at the end proves that neither of the
    // next two verbs left the client.
    server.Forget();
    EXPECT_EQ(client.Send("GET\r\nX: 1", nullptr, nullptr, nullptr, reply), -1);
    EXPECT_EQ(client.Send("", nullptr, nullptr, nullptr, reply), -1);
    EXPECT_TRUE(server.Requests().empty());
}

TEST_P(ServiceClientHTTP, StatusFromTheStatusElement)
{
    // The text is compared in upper case and as a whole word of the protocol: "running" in lower
    // case, like an empty body, gives the other state.
    struct Case {
        const char* body;
        int32_t state;
    } const cases[] = {
        {"<STATUS>PAUSED</STATUS>", kServicePaused},
        {"<STATUS>RUNNING</STATUS>", kServiceRunning},
        {"<STATUS>STOPPING</STATUS>", kServiceStopPending},
        {"<STATUS>STOPPED</STATUS>", kServiceOtherState},
        {"<status>running</status>", kServiceOtherState},
        {"", kServiceOtherState},
    };
    for (const Case& c : cases) {
        server.Script("GETSTATUS", {200, c.body});
        int32_t error = -1;
        EXPECT_EQ(client.GetStatus(&error), c.state) << c.body;
        // The error tells whether an answer came, not whether it was understood, so it is success
        // even for an empty body.
        EXPECT_EQ(error, kAdminSuccess) << c.body;
    }
    server.Script("GETSTATUS", {500, ""});
    int32_t error = -1;
    EXPECT_EQ(client.GetStatus(&error), kServiceOtherState);
    // The status call is coarser than Command, which turns the same 500 into kAdminInternal. A
    // refused login keeps its own code, as the wrong password below shows.
    EXPECT_EQ(error, kAdminCommsError);
    client.SetPassword("wrong");
    EXPECT_EQ(client.GetStatus(&error), kServiceOtherState);
    EXPECT_EQ(error, kAdminNotAuthorized);
}

TEST_P(ServiceClientHTTP, StopPauseAndContinueOverHTTP)
{
    using Operation = int32_t (CServiceClient::*)(int32_t*);
    // One row calls one operation through a member pointer. A result of 3 means it did not happen,
    // and the error says why: "FUNCTION DISABLED" arrives with status 200, so the body has to be
    // read to notice the refusal. The 404 and 501 rows both end as communication errors.
    struct Case {
        const char* verb;
        Operation operation;
        int status;
        const char* body;
        int32_t result;
        int32_t error;
    } const cases[] = {
        {"STOP", &CServiceClient::Stop, 200, "<STATUS>STOPPED</STATUS>", 1, kAdminSuccess},
        {"STOP", &CServiceClient::Stop, 200, "<STATUS>FUNCTION DISABLED</STATUS>", 3, kAdminDisabled},
        {"STOP", &CServiceClient::Stop, 500, "", 3, kAdminCommsError},
        {"PAUSE", &CServiceClient::Pause, 200, "<STATUS>PAUSING</STATUS>", 2, kAdminSuccess},
        {"PAUSE", &CServiceClient::Pause, 404, "", 3, kAdminCommsError},
        {"CONTINUE", &CServiceClient::Continue, 200, "<STATUS>STARTING</STATUS>", 0, kAdminSuccess},
        {"CONTINUE", &CServiceClient::Continue, 501, "", 3, kAdminCommsError},
    };
    for (const Case& c : cases) {
        server.Script(c.verb, {c.status, c.body});
        int32_t error = -1;
        EXPECT_EQ((client.*c.operation)(&error), c.result) << c.verb << " " << c.body;
        EXPECT_EQ(error, c.error) << c.verb << " " << c.body;
        // The whole target is compared, so the operations must send neither a time condition nor a
        // request for compression.
        EXPECT_EQ(LastTarget(), std::string("/service?action=") + c.verb);
    }
    // Starting needs the local service.
    server.Forget();
    int32_t error = -1;
    // 4 is the result of a start that was not made. This client was set up without a service name,
    // so the error is a bad parameter and no request goes out.
    EXPECT_EQ(client.Start(&error), 4);
    EXPECT_EQ(error, kAdminBadParameter);
    EXPECT_TRUE(server.Requests().empty());
}

TEST_P(ServiceClientHTTP, ConfigurationAndStatistics)
{
    EXPECT_EQ(client.SetConfig(""), kAdminBadParameter);
    EXPECT_EQ(client.SetConfig(nullptr), kAdminBadParameter);
    // Empty and null texts are refused by the client itself, before it contacts the server.
    EXPECT_TRUE(server.Requests().empty());

    server.Script("SETCONFIG", {200, ""});
    EXPECT_EQ(client.SetConfig("[smtpserver]\nport=25\n"), kAdminSuccess);
    auto seen = server.Requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().method, "POST");
    // The configuration is put between the tags as it is, line breaks included, and goes in the
    // body of a POST rather than in the target.
    EXPECT_EQ(seen.back().body, "<CONFIG>[smtpserver]\nport=25\n</CONFIG>");

    // On "not modified" the caller's text must survive, so that a copy it already holds stays
    // usable.
    CStr text("untouched");
    server.Script("GETCONFIG", {304, ""});
    EXPECT_EQ(client.GetConfig(text, time(nullptr) - 30), kAdminNotModified);
    EXPECT_EQ(Text(text), "untouched");
    EXPECT_NE(LastTarget().find("&ifmodifiedsince=-"), std::string::npos) << LastTarget();

    // The configuration may hold the closing tag's text itself.
    server.Script("GETCONFIG", {200, "<CONFIG>[x]\nnote=</CONFIG> in a value\n</CONFIG>"});
    // A time of -1 means no condition, which is why the target checked below ends at the verb. To
    // get this text whole, the client must end it at the last closing tag, not the first.
    EXPECT_EQ(client.GetConfig(text, -1), kAdminSuccess);
    EXPECT_EQ(Text(text), "[x]\nnote=</CONFIG> in a value\n");
    EXPECT_EQ(LastTarget(), "/service?action=GETCONFIG");
    server.Script("GETCONFIG", {200, "[x]\n"});
    // The answer came with status 200 but without the element around it, so it is reported as a
    // bad parameter rather than a communication error.
    EXPECT_EQ(client.GetConfig(text, -1), kAdminBadParameter);
    server.Script("GETCONFIG", {500, ""});
    EXPECT_EQ(client.GetConfig(text, -1), kAdminCommsError);

    // Our own server writes the element in lower case with attributes.
    const std::string stats = "<stat name=\"emailprocessed\" value=\"12\"/>\n";
    server.Script("GETSTATISTICS", {200, "<statistics  time=\"1\" minute=\"2\" hour=\"3\" day=\"4\">\n" + stats +
                                             "</statistics>"});
    EXPECT_EQ(client.GetStatistics(text), kAdminSuccess);
    // The content starts right behind the ">" of the opening tag, so the line break that follows
    // the attributes is kept.
    EXPECT_EQ(Text(text), "\n" + stats);
    server.Script("GETSTATISTICS", {200, "<STATISTICS>" + stats + "</STATISTICS>"});
    EXPECT_EQ(client.GetStatistics(text), kAdminSuccess);
    EXPECT_EQ(Text(text), stats);
    server.Script("GETSTATISTICS", {200, "<STATISTICS></STATISTICS>"});
    // An element with nothing in it is treated as an unusable answer, not as an empty set of
    // statistics.
    EXPECT_EQ(client.GetStatistics(text), kAdminBadParameter);

    client.SetPassword("wrong");
    // The text must not be empty here: an empty one would be refused locally and the login would
    // never be tried.
    EXPECT_EQ(client.SetConfig("a=1"), kAdminNotAuthorized);
    EXPECT_EQ(client.GetConfig(text, -1), kAdminNotAuthorized);
    EXPECT_EQ(client.GetStatistics(text), kAdminNotAuthorized);
}

TEST_P(ServiceClientHTTP, TokenFromGetEncryptIsDroppedByARefusedLogin)
{
    // Fetching the token needs no password, as the server answers this verb before it looks for a
    // user. The return value is the HTTP status.
    EXPECT_EQ(client.GetToken(), 200);
    EXPECT_EQ(Text(client.GetTokenText()), kToken);
    EXPECT_EQ(LastTarget(), "/ACTION=GETENCRYPT");

    server.Script("GETSTATUS", {200, "<STATUS>RUNNING</STATUS>"});
    CStr reply;
    EXPECT_EQ(client.Command("GETSTATUS", -1, nullptr, nullptr, reply, 0), kAdminSuccess);
    // A login that succeeds leaves the token in place; the refused one below clears it.
    EXPECT_EQ(Text(client.GetTokenText()), kToken);

    client.SetPassword("wrong");
    EXPECT_EQ(client.Command("GETSTATUS", -1, nullptr, nullptr, reply, 0), kAdminNotAuthorized);
    EXPECT_EQ(client.GetTokenText().length, 0);
    // A null password is accepted by the setter and then fails at the login like a wrong one.
    client.SetPassword(nullptr);
    EXPECT_EQ(client.Command("GETSTATUS", -1, nullptr, nullptr, reply, 0), kAdminNotAuthorized);
}

INSTANTIATE_TEST_SUITE_P(Transports, ServiceClientHTTP, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "Library" : "OwnSocket"; });

TEST(ServiceClient, EndpointOnlyAbovePort16)
{
    // The limit is tested on both sides: 16 is refused and 17 is taken. Setup and SetEndpoint must
    // agree on every row, and a refused endpoint must not be kept.
    struct Case {
        const char* host;
        int32_t port;
        int32_t result;
    } const cases[] = {
        {"127.0.0.1", 16, kAdminBadParameter}, {"127.0.0.1", 17, kAdminSuccess},
        {"127.0.0.1", 10000, kAdminSuccess},   {"", 10000, kAdminBadParameter},
        {nullptr, 10000, kAdminBadParameter},  {"127.0.0.1", -1, kAdminBadParameter},
    };
    for (const Case& c : cases) {
        CServiceClient client;
        EXPECT_EQ(client.Setup(nullptr, c.host, c.port, 0), c.result) << c.port;
        EXPECT_EQ(client.HasEndpoint(), c.result == kAdminSuccess) << c.port;
        CServiceClient other;
        EXPECT_EQ(other.SetEndpoint(c.host, c.port, 1), c.result) << c.port;
        EXPECT_EQ(other.HasEndpoint(), c.result == kAdminSuccess) << c.port;
    }
    // Without an endpoint nothing is sent.
    CServiceClient client;
    client.Setup(nullptr, "127.0.0.1", 16, 0);
    CStr reply;
    EXPECT_EQ(client.Send("GETSTATUS", nullptr, nullptr, nullptr, reply), -1);
    // Both ways of sending report -1, the same value as for a verb that may not be sent.
    EXPECT_EQ(client.GetToken(), -1);
}

// A server that takes each request and closes without a word the first
// `silent` times, then answers with `answer`.
class SilentServer {
public:
    // The port is stored and the listener is open before the thread starts, so Run finds both
    // ready and a test can read the port at once. A port of 0 or less makes the tests stop.
    SilentServer(int silent, std::string answer) : silent(silent), answer(std::move(answer))
    {
        port = ListenLoopback(listener);
        thread.StartBody([this](std::stop_token stop) { Run(stop); });
    }
    ~SilentServer() { thread.Stop(); }

    int port = 0;
    // Counted by the server's thread and read by the test's, therefore atomic.
    std::atomic<int> connections{0};

private:
    void Run(std::stop_token stop)
    {
        while (!stop.stop_requested()) {
            pollfd wanted = {listener.handle, POLLIN, 0};
            // Waits at most 20 ms at a time, so that a stop request is noticed even when nobody
            // connects.
            if (poll(&wanted, 1, 20) != 1)
                continue;
            int peer = accept(listener.handle, nullptr, nullptr);
            if (peer < 0)
                continue;
            // The request header, read for at most five seconds.
            std::string request;
            char buffer[4096];
            // The blank line ends the header, and that is all this server waits for; it does not
            // look at the verb or at a body.
            for (int i = 0; i < 250 && request.find("\r\n\r\n") == std::string::npos; i++) {
                pollfd readable = {peer, POLLIN, 0};
                if (poll(&readable, 1, 20) != 1)
                    continue;
                ssize_t got = recv(peer, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(got));
            }
            // The count goes up before the comparison: with silent = 2, connections 1 and 2 are
            // closed without a word and the third is answered. MSG_NOSIGNAL keeps a client that
            // has already gone from ending the test program with SIGPIPE.
            if (++connections > silent)
                send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
            // Closing is also what ends an answer that states no Content-Length.
            close(peer);
        }
    }

    CServerSocket listener;
    int silent;
    std::string answer;
    // Declared last, so that everything Run uses is constructed before it and outlives it.
    CThread thread{"SilentServer"};
};

TEST(ServiceClient, NoAnswerIsAskedThreeTimesInAll)
{
    // Two silent connections still leave the third attempt to succeed. With five, the client gives
    // up after its third, so the count stays at 3 and the reply stays empty.
    struct Case {
        int silent;
        int32_t code;
        int connections;
    } const cases[] = {
        {2, kAdminSuccess, 3},
        {5, kAdminCommsError, 3},
    };
    for (const Case& c : cases) {
        SilentServer server(c.silent, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        ASSERT_GT(server.port, 0);
        CServiceClient client;
        ASSERT_EQ(client.Setup(nullptr, "127.0.0.1", server.port, 0), kAdminSuccess);
        CStr reply;
        EXPECT_EQ(client.Command("GETSTATUS", -1, nullptr, nullptr, reply, 0), c.code) << c.silent;
        EXPECT_EQ(server.connections, c.connections) << c.silent;
        EXPECT_EQ(Text(reply), c.code == kAdminSuccess ? "ok" : "") << c.silent;
    }
}

TEST(ServiceClient, TokenRequestFallsBackToTheOwnSocketWhenTheLibraryGetsNoAnswer)
{
    // With one silent connection the library's attempt gets nothing and the second connection,
    // made by the own socket, gets the token. A total of 2 shows that the library did not try
    // again in between.
    SilentServer server(1, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nabc0123");
    ASSERT_GT(server.port, 0);
    CServiceClient client;
    ASSERT_EQ(client.Setup(nullptr, "127.0.0.1", server.port, 1), kAdminSuccess);
    EXPECT_EQ(client.GetToken(), 200);
    EXPECT_EQ(Text(client.GetTokenText()), "abc0123");
    EXPECT_EQ(server.connections, 2);
}

// A stand-in systemctl that records its calls and shows the unit running.
const char kClientSystemctl[] = R"(#!/bin/sh
dir=${0%/*}
printf '%s\n' "$*" >> "$dir/calls"
case "$*" in
*" show "*) printf 'LoadState=loaded\nActiveState=active\nSubState=running\nStatusText=Quarn - Running\nUnitFileState=enabled\n' ;;
esac
exit 0
)";

// Gives the client a service manager made of the script above, which notes each call in
// "bin/calls" and reports the unit as running whatever was done to it before.
class ServiceClientLocal : public ::testing::Test {
protected:
    void SetUp() override { places = StandInSystemd(folder, kClientSystemctl); }
    // The control calls made (status reads left out).
    std::vector<std::string> Controls()
    {
        std::vector<std::string> controls;
        std::istringstream lines(folder.Read("bin/calls"));
        for (std::string line; std::getline(lines, line);) {
            // Drops the first word of the call, so that the lists compared start with the verb. A
            // line without a space is kept whole, because npos + 1 wraps round to 0.
            if (line.find(" show ") == std::string::npos)
                controls.push_back(line.substr(line.find(' ') + 1));
        }
        return controls;
    }

    TempFolder folder;
    SystemdPlaces places;
};

TEST_F(ServiceClientLocal, StateOperationsGoThroughTheServiceManagerOnly)
{
    // A working server is there although the service should not need it: its empty record later
    // proves that the client did not turn to HTTP.
    AdminProtocolServer server;
    int port = FreeLoopbackPort();
    server.SetHost("127.0.0.1");
    server.SetPort(port);
    ASSERT_EQ(server.StartListening(nullptr, nullptr, nullptr, nullptr), kListenOk);
    ServingThread serving(server);

    CServiceClient client(places);
    client.SetPassword(kClientPassword);
    // Both a service name and an endpoint are given, and the service takes precedence for the
    // state operations.
    ASSERT_EQ(client.Setup("quarn", "127.0.0.1", port, 0), kAdminSuccess);
    ASSERT_TRUE(client.HasService());
    int32_t error = -1;
    EXPECT_EQ(client.GetStatus(&error), kServiceRunning);
    EXPECT_EQ(error, kAdminSuccess);
    EXPECT_EQ(client.Stop(&error), 1);
    EXPECT_EQ(error, kAdminSuccess);
    EXPECT_EQ(client.Pause(&error), 2);
    // Running: there is nothing to start.
    EXPECT_EQ(client.Start(&error), 4);
    EXPECT_EQ(error, kAdminWrongServiceState);
    EXPECT_EQ(Controls(), (std::vector<std::string>{"stop --no-block quarn.service",
                                                    "kill --kill-whom=main --signal=SIGUSR1 quarn.service"}));
    EXPECT_TRUE(server.Requests().empty());

    // Once an endpoint is set, the state goes over HTTP.
    server.Script("GETSTATUS", {200, "<STATUS>PAUSED</STATUS>"});
    ASSERT_EQ(client.SetEndpoint("127.0.0.1", port, 0), kAdminSuccess);
    // Setting an endpoint lets go of the service, so the same GetStatus now reports the server's
    // "paused" instead of the manager's "running".
    EXPECT_FALSE(client.HasService());
    EXPECT_EQ(client.GetStatus(&error), kServicePaused);
    EXPECT_EQ(server.Requests().size(), 2u);  // the challenge and the answer
}

TEST_F(ServiceClientLocal, WithoutTheManagerOrTheServiceStartSaysWhy)
{
    struct Case {
        const char* name;
        bool managerRuns;
        int32_t setup;
        int32_t startError;
    } const cases[] = {
        {"quarn", false, kAdminNoManager, kAdminNoManager},
        {"no such", true, kAdminSuccess, kAdminDoesNotExist},
    };
    for (const Case& c : cases) {
        SystemdPlaces where = places;
        // A copy, so that pointing the marker at a file that was not created affects this case
        // alone.
        if (!c.managerRuns)
            where.runningMarker = folder.Path("not-running");
        CServiceClient client(where);
        EXPECT_EQ(client.Setup(c.name, "127.0.0.1", 10000, 0), c.setup) << c.name;
        EXPECT_FALSE(client.HasService());
        // The endpoint is kept even when the service could not be used. Start does not fall back
        // to it, so nothing has to listen on the port given.
        EXPECT_TRUE(client.HasEndpoint());
        int32_t error = -1;
        EXPECT_EQ(client.Start(&error), 4);
        EXPECT_EQ(error, c.startError) << c.name;
    }
}

}  // namespace
