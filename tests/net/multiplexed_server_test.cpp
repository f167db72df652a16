/*
 * Runs a line-protocol server with a fixed pool of connections against real sockets, from binding
 * its ports through accepting, serving and closing clients to a TLS handshake. A test sets host
 * and port, calls StartListening, fills the pool with AdjustConnections and then drives the server
 * by calling Pass. Because the passes run on the test's own thread, a client that blocks gets a
 * second thread, while a client on the same thread is read without waiting between passes.
 * Connecting needs no pass, since the kernel completes it in the listen backlog. Other tests take
 * a pass apart into its steps, or check how failed binds are reported and retried.
 */
#include "platform/thread.h"
#include "tests/support/temp_folder.h"
#include "foundation/containers/sz_list.h"
#include "foundation/containers/xsz_list.h"
#include "line_protocol.h"
#include "tests/support/net/loopback.h"
#include "openssl_client.h"
#include "net/ip_match_list.h"
#include "net/net_result.h"
#include "net/tls_credentials.h"
#include "platform/spawn.h"
#include "tests/support/net/test_certificate.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A blocking client socket connected to 127.0.0.1:port; -1 on failure.
int ConnectTo(int port)
{
    int handle = ConnectLoopbackRaw(port);
    if (handle < 0)
        return -1;
    // Reads on this socket give up after 10 seconds, so a server that never answers makes a test
    // fail on a short line instead of hanging it.
    timeval limit{10, 0};
    setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return handle;
}

// Reads until the text ends with a line feed (or the peer closes).
std::string ReadLine(int handle)
{
    std::string text;
    char c;
    // Reading one byte at a time leaves the bytes behind the line feed in the socket for the next
    // call. A timeout or an error ends the loop as a close does, so an empty text can mean any of
    // the three.
    while (recv(handle, &c, 1, 0) == 1) {
        text += c;
        if (c == '\n')
            break;
    }
    return text;
}

bool SendText(int handle, const std::string& text)
{
    // A send that takes only part of the text counts as a failure. MSG_NOSIGNAL turns a write to a
    // closed peer into an error; without it the signal would end the test program.
    return send(handle, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Serves while reading a line from a client of the test's own thread.
std::string ServeUntilLine(LineServer& server, int handle)
{
    std::string text;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        server.Pass(5);
        char c;
        ssize_t n;
        // A blocking read would stop the passes that are to produce the answer. When nothing has
        // come yet, recv gives -1 and the outer loop runs another pass.
        while ((n = recv(handle, &c, 1, MSG_DONTWAIT)) == 1) {
            text += c;
            if (c == '\n')
                return text;
        }
        // Zero means that the peer has closed, so no more can come. The text returned then, or
        // after the 5 seconds, may lack its line feed.
        if (n == 0)
            break;
    }
    return text;
}

// Runs passes until done or timeoutMs.
void RunUntil(LineServer& server, const std::atomic<bool>& done, int timeoutMs = 20000)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Reaching the limit is not reported here, so callers have to check what the client gathered.
    // The flag is atomic because the client's thread sets it.
    while (!done && std::chrono::steady_clock::now() < until)
        server.Pass(20);
}

// A server with a pool of two connections, listening on a free loopback port with no SSL port. A
// fatal failure in SetUp keeps the test body from running.
class ListeningServer : public testing::Test {
protected:
    LineServer server{2};
    int port = 0;

    void SetUp() override
    {
        port = FreeLoopbackPort();
        ASSERT_NE(port, 0);
        server.SetHost("127.0.0.1");
        server.SetPort(port);
        int plainResult = 1, sslResult = 1;
        ASSERT_EQ(server.StartListening(&plainResult, &sslResult, nullptr, nullptr), kListenOk);
        EXPECT_EQ(plainResult, kListenOk);
        EXPECT_EQ(sslResult, kListenOk);  // no SSL port: nothing to do
        server.AdjustConnections();
    }
};

TEST_F(ListeningServer, ClientsTalkTheLineProtocolAndConnectionsAreReused)
{
    server.greeting = "220 ready\r\n";
    // SetUp has already filled the pool, so it is emptied and filled again now that the greeting
    // is set.
    server.connections.DeleteAll();
    server.AdjustConnections();
    std::atomic<bool> done{false};
    std::vector<std::string> heard;
    CThread client("Client");
    client.StartBody([&](std::stop_token) {
        // Three clients come one after another to a pool of two, so at least one connection has to
        // serve a second client. The count of 2 at the end shows that the pool did not grow.
        for (int round = 0; round < 3; ++round) {
            int handle = ConnectTo(port);
            heard.push_back(ReadLine(handle));
            SendText(handle, "ECHO one\r\nECHO two\r\n");
            std::string first = ReadLine(handle);
            // Both commands went out in one write and each has its own answer. The first line is
            // read in a statement of its own, which fixes the order of the two reads.
            heard.push_back(first + ReadLine(handle));
            SendText(handle, "NOOP\r\n");
            heard.push_back(ReadLine(handle));
            SendText(handle, "QUIT\r\n");
            heard.push_back(ReadLine(handle));
            heard.push_back(ReadLine(handle));  // empty: closed
            close(handle);
        }
        done = true;
    });
    RunUntil(server, done);
    client.Join();
    // Each round adds five entries, so round 2 starts at index 10. The list needs no lock, as it
    // is read only after Join.
    ASSERT_EQ(heard.size(), 15u);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(heard[round * 5], "220 ready\r\n");
        EXPECT_EQ(heard[round * 5 + 1], "ECHO one\r\nECHO two\r\n");
        EXPECT_EQ(heard[round * 5 + 2], "500 NOOP\r\n");
        EXPECT_EQ(heard[round * 5 + 3], "221 bye\r\n");
        EXPECT_EQ(heard[round * 5 + 4], "");
    }
    EXPECT_EQ(server.connections.count, 2);
}

// A line begun in the same write as a command is kept while the command is
// answered, and runs once its end comes.
TEST_F(ListeningServer, ALineBegunBehindACommandRunsWhenItEnds)
{
    int handle = ConnectTo(port);
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(SendText(handle, "ECHO one\r\nECHO tw"));
    EXPECT_EQ(ServeUntilLine(server, handle), "ECHO one\r\n");
    ASSERT_TRUE(SendText(handle, "o\r\n"));
    EXPECT_EQ(ServeUntilLine(server, handle), "ECHO two\r\n");
    close(handle);
}

TEST(MultiplexedServer, TwoThousandClientsAreServedAtOnce)
{
    constexpr int kClients = 2000;
    constexpr int kBatch = 100;  // well inside the listen backlog
    // Both ends of every connection are open in this one process, which takes 4000 descriptors for
    // 2000 clients; 100 more are left for everything else.
    if (RaiseFileLimit(2 * kClients + 100) < 2 * kClients + 100)
        GTEST_SKIP() << "the open-file limit is too low";
    LineServer server(kClients);
    int port = FreeLoopbackPort();
    server.SetHost("127.0.0.1");
    server.SetPort(port);
    ASSERT_EQ(server.StartListening(nullptr, nullptr, nullptr, nullptr), kListenOk);
    server.AdjustConnections();

    std::atomic<bool> done{false};
    // The full size is set before the thread starts, so the client fills existing entries while
    // the server runs, and the test reads them after Join.
    std::vector<std::string> echoes(kClients);
    CThread client("Client");
    client.StartBody([&](std::stop_token) {
        auto line = [](int i) { return "ECHO " + std::to_string(i) + "\r\n"; };
        std::vector<int> handles;
        // The last client of each batch is answered only once the server
        // has taken the batch, so the backlog never overflows.
        for (int i = 0; i < kClients; ++i) {
            handles.push_back(ConnectTo(port));
            // This picks clients 99, 199 and so on up to 1999. The two loops below use the same
            // condition to leave them out, as they have had their answers.
            if ((i + 1) % kBatch == 0) {
                SendText(handles[i], line(i));
                echoes[i] = ReadLine(handles[i]);
            }
        }
        for (int i = 0; i < kClients; ++i) {
            if ((i + 1) % kBatch != 0)
                SendText(handles[i], line(i));
        }
        for (int i = 0; i < kClients; ++i) {
            if ((i + 1) % kBatch != 0)
                echoes[i] = ReadLine(handles[i]);
        }
        // No client closes before the last echo has been read, so all 2000 are connected at once
        // and mostActive can reach kClients.
        for (int handle : handles)
            close(handle);
        done = true;
    });
    int32_t mostActive = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < until) {
        server.Pass(20);
        mostActive = std::max(mostActive, server.activeCount);
    }
    client.Join();
    EXPECT_EQ(mostActive, kClients);
    int wrong = 0;
    for (int i = 0; i < kClients; ++i)
        wrong += echoes[i] != "ECHO " + std::to_string(i) + "\r\n";
    EXPECT_EQ(wrong, 0);
    // The closes come back as errors of the connections, which go idle.
    for (int pass = 0; pass < 200 && server.activeCount > 0; ++pass)
        server.Pass(10);
    EXPECT_EQ(server.activeCount, 0);
}

TEST(MultiplexedServer, AConnectionThatTurnsToReadingIsWaitedOnInTheSamePass)
{
    LineServer server(1);
    server.AdjustConnections();
    // No listener is involved: one end of a socket pair is put into the connection by hand, and
    // the state is set to the one in which it waits for a command.
    LineConnection* connection = server.At(0);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    auto* socket = new CServerSocket;
    socket->Attach(ends[0], 1);
    connection->SetSocket(socket);
    connection->SetState(LineConnection::kCommand);
    ASSERT_TRUE(SendText(ends[1], "ECHO waiting\r\n"));

    // The step before the wait turns receiving on; the wait must include it,
    // or the line would sit unread until something else woke the loop.
    CSocketSet set;
    server.PrepareSelect(&set);
    EXPECT_TRUE(connection->receiving);
    // The line was sent before this call, so a wait of zero is enough to find it. Had
    // PrepareSelect left the socket out of the set, it would not show as readable.
    set.Select(0);
    EXPECT_TRUE(set.IsReadable(ends[0]));
    server.Poll(&set);
    EXPECT_EQ(connection->dispatched, std::vector<std::string>{"ECHO waiting\r\n"});
    close(ends[1]);
}

TEST_F(ListeningServer, AFullPoolLeavesNewClientsInTheBacklog)
{
    std::vector<int> clients;
    // All three connects succeed although the pool holds two, because the third is completed by
    // the kernel and stays in the backlog.
    for (int i = 0; i < 3; ++i)
        clients.push_back(ConnectTo(port));
    for (int pass = 0; pass < 50 && server.activeCount < 2; ++pass)
        server.Pass(10);
    CSocketSet set;
    server.PrepareSelect(&set);
    EXPECT_EQ(server.activeCount, 2);
    EXPECT_EQ(server.Wait(0), 1) << "busy connections need no wait";
    // The third client is still waiting to be accepted, so the listener would show as readable
    // here if it were in the set.
    set.Select(50);
    EXPECT_FALSE(set.IsReadable(server.plain.socket.handle)) << "the listener is left out";

    // Once a client leaves, the third one is taken.
    SendText(clients[0], "QUIT\r\n");
    EXPECT_EQ(ServeUntilLine(server, clients[0]), "221 bye\r\n");
    // This line may be sent before the server has accepted the client. The kernel keeps it until a
    // freed connection takes the socket and reads it.
    SendText(clients[2], "ECHO third\r\n");
    EXPECT_EQ(ServeUntilLine(server, clients[2]), "ECHO third\r\n");
    for (int handle : clients)
        close(handle);
}

TEST_F(ListeningServer, ConnectionsAreClosedByUidAndListedWithThePorts)
{
    std::vector<int> clients = {ConnectTo(port), ConnectTo(port)};
    for (int pass = 0; pass < 50 && server.activeCount < 2; ++pass)
        server.Pass(10);
    ASSERT_EQ(server.activeCount, 2);
    CStr xml;
    server.WriteStatusXML(0, 0, xml, 1);
    std::string text = xml.data;
    // One search for the whole run of text also fixes the order: the standard port, the disabled
    // SSL port, and then an active connection.
    EXPECT_NE(text.find("<port type=\"standard\" number=\"" + std::to_string(port) +
                        "\" host=\"127.0.0.1\" status=\"listen\"/>\r\n<port type=\"ssl\" "
                        "status=\"disabled\"/>\r\n<connect active=\"true\""),
              std::string::npos)
        << text;
    CStr paused;
    server.WriteStatusXML(1, 0, paused, 0);
    EXPECT_NE(std::string(paused.data).find("status=\"paused\""), std::string::npos);

    // The id is given in capitals, after an unknown name and a blank. The result of 1 shows that
    // case is ignored, the blank is skipped, and a name that matches nothing is not counted.
    std::string second = server.At(1)->id.data;
    for (char& c : second)
        c = static_cast<char>(toupper(c));
    EXPECT_EQ(server.CloseConnections(("nothere, " + second).c_str()), 1);
    EXPECT_TRUE(server.At(0)->IsActive());
    EXPECT_FALSE(server.At(1)->IsActive());
    // No pass is run between the call and this read, so CloseConnections itself has to close the
    // socket.
    EXPECT_EQ(ReadLine(clients[1]), "") << "closed";
    for (int handle : clients)
        close(handle);
}

TEST_F(ListeningServer, RefusedClientsAreReportedAndNeverReachAConnection)
{
    server.plain.socket.matchList = std::make_unique<CIPMatchList>();
    auto* disallowed = new CSZList;
    disallowed->AddCopy("127.0.0.1");
    server.plain.socket.matchList->SetLists(nullptr, &disallowed, nullptr);
    // The connect itself succeeds, since the kernel completes it before the server can look at the
    // address. The client learns of the refusal only by the close, which it reads as an empty
    // line.
    int client = ConnectTo(port);
    for (int pass = 0; pass < 50 && server.refused.empty(); ++pass)
        server.Pass(10);
    EXPECT_EQ(server.refused, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(server.activeCount, 0);
    EXPECT_EQ(ReadLine(client), "");
    close(client);
}

TEST_F(ListeningServer, ChangedSettingsRebindOnTheNextStart)
{
    server.SetPort(port);
    EXPECT_EQ(server.plain.listening, 1) << "the same port changes nothing";
    int other = FreeLoopbackPort();
    server.SetPort(other);
    // A different port ends the listening at once, but the new one is bound only by the
    // StartListening that follows.
    EXPECT_EQ(server.plain.listening, 0);
    EXPECT_EQ(server.StartListening(nullptr, nullptr, nullptr, nullptr), kListenOk);
    int client = ConnectTo(other);
    EXPECT_GE(client, 0);
    close(client);
    server.Stop();
    EXPECT_EQ(server.plain.listening, 0);
    // Stop closes the listener, so the connect below is refused, yet it leaves the server enabled.
    EXPECT_EQ(server.enabled, 1);
    EXPECT_EQ(ConnectTo(other), -1);
}

TEST(MultiplexedServer, APortHeldByAnotherProgramIsReportedWithItsName)
{
    int port = FreeLoopbackPort();
    std::string portText = std::to_string(port);
    const char* argv[] = {"/usr/bin/python3", "-c",
                          "import socket, sys, time\n"
                          "s = socket.socket()\n"
                          "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
                          "s.listen()\n"
                          "time.sleep(30)\n",
                          portText.c_str(), nullptr};
    SpawnOptions options;
    CChildProcess holder;
    ASSERT_EQ(holder.Start(argv[0], argv, options), 0);
    int probe = -1;
    // The child needs time to start and bind. Up to 250 tries with 20 milliseconds between them
    // give it about 5 seconds, and a successful connect proves that it holds the port before the
    // server tries.
    for (int i = 0; i < 250 && probe < 0; ++i) {
        probe = ConnectTo(port);
        if (probe < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(probe, 0) << "the holder never listened";
    close(probe);

    LineServer server(1, port);
    server.SetHost("127.0.0.1");
    CXSZList* owners = nullptr;
    int plainResult = 0;
    time_t before = time(nullptr);
    EXPECT_EQ(server.StartListening(&plainResult, nullptr, &owners, program_invocation_short_name),
              kListenPortOwned);
    EXPECT_EQ(plainResult, kListenPortOwned);
    ASSERT_NE(owners, nullptr);
    ASSERT_EQ(owners->count, 1);
    // Only the beginning is compared, because the reported name may carry more text after python3.
    EXPECT_EQ(std::string(owners->items[0]).rfind("python3", 0), 0u) << owners->items[0];
    EXPECT_STREQ(server.lastError.data, "Port and bind host combination already in use");
    EXPECT_EQ(server.plain.listening, 0);
    EXPECT_EQ(server.plain.socket.handle, -1);
    // The next try is due one step after the failure, however long the
    // start took on a loaded machine.
    time_t after = time(nullptr);
    // The clock was read before the start, so this moment cannot be later than the failure, and
    // the retry must not be due yet.
    EXPECT_FALSE(server.IsListenRetryDue(before));
    EXPECT_TRUE(server.IsListenRetryDue(after + CMultiplexedServer::kRetryStepSeconds));
    // The list that StartListening made belongs to the caller.
    delete owners;
}

TEST(MultiplexedServer, APortInUseIsTriedAgainLaterWithoutWaiting)
{
    CServerSocket holder;
    int port = ListenLoopback(holder);
    LineServer server(1, port);
    server.SetHost("127.0.0.1");
    CXSZList* owners = nullptr;
    // The due times count from each failure; the clock is read on both sides
    // of it, so that a slow call on a loaded machine moves neither bound.
    // Neither failure waits for its retry: each call returns before the
    // retry it sets is due.
    time_t before = time(nullptr);
    // This process holds the port itself, so no other program is named.
    EXPECT_EQ(server.StartListening(nullptr, nullptr, &owners, program_invocation_short_name),
              kListenBindFailed);
    time_t after = time(nullptr);
    EXPECT_TRUE(owners == nullptr || owners->count == 0);
    EXPECT_STREQ(server.lastError.data, "Port and bind host combination already in use");
    EXPECT_EQ(server.listenFailures, 1);
    EXPECT_FALSE(server.IsListenRetryDue(after));
    // If before is 100, the failure came at 100 or later and the retry is due at 105 or later, so
    // 104 is too early on any machine. Counting 5 from after can only land on the due time or
    // behind it.
    EXPECT_FALSE(server.IsListenRetryDue(before + 4));
    EXPECT_TRUE(server.IsListenRetryDue(after + 5));
    // Each failure waits 5 seconds longer.
    before = time(nullptr);
    EXPECT_EQ(server.StartListening(nullptr, nullptr, nullptr, nullptr), kListenBindFailed);
    after = time(nullptr);
    EXPECT_EQ(server.listenFailures, 2);
    EXPECT_FALSE(server.IsListenRetryDue(after));
    // The second wait is 10 seconds, so the same bounds move to 9 after the earlier reading and 10
    // after the later one.
    EXPECT_FALSE(server.IsListenRetryDue(before + 9));
    EXPECT_TRUE(server.IsListenRetryDue(after + 10));

    holder.Close();
    EXPECT_EQ(server.StartListening(nullptr, nullptr, nullptr, nullptr), kListenOk);
    EXPECT_EQ(server.listenFailures, 0);
    // A successful start sets the failure count back to 0 and leaves no retry pending, so even a
    // time far past the old due time reports none.
    EXPECT_FALSE(server.IsListenRetryDue(after + 100));
    delete owners;
}

TEST(MultiplexedServer, ABindHostThatIsNotOursGivesTheSystemText)
{
    LineServer server(1, FreeLoopbackPort());
    // This address comes from a block reserved for documentation, which no interface should carry,
    // so the bind fails for the host and not for the port.
    server.SetHost("192.0.2.1");
    EXPECT_EQ(server.StartListening(nullptr, nullptr, nullptr, nullptr), kListenBindFailed);
    EXPECT_STREQ(server.lastError.data,
                 "Cannot contact/assign requested address. Host does not exist (client), or Host "
                 "binding IP is incorrect (server)");
}

// What s_client prints, collected while it runs.
class Collected : public CChildOutputSink {
public:
    void Output(int, const char* bytes, size_t length) override
    {
        // Output runs on the thread that waits for the child while the test's thread calls Text,
        // so both take the lock, and Text returns a copy that stays valid after the lock is
        // released.
        std::lock_guard<std::mutex> hold(lock);
        text.append(bytes, length);
    }
    std::string Text()
    {
        std::lock_guard<std::mutex> hold(lock);
        return text;
    }

private:
    std::mutex lock;
    std::string text;
};

// Bytes waiting to be read on a socket.
int Pending(int handle)
{
    // Starting from 0 makes a failed ioctl count as nothing pending.
    int count = 0;
    ioctl(handle, FIONREAD, &count);
    return count;
}

TEST(MultiplexedServer, ATLSHandshakeFedOneByteAtATimeCompletesWithOpenSSL)
{
    TempFolder folder;
    LineServer server(1);
    server.greeting = "220 quarn ready\r\n";
    server.credentials = std::make_unique<CSchannelCredentials>();
    ASSERT_EQ(LoadTestCredentials(*server.credentials, folder, "OneByte"), 0);
    // The plain port is switched off, so the one connection in the pool can only be taken through
    // the SSL port.
    server.SetPort(0);
    int sslPort = FreeLoopbackPort();
    server.SetSSLHost("127.0.0.1");
    server.SetSSLPort(sslPort);
    int sslResult = 1;
    ASSERT_EQ(server.StartListening(nullptr, &sslResult, nullptr, nullptr), kListenOk);
    EXPECT_EQ(sslResult, kListenOk);
    server.AdjustConnections();

    // s_client talks to a relay of the test, which hands its bytes on to
    // the server one at a time.
    CServerSocket relay;
    int relayPort = ListenLoopback(relay);
    CChildProcess client;
    ASSERT_EQ(StartOpenSSLClient(client, relayPort), 0);
    Collected output;
    CThread waiter("Waiter");
    // Wait blocks while it passes the output on, so it needs a thread of its own. Its limit of 20
    // seconds is longer than the 15 that the relay loop below allows itself.
    waiter.StartBody([&](std::stop_token) { client.Wait(20000, &output); });

    std::unique_ptr<CServerSocket> fromClient = AcceptWithin(relay);
    ASSERT_NE(fromClient, nullptr);
    int toServer = ConnectTo(sslPort);
    ASSERT_GE(toServer, 0);
    for (int pass = 0; pass < 100 && !server.At(0)->IsActive(); ++pass)
        server.Pass(5);
    ASSERT_TRUE(server.At(0)->IsActive());
    // This is the server's end of the connection. Pending asks it how many bytes the server has
    // yet to read.
    int accepted = server.At(0)->socket->handle;

    int fed = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The greeting reaches the client's output only after the handshake has finished and the
    // client has decrypted it, so finding it there proves both.
    while (output.Text().find("220 quarn ready") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
        char byte;
        if (recv(fromClient->handle, &byte, 1, MSG_DONTWAIT) == 1) {
            ASSERT_TRUE(SendText(toServer, std::string(1, byte)));
            ++fed;
            // The server takes it before the next one comes.
            for (int pass = 0; pass < 100 && Pending(accepted) > 0; ++pass)
                server.Pass(1);
            // If a byte were still unread, the next one would join it and the server could read
            // two at once, which would defeat the test.
            ASSERT_EQ(Pending(accepted), 0);
        } else {
            server.Pass(1);
        }
        char back[4096];
        ssize_t n = recv(toServer, back, sizeof back, MSG_DONTWAIT);
        // Only the direction towards the server is cut into single bytes; its replies go back to
        // the client in whatever pieces they arrive.
        if (n > 0)
            send(fromClient->handle, back, n, MSG_NOSIGNAL);
    }
    EXPECT_NE(output.Text().find("220 quarn ready"), std::string::npos);
    EXPECT_GT(fed, 200) << "a client hello at least";
    close(toServer);
    // Closing both sides of the relay ends the client's connection, so the waiting thread can
    // finish before its time limit and Join returns.
    fromClient->Close();
    waiter.Join();
}

}  // namespace
