/*
 * Drives the client side of a small line protocol against a LineServer on loopback. LineClient
 * supplies the states, commands and response parsing, LineClients hands out work and records
 * results, and RunBoth polls server and client multiplexers in one thread until a condition holds.
 * The later fixture runs the server on its own thread, because CSimpleTCPClient blocks during an
 * exchange. Between them the tests cover plain and TLS traffic, connect failures, pending name
 * lookups and partial responses.
 */
#include "tests/support/temp_folder.h"
#include "line_protocol.h"
#include "tests/support/net/loopback.h"
#include "net/client_connection.h"
#include "net/multiplexed_client.h"
#include "net/net_result.h"
#include "net/simple_tcp_client.h"
#include "net/tls_credentials.h"
#include "net/tls_settings.h"
#include "tests/support/net/scripted_lookup.h"
#include "tests/support/net/test_certificate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One answer as HandleResponse received it, with the id of the state that was waiting for it.
struct Response {
    int32_t state;
    int code;
    std::string text;
};

// The client side of the line protocol: reads the greeting, sends "ECHO hi"
// and "QUIT", reading each answer.
class LineClient : public CClientConnection {
public:
    // The ids double as positions: AddStates adds the states in this order, and a later test
    // fetches the greeting state with states.GetAt(kGreeting).
    enum : int32_t { kConnect, kGreeting, kEcho, kQuit, kFinished };

    std::vector<Response> responses;

    void AddStates() override
    {
        // Each row gives a state's id, the state that follows its answer, and its name. kFinished
        // leads to itself, so the chain ends there.
        for (auto [id, next, name] : {std::tuple{kConnect, kGreeting, "connect"},
                                      std::tuple{kGreeting, kEcho, "greeting"},
                                      std::tuple{kEcho, kQuit, "echo"},
                                      std::tuple{kQuit, kFinished, "quit"},
                                      std::tuple{kFinished, kFinished, "finished"}}) {
            CState* state = new CState(id, next, kFinished, name);
            AddState(&state);
        }
        machine->startState = kConnect;
        machine->finishedState = kFinished;
    }

    const char* GetProtocolName() override { return "LINE"; }

    // Prepares one step of the dialogue and returns the current id, so the machine stays in this
    // state until the answer is there. Clearing the receive buffer matters: ReadResponse searches
    // from its start and would otherwise find the previous line again and take it for the new
    // answer.
    int SendCommand(CState* state) override
    {
        const char* command = state->id == kEcho ? "ECHO hi\r\n" : state->id == kQuit ? "QUIT\r\n" : "";
        ResetReceive();  // the answer read before is done with
        // In the greeting state there is no command, as the server speaks first; the client goes
        // straight to waiting.
        if (*command) {
            send.text.Set(static_cast<int32_t>(std::strlen(command)), command);
            SetSending(1);
        }
        AwaitResponse();
        return state->id;
    }

    // Returns 0 while the buffer holds no complete line, leaving code and text alone so that more
    // bytes can arrive. For "220 hello\r\n" the newline is at offset 10, so 11 bytes are copied,
    // line end included, and the code is 220. An answer without leading digits, such as the echo,
    // gives code 0.
    int ReadResponse(CState* state, int* code, CStr& text) override
    {
        const char* end = static_cast<const char*>(std::memchr(receive.data, '\n', receive.length));
        if (!end)
            return 0;
        text.Set(static_cast<int32_t>(end - receive.data + 1), receive.data);
        *code = std::atoi(receive.data);
        return 1;
    }

    // Records the answer and returns the following state, which is what moves the machine on:
    // greeting, echo, quit, finished.
    int HandleResponse(CState* state, int code, const char* text) override
    {
        responses.push_back({state->id, code, text});
        return state->next;
    }
};

struct ConnectFailure {
    int code;
    std::string text;
};

// A client multiplexer whose work is a plain counter: a test sets tasks, and idle connections take
// one each until it reaches 0.
class LineClients : public CMultiplexedClient {
public:
    int tasks = 0;
    std::vector<ConnectFailure> failures;
    std::vector<LineClient*> finished;

    explicit LineClients(int32_t count) : CMultiplexedClient("lines", count) {}

    CClientConnection* NewConnection() override { return new LineClient; }

    // Returns 0 when there is nothing to do and 1 when the connection has been given work. The
    // endpoint is copied from defaultEndpoint at this moment, so a test can change the default
    // between tasks.
    int StartConnection(CMultiplexerConnection* connection, CSocketSet* set) override
    {
        if (tasks == 0)
            return 0;
        --tasks;
        // The cast holds because NewConnection creates nothing but LineClient objects.
        auto* client = static_cast<LineClient*>(connection);
        client->endpoint.SetFrom(defaultEndpoint);
        client->credentials.user.Set(5, "alice");
        client->SetState(LineClient::kConnect);
        return 1;
    }

    // Copies the error before resetting the connection. The failure test relies on the reset when
    // it expects an inactive connection without a socket.
    int OnConnectionError(CMultiplexerConnection* connection, int code, const char* text) override
    {
        failures.push_back({code, text});
        static_cast<LineClient*>(connection)->Reset(0);
        return 1;
    }

    // The stored pointers are not owned here; tests check whether the list is empty and read the
    // results through At.
    void OnConnectionFinished(CClientConnection* connection, int flag) override
    {
        finished.push_back(static_cast<LineClient*>(connection));
    }

    LineClient* At(int32_t i) { return static_cast<LineClient*>(connections.GetAt(i)); }
};

// Passes of a server and a client multiplexer together, as the main loop
// runs them, until done says so.
template <class Done>
void RunBoth(LineServer& server, LineClients& clients, Done done, int timeoutMs = 10000)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the first pass. Running out of time returns silently, so
    // callers have to check afterwards that what they waited for has happened.
    while (!done() && std::chrono::steady_clock::now() < until) {
        // Each pass starts with a fresh set. Both sides must register their sockets before the
        // wait and be polled after it, since they share this one thread and neither would progress
        // while the other blocked.
        CSocketSet set;
        server.PrepareSelect(&set);
        clients.PrepareSelect(&set);
        set.Wait(10);
        server.Poll(&set);
        clients.Poll(&set);
    }
}

class ClientAndServer : public testing::Test {
protected:
    LineServer server{2};
    LineClients clients{2};
    int port = 0;

    void SetUp() override
    {
        server.greeting = "220 hello\r\n";
        port = FreeLoopbackPort();
        server.SetHost("127.0.0.1");
        server.SetPort(port);
        // A failed assertion in SetUp keeps the test body from running, so the tests can count on
        // a listening server.
        ASSERT_EQ(server.StartListening(nullptr, nullptr, nullptr, nullptr), kListenOk);
        server.AdjustConnections();
        clients.AdjustConnections();
        clients.defaultEndpoint.Set("127.0.0.1", port, 0);
    }
};

TEST_F(ClientAndServer, AClientSendsCommandsAndReadsEachResponse)
{
    clients.tasks = 1;
    bool listed = false;
    RunBoth(server, clients, [&] {
        // The status is captured once in mid-dialogue, while the client awaits an answer. After
        // the run the connection is inactive, as checked below, and would be too late a source for
        // a live status.
        if (!listed && clients.At(0)->IsAwaitingResponse()) {
            CStr xml;
            clients.WriteStatusXML(0, 0, xml, 1);
            std::string text = xml.data;
            listed = text.find("<multiplexer type=\"client\" name=\"lines\"") == 0 &&
                     text.find("\" port=\"" + std::to_string(port) +
                               "\" protocol=\"LINE\" login=\"alice\" server=\"127.0.0.1\" recvkbps=") !=
                         std::string::npos;
        }
        return !clients.finished.empty();
    });
    LineClient* client = clients.At(0);
    ASSERT_EQ(client->responses.size(), 3u);
    EXPECT_EQ(client->responses[0].text, "220 hello\r\n");
    EXPECT_EQ(client->responses[0].code, 220);
    EXPECT_EQ(client->responses[1].text, "ECHO hi\r\n");
    EXPECT_EQ(client->responses[2].text, "221 bye\r\n");
    EXPECT_EQ(client->responses[2].state, LineClient::kQuit);
    EXPECT_TRUE(listed) << "the status names port, protocol, login and server";
    EXPECT_TRUE(clients.failures.empty());
    EXPECT_FALSE(client->IsActive());
    EXPECT_EQ(client->connected, 0);
    EXPECT_EQ(client->endpoint.changed, 0);
    // GetTraceName appends to what the string already holds: the folder stays in front, followed
    // by protocol name, server, underscore and port.
    CStr trace("logs/");
    client->GetTraceName(trace);
    EXPECT_EQ(std::string(trace.data), "logs/LINE127.0.0.1_" + std::to_string(port) + ".log");
}

TEST_F(ClientAndServer, ATLSEndpointTalksThroughItsSession)
{
    TempFolder folder;
    // Credentials and the TLS port are set before StartListening is called a second time; SetUp
    // has already opened the plain port.
    server.credentials = std::make_unique<CSchannelCredentials>();
    ASSERT_EQ(LoadTestCredentials(*server.credentials, folder, "Client"), 0);
    int sslPort = FreeLoopbackPort();
    server.SetSSLHost("127.0.0.1");
    server.SetSSLPort(sslPort);
    ASSERT_EQ(server.StartListening(nullptr, nullptr, nullptr, nullptr), kListenOk);
    clients.defaultEndpoint.Set("127.0.0.1", sslPort, 1);
    // Peer verification is switched off because this test is about the traffic and not about
    // trust, which the blocking client's TLS test covers.
    clients.defaultEndpoint.SetVerifyPeer(0);
    clients.tasks = 1;
    RunBoth(server, clients, [&] { return !clients.finished.empty(); });
    LineClient* client = clients.At(0);
    ASSERT_EQ(client->responses.size(), 3u);
    EXPECT_EQ(client->responses[0].text, "220 hello\r\n");
    EXPECT_EQ(client->responses[1].text, "ECHO hi\r\n");
    EXPECT_EQ(client->responses[2].text, "221 bye\r\n");
    EXPECT_TRUE(clients.failures.empty());
}

TEST_F(ClientAndServer, ConnectFailuresCarryTheirTextAndLeaveNoSocket)
{
    // An empty host gives a different message with TLS than without. The bind address belongs to a
    // range reserved for documentation, so no local interface should hold it and the bind fails
    // before any connection is made.
    struct Case {
        int ssl;
        const char* host;
        const char* bind;
        const char* text;
    } cases[] = {
        {0, "", "", "Couldn't connect socket"},
        {1, "", "", "Couldn't connect to empty hostname"},
        {0, "127.0.0.1", "192.0.2.1", "Couldn't bind socket to 192.0.2.1"},
        {1, "127.0.0.1", "192.0.2.1", "Couldn't bind SSL socket to 192.0.2.1"},
    };
    for (const Case& c : cases) {
        clients.failures.clear();
        clients.finished.clear();
        clients.defaultEndpoint.Set(c.host, port, c.ssl);
        clients.defaultEndpoint.SetBindAddress(c.bind);
        // A single task means a single attempt. StartConnection counts it down to 0, so the failed
        // connection is not started again and exactly one failure is expected.
        clients.tasks = 1;
        RunBoth(server, clients, [&] { return !clients.failures.empty(); }, 2000);
        ASSERT_EQ(clients.failures.size(), 1u) << c.text;
        EXPECT_EQ(clients.failures[0].code, -1) << c.text;
        EXPECT_EQ(clients.failures[0].text, c.text);
        EXPECT_EQ(clients.At(0)->socket, nullptr) << c.text;
        EXPECT_FALSE(clients.At(0)->IsActive()) << c.text;
    }
}

TEST_F(ClientAndServer, APendingLookupKeepsTheConnectStateAndIsAskedAgain)
{
    ScriptedLookup lookup;
    InstalledLookup installed(&lookup);
    lookup.answer = -3;
    clients.defaultEndpoint.Set("mail.example.org", port, 0);
    clients.tasks = 1;
    // The condition is never true, so each call runs until its 10 ms are over. The lookup answers
    // -3 all this time, and the client must stay in kConnect with no socket, nothing to send and
    // no failure reported.
    for (int pass = 0; pass < 3; ++pass)
        RunBoth(server, clients, [] { return false; }, 10);
    LineClient* client = clients.At(0);
    EXPECT_TRUE(client->IsActive());
    EXPECT_EQ(client->GetState(), LineClient::kConnect);
    EXPECT_EQ(client->sending, 0);
    EXPECT_EQ(client->socket, nullptr);
    EXPECT_GE(lookup.calls, 2);
    EXPECT_TRUE(clients.failures.empty());

    // With the answer now 0 the same task continues without being started again and reaches the
    // finished state.
    lookup.answer = 0;
    RunBoth(server, clients, [&] { return !clients.finished.empty(); });
    ASSERT_EQ(client->responses.size(), 3u);
    EXPECT_EQ(client->responses[0].text, "220 hello\r\n");
}

// Steps the machine by hand over a socket pair, without a multiplexer, so that the test decides
// exactly which bytes have arrived at each RunState.
TEST(ClientConnection, AnIncompleteResponseKeepsReceivingAndANewStateStopsIt)
{
    LineClient client;
    client.Init();
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    auto* socket = new CSocket;
    socket->Attach(ends[0], 1);
    client.SetSocket(socket);
    client.SetState(LineClient::kGreeting);
    CState* greeting = client.machine->states.GetAt(LineClient::kGreeting);
    client.AwaitResponse();

    EXPECT_EQ(client.RunState(greeting), LineClient::kGreeting);
    EXPECT_EQ(client.receiving, 1);
    // Puts seven bytes without a line end straight into the receive buffer. RunState must return
    // the same state and keep them, so that the next piece completes "220 hello".
    client.receive.Set(7, "220 hel");
    EXPECT_EQ(client.RunState(greeting), LineClient::kGreeting);
    EXPECT_EQ(client.receiving, 1);
    EXPECT_EQ(client.receive.length, 7) << "what came so far stays";
    client.receive.AppendSz("lo\r\n");
    // The line is complete now, so RunState returns the next state and both receiving and waiting
    // must be off before the next command.
    EXPECT_EQ(client.RunState(greeting), LineClient::kEcho);
    EXPECT_EQ(client.receiving, 0);
    EXPECT_EQ(client.IsAwaitingResponse(), 0);
    close(ends[1]);
}

// A server thread of its own for the blocking client.
class ServedInBackground : public testing::Test {
protected:
    LineServer server{2};
    int port = 0;
    CThread loop{"Serving"};

    // To be called once the server is listening, because from here on the loop thread works on the
    // server. The stop request is looked at between passes.
    void Serve()
    {
        server.AdjustConnections();
        loop.StartBody([this](std::stop_token stop) {
            while (!stop.stop_requested())
                server.Pass(10);
        });
    }

    // The thread is stopped first, so nothing is using the server when the fixture's members are
    // destroyed. The TLS settings go back to their defaults because a test may have replaced them
    // and they outlive the fixture.
    void TearDown() override
    {
        loop.Stop();
        SetTLSSettings(TLSSettings());
    }
};

TEST_F(ServedInBackground, TheBlockingClientExchangesOneRequest)
{
    port = FreeLoopbackPort();
    server.SetHost("127.0.0.1");
    server.SetPort(port);
    ASSERT_EQ(server.StartListening(nullptr, nullptr, nullptr, nullptr), kListenOk);
    Serve();
    CSimpleTCPClient client;
    client.endpoint.Set("127.0.0.1", port, 0);
    client.SetRequest("ECHO ping\r\n");
    CStr* answer = nullptr;
    EXPECT_EQ(client.Exchange(&answer, 5, 5), 0);
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer->data, "ECHO ping\r\n");
    // The answer belongs to the caller. The pointer is then reused for the failing exchange, which
    // has to set it to null itself.
    delete answer;

    int refusing = 0;
    int held = HoldRefusingLoopbackPort(&refusing);
    ASSERT_GE(held, 0);
    CSimpleTCPClient nobody;
    nobody.endpoint.Set("127.0.0.1", refusing, 0);
    nobody.SetRequest("ECHO ping\r\n");
    EXPECT_EQ(nobody.Exchange(&answer, 1, 1), -1);
    EXPECT_EQ(answer, nullptr);
    close(held);
}

TEST_F(ServedInBackground, TLSClientsCheckTheServerUnlessTheEndpointSaysNot)
{
    TempFolder folder;
    server.credentials = std::make_unique<CSchannelCredentials>();
    ASSERT_EQ(LoadTestCredentials(*server.credentials, folder, "Checked"), 0);
    server.SetPort(0);
    port = FreeLoopbackPort();
    server.SetSSLHost("127.0.0.1");
    server.SetSSLPort(port);
    ASSERT_EQ(server.StartListening(nullptr, nullptr, nullptr, nullptr), kListenOk);
    Serve();

    // Folds the return code and the answer into one string, so "-1 " means failure with no text.
    // The null checks are needed for that case.
    auto exchange = [&](int verify) {
        CSimpleTCPClient client;
        client.endpoint.Set("127.0.0.1", port, 1);
        client.endpoint.SetVerifyPeer(verify);
        client.SetRequest("ECHO secret\r\n");
        CStr* answer = nullptr;
        int rc = client.Exchange(&answer, 5, 5);
        std::string text = answer && answer->data ? answer->data : "";
        delete answer;
        return std::to_string(rc) + " " + text;
    };
    // Three steps with one server: verification fails with the default settings, passes when the
    // endpoint turns it off, and passes with verification on once the server's own certificate is
    // configured as the CA file.
    EXPECT_EQ(exchange(1), "-1 ") << "a certificate nobody vouches for";
    EXPECT_EQ(exchange(0), "0 ECHO secret\r\n");
    TLSSettings trusting;
    trusting.caFile = folder.Path("certs/Checked.pem");
    SetTLSSettings(trusting);
    EXPECT_EQ(exchange(1), "0 ECHO secret\r\n");
}

}  // namespace
