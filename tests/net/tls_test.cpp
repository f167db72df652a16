/*
 * Runs the TLS layer against the openssl command, as client and as server, and against itself. The
 * TLS fixture makes a certificate store and a log for the suite, and ReverseThrough talks to an
 * s_server that returns each line reversed, so a right answer proves both directions. TLSPair
 * joins a client and a server layer through two socket pairs whose far ends the test holds: bytes
 * cross only when the test drains one wire and puts them on the other. Settings, log and
 * certificate folder are set through global functions, so the fixtures put them back.
 */
#include "platform/thread.h"
#include "tests/support/temp_folder.h"
#include "tests/support/net/loopback.h"
#include "openssl_client.h"
#include "net/cert_store.h"
#include "net/net_result.h"
#include "net/tls_credentials.h"
#include "net/tls_layer.h"
#include "net/tls_settings.h"
#include "platform/spawn.h"
#include "core/logs/locked_log.h"
#include "tests/support/run_tool.h"
#include "tests/support/net/test_certificate.h"

#include <openssl/ssl.h>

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

// The lines of the TLS log file so far.
std::string Logged(CLockedLog& log, const TempFolder& folder)
{
    // Flushed first, as lines still held by the log would be missing from the file.
    log.Flush(1);
    return TempFolder::ReadPath(folder.Path("tls.log"));
}

// Gathers the child's output in one string whatever the first argument of Output is. It is filled
// on the thread that waits for the child, so text may be read only after that thread is joined.
class Collect : public CChildOutputSink {
public:
    std::string text;
    void Output(int, const char* bytes, size_t length) override { text.append(bytes, length); }
};

// The self-signed certificate "TestServer" for localhost and 127.0.0.1, in a
// store of its own, made once for the suite with the openssl command.
class TLS : public testing::Test {
protected:
    // Static because SetUpTestSuite runs before any fixture object exists.
    static TempFolder* folder;
    static CLockedLog* log;

    // Runs once for each suite, and TLSPair inherits it, so that suite gets a folder, certificate
    // and log of its own. The teardown therefore has to leave everything ready to be set up again.
    static void SetUpTestSuite()
    {
        folder = new TempFolder;
        ToolResult made = MakeTestCertificate(*folder, "TestServer");
        ASSERT_EQ(made.exitCode, 0) << made.output;
        SetCertificateFolder(folder->Path("certs/").c_str());
        log = new CLockedLog(folder->Path("tls").c_str(), 1, 0);
        SetTLSLog(log);
    }

    static void TearDownTestSuite()
    {
        // The order matters: the TLS layer lets go of the log before it is deleted, and the folder
        // goes last because the log file lies in it.
        SetTLSLog(nullptr);
        delete log;
        log = nullptr;
        SetCertificateFolder(nullptr);
        delete folder;
        folder = nullptr;
    }

    // Keeps a CA file or minimum version set by one test from changing the outcome of the next.
    void TearDown() override { SetTLSSettings(TLSSettings()); }

    static std::string Certificate() { return folder->Path("certs/TestServer.pem"); }
    static std::string Key() { return folder->Path("certs/TestServer.key"); }

    // A self-signed certificate is its own issuer, so naming it as the CA file is enough for the
    // chain to verify.
    static void TrustTheTestCertificate()
    {
        TLSSettings settings;
        settings.caFile = Certificate();
        SetTLSSettings(settings);
    }

    // Starts "openssl s_server" on a free loopback port with the test
    // certificate and extra options; the port, once it accepts connections.
    static int StartOpenSSLServer(CChildProcess& child, std::vector<std::string> extra)
    {
        int port;
        {
            // The probe finds a free port and gives it up at the end of this block, so that
            // s_server can listen there.
            CServerSocket probe;
            port = ListenLoopback(probe);
        }
        std::string accept = "127.0.0.1:" + std::to_string(port);
        std::vector<std::string> args = {"openssl", "s_server", "-accept", accept, "-cert",
                                         Certificate(), "-key", Key(), "-quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        // These pointers refer to the strings in args, which must not change or go away before the
        // child has started. The list ends with a null pointer.
        std::vector<const char*> argv;
        for (const std::string& arg : args)
            argv.push_back(arg.c_str());
        argv.push_back(nullptr);
        SpawnOptions options;
        options.output = ChildStream::Null;
        options.error = ChildStream::Null;
        if (child.Start(argv[0], argv.data(), options) != 0)
            return 0;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            // Each try uses a new socket and connects without speaking TLS, to learn that the
            // server listens. Tries are 20 ms apart for up to five seconds.
            CSocket probe;
            probe.Create(14, SOCK_STREAM);
            if (probe.Connect("127.0.0.1", port, 1) == 0)
                return port;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }

    // A blocking client of the reversing server: sends line, returns what
    // came back (or "" after a failure, with the socket's error text).
    static std::string ReverseThrough(int port, const char* peerHost, int verifyPeer,
                                      std::string* errorText = nullptr)
    {
        CSocket client;
        EXPECT_EQ(client.Create(14, SOCK_STREAM), 0);
        EXPECT_EQ(client.Connect("127.0.0.1", port, 1), 0);
        // This only prepares the layer and succeeds even when the certificate is later rejected.
        // The handshake itself runs inside SendAll, which is where its failure shows.
        EXPECT_EQ(client.StartTLS(nullptr, kTLSClient, peerHost, verifyPeer), 0);
        // The server reverses line by line, so without the line end no answer would come.
        const char line[] = "hello quarn\n";
        int sent = client.SendAll(5, 5, line, sizeof line - 1);
        // Copied out now, because the text belongs to the socket, which goes when this function
        // returns.
        if (errorText)
            *errorText = client.errorText.data ? client.errorText.data : "";
        if (sent != 0)
            return "";
        char* buffer = nullptr;
        int32_t length = 0;
        // The result is not looked at: a failed receive leaves an answer that does not match what
        // the caller expects.
        client.ReceiveUntil(5, 5, &buffer, &length, 1, 0);
        std::string answer(buffer ? buffer : "", length);
        std::free(buffer);
        return answer;
    }
};

TempFolder* TLS::folder = nullptr;
CLockedLog* TLS::log = nullptr;

TEST_F(TLS, CredentialsComeFromTheStoreByName)
{
    CSchannelCredentials credentials;
    // Starts at 1 so that the zero checked below must come from the successful Load.
    uint32_t status = 1;
    EXPECT_EQ(credentials.Load("", &status, nullptr), -2);
    EXPECT_EQ(credentials.Load("NoSuchCertificate", &status, nullptr), -6);
    EXPECT_EQ(credentials.context, nullptr);
    // Names are matched without regard to case: this finds the files written as TestServer.
    EXPECT_EQ(credentials.Load("testserver", &status, nullptr), 0);
    EXPECT_NE(credentials.context, nullptr);
    EXPECT_EQ(status, 0u);

    // A certificate whose key is missing cannot serve.
    folder->Write("certs/Keyless.pem", "");
    // Overwriting must be allowed, since the line before has already created the file.
    std::filesystem::copy_file(Certificate(), folder->Path("certs/Keyless.pem"),
                               std::filesystem::copy_options::overwrite_existing);
    CSchannelCredentials keyless;
    EXPECT_EQ(keyless.Load("Keyless", &status, nullptr), -13);
    // Removed so that the other tests find the store as it was.
    std::filesystem::remove(folder->Path("certs/Keyless.pem"));
}

TEST_F(TLS, ClientTalksToOpenSSLServerWithoutChecking)
{
    CChildProcess server;
    int port = StartOpenSSLServer(server, {"-rev"});
    ASSERT_NE(port, 0);
    EXPECT_EQ(ReverseThrough(port, "localhost", 0), "nrauq olleh\n");
    std::string lines = Logged(*log, *folder);
    // Switching the check off does not silence it: the session works, but the log carries a
    // warning with the reason the certificate would have failed. The search text stops after the
    // version, so what follows it may vary.
    EXPECT_NE(lines.find("Warning: TLS session with localhost (TLSv1.3, "), std::string::npos) << lines;
    EXPECT_NE(lines.find("server certificate not checked (checking is off): self-signed certificate"),
              std::string::npos)
        << lines;
}

TEST_F(TLS, ClientHandshakeFedOneByteAtATimeCompletesWithOpenSSLServer)
{
    CChildProcess server;
    int serverPort = StartOpenSSLServer(server, {"-rev"});
    ASSERT_NE(serverPort, 0);

    // Our client talks to a relay of the test, which hands the server's
    // bytes on one at a time, so every record arrives in pieces.
    CServerSocket relay;
    int relayPort = ListenLoopback(relay);
    std::string answer;
    std::atomic<bool> done{false};
    // ReverseThrough blocks until its answer is there, so it needs its own thread while this one
    // carries the bytes.
    CThread client("Client");
    client.StartBody([&](std::stop_token) {
        answer = ReverseThrough(relayPort, "localhost", 0);
        done = true;
    });
    std::unique_ptr<CServerSocket> fromClient = AcceptWithin(relay);
    ASSERT_NE(fromClient, nullptr);
    int toServer = ConnectLoopbackRaw(serverPort);
    ASSERT_GE(toServer, 0);

    int fed = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done && std::chrono::steady_clock::now() < until) {
        char bytes[4096];
        // Bytes from the client go on in blocks as they come; only the server's side is cut up.
        ssize_t n = recv(fromClient->handle, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n > 0)
            send(toServer, bytes, static_cast<size_t>(n), MSG_NOSIGNAL);
        char byte;
        // One byte a pass with a pause of 200 microseconds, so 500 bytes take at least a tenth of
        // a second. MSG_DONTWAIT keeps either direction from holding up the other.
        if (recv(toServer, &byte, 1, MSG_DONTWAIT) == 1) {
            send(fromClient->handle, &byte, 1, MSG_NOSIGNAL);
            ++fed;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // answer is written by the client thread, so it is read only after the join.
    client.Join();
    EXPECT_EQ(answer, "nrauq olleh\n");
    EXPECT_GT(fed, 500) << "the server's hello and certificate at least";
    close(toServer);
}

TEST_F(TLS, ClientChecksTheServerCertificateByDefault)
{
    CChildProcess server;
    int port = StartOpenSSLServer(server, {"-rev"});
    ASSERT_NE(port, 0);
    std::string error;
    EXPECT_EQ(ReverseThrough(port, "localhost", 1, &error), "");
    EXPECT_EQ(error, "SSPI Untrusted root certificate on server");
    std::string lines = Logged(*log, *folder);
    EXPECT_NE(lines.find("Warning: TLS handshake with localhost failed: self-signed certificate\r\n"),
              std::string::npos)
        << lines;

    // The same server is now accepted, which shows that trust alone made the difference.
    TrustTheTestCertificate();
    EXPECT_EQ(ReverseThrough(port, "localhost", 1, &error), "nrauq olleh\n");
    lines = Logged(*log, *folder);
    EXPECT_NE(lines.find("Message: TLS session with localhost (TLSv1.3, "), std::string::npos) << lines;
    EXPECT_NE(lines.find("): server certificate verified\r\n"), std::string::npos) << lines;
    // The certificate also covers this address, so the check works for an address as well as for a
    // name.
    EXPECT_EQ(ReverseThrough(port, "127.0.0.1", 1, &error), "nrauq olleh\n");
    // The host name serves the check alone, as the connection still goes to 127.0.0.1. The chain
    // is trusted here, so the mismatch gets an error text different from the one for an untrusted
    // root.
    EXPECT_EQ(ReverseThrough(port, "mail.example.org", 1, &error), "");
    EXPECT_EQ(error, "SSPI Wrong Principal - incorrect host specified");
}

TEST_F(TLS, ClientGoesOnWithoutACertificateWhenTheServerAsksForOne)
{
    CChildProcess server;
    // With -verify the server asks for a client certificate but does not insist on one.
    int port = StartOpenSSLServer(server, {"-rev", "-verify", "1"});
    ASSERT_NE(port, 0);
    EXPECT_EQ(ReverseThrough(port, "localhost", 0), "nrauq olleh\n");
}

TEST_F(TLS, TheLowestVersionIsASetting)
{
    CChildProcess server;
    int port = StartOpenSSLServer(server, {"-rev", "-tls1_2"});
    ASSERT_NE(port, 0);
    EXPECT_EQ(ReverseThrough(port, "localhost", 0), "nrauq olleh\n");
    // The server speaks nothing but TLS 1.2, so raising the client's minimum to 1.3 leaves no
    // version in common and the handshake fails.
    TLSSettings settings;
    settings.minimumVersion = ParseTLSVersion("TLSv1.3");
    ASSERT_EQ(settings.minimumVersion, TLS1_3_VERSION);
    SetTLSSettings(settings);
    EXPECT_EQ(ReverseThrough(port, "localhost", 0), "");
    EXPECT_EQ(ParseTLSVersion("1.2"), TLS1_2_VERSION);
    // An unsupported version name gives 0, while the number is accepted both with and without the
    // TLSv prefix.
    EXPECT_EQ(ParseTLSVersion("SSLv3"), 0);
}

TEST_F(TLS, ServerAnswersOpenSSLClient)
{
    CSchannelCredentials credentials;
    ASSERT_EQ(credentials.Load("TestServer", nullptr, nullptr), 0);
    CServerSocket listener;
    int port = ListenLoopback(listener);
    ASSERT_NE(port, 0);
    // Both must be set before the accept, since that is when the new socket gets its TLS layer.
    // The listener holds a plain pointer to the credentials, which are declared first and so
    // outlive both sockets.
    listener.tlsEnabled = 1;
    listener.credentials = &credentials;

    CChildProcess client;
    ASSERT_EQ(StartOpenSSLClient(client, port), 0);
    Collect output;
    CThread reader("Reader");
    // The client has to be waited on and its output collected while this thread plays the server,
    // or the handshake could not move on.
    reader.StartBody([&](std::stop_token) { client.Wait(10000, &output); });

    std::unique_ptr<CServerSocket> accepted = AcceptWithin(listener);
    ASSERT_NE(accepted, nullptr);
    ASSERT_NE(accepted->tls, nullptr);
    const char greeting[] = "220 quarn ready\r\n";
    EXPECT_EQ(accepted->SendAll(5, 5, greeting, sizeof greeting - 1), 0);
    // Close gives kNetNotYet while it still has something to finish, and has to be called again.
    // The loop allows 100 tries 10 ms apart, about a second.
    int closed = accepted->Close();
    for (int i = 0; closed == kNetNotYet && i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        closed = accepted->Close();
    }
    EXPECT_EQ(closed, 0);
    reader.Join();
    EXPECT_NE(output.text.find("220 quarn ready"), std::string::npos) << output.text;
}

// Client and server layers of this library joined by socket pairs, with the
// test carrying the bytes between them so that it can cut them up.
class TLSPair : public TLS {
protected:
    // Declared before the sockets, so it is destroyed after the server's layer that was given a
    // pointer to it.
    CSchannelCredentials credentials;
    CSocket client, server;
    int clientWire = -1, serverWire = -1;  // the test's ends

    void SetUp() override
    {
        ASSERT_EQ(credentials.Load("TestServer", nullptr, nullptr), 0);
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        // The socket object owns this end from here on; the test keeps the other one and closes it
        // in TearDown.
        client.Attach(ends[0], 1);
        clientWire = ends[1];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        server.Attach(ends[0], 1);
        serverWire = ends[1];
        ASSERT_EQ(client.StartTLS(nullptr, kTLSClient, "localhost", 0), 0);
        ASSERT_EQ(server.StartTLS(&credentials, kTLSServer, nullptr), 0);
    }

    void TearDown() override
    {
        close(clientWire);
        close(serverWire);
        // The base version has to be called by hand, or the settings would not be put back.
        TLS::TearDown();
    }

    // Everything waiting on a wire end.
    static std::string Drain(int wire)
    {
        std::string bytes;
        char chunk[4096];
        for (;;) {
            ssize_t n = recv(wire, chunk, sizeof chunk, MSG_DONTWAIT);
            // Ends on an empty wire as well as on a closed one, since both leave nothing more to
            // read.
            if (n <= 0)
                break;
            bytes.append(chunk, n);
        }
        return bytes;
    }

    static void Put(int wire, const std::string& bytes)
    {
        // A failed ASSERT leaves only this helper, and the test goes on.
        ASSERT_EQ(send(wire, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }

    // Lets a socket's layer send what it holds (and, for a client, speak).
    static void Flush(CSocket& socket)
    {
        // A send of no data still drives the layer. For the client this starts the handshake,
        // since in TLS the client speaks first.
        int32_t sent = 0;
        socket.Send(nullptr, 0, &sent);
    }

    // Carries the handshake across, each flight cut in two with a receive
    // on the half-fed side in between.
    void Handshake()
    {
        // Six rounds are an upper bound. The loop ends once both sides are established and a whole
        // round moved nothing, so messages that follow the handshake, such as TLS 1.3 session
        // tickets, do not mix with the test's own data. Running out of rounds is not reported
        // here.
        for (int round = 0; round < 6; ++round) {
            Flush(client);
            std::string toServer = Drain(clientWire);
            if (!toServer.empty()) {
                CStr nothing;
                Put(serverWire, toServer.substr(0, toServer.size() / 2));
                // Half a flight is no error and yields no plaintext; the layer keeps what it has
                // and waits for the rest.
                EXPECT_EQ(server.ReceiveAppend(nothing), 0);
                EXPECT_EQ(nothing.length, 0);
                Put(serverWire, toServer.substr(toServer.size() / 2));
                EXPECT_EQ(server.ReceiveAppend(nothing), 0);
                EXPECT_EQ(nothing.length, 0);
            }
            Flush(server);
            std::string toClient = Drain(serverWire);
            if (!toClient.empty()) {
                CStr nothing;
                Put(clientWire, toClient.substr(0, toClient.size() / 2));
                client.ReceiveAppend(nothing);
                Put(clientWire, toClient.substr(toClient.size() / 2));
                client.ReceiveAppend(nothing);
                EXPECT_EQ(nothing.length, 0);
            }
            if (client.tls->state == CSSPISocket::kEstablished &&
                server.tls->state == CSSPISocket::kEstablished && toServer.empty() &&
                toClient.empty())
                return;
        }
    }
};

TEST_F(TLSPair, HandshakeMessagesCutInTwoStillComplete)
{
    Handshake();
    EXPECT_EQ(client.tls->state, CSSPISocket::kEstablished);
    EXPECT_EQ(server.tls->state, CSSPISocket::kEstablished);
}

TEST_F(TLSPair, RecordsArriveTogetherAndLeaveInPieces)
{
    Handshake();
    int32_t sent = 0;
    ASSERT_EQ(client.Send("first record;", 13, &sent), 0);
    // The count is in plaintext bytes, although the record on the wire is longer.
    EXPECT_EQ(sent, 13);
    ASSERT_EQ(client.Send("second record", 13, &sent), 0);
    Put(serverWire, Drain(clientWire));

    // Both records in one receive, handed out 5 bytes at a time.
    std::string got;
    char piece[5];
    int error = 0;
    // Calls the layer directly, with the first argument 1 for receiving, so the test can hand in a
    // buffer smaller than a record.
    int n = server.tls->Transfer(1, server.handle, piece, sizeof piece, &error);
    ASSERT_EQ(n, 5);
    got.append(piece, n);
    // Data the layer already holds does not make the handle readable, so a caller must ask
    // HasPendingData before it waits on the socket again.
    while (server.HasPendingData()) {
        n = server.tls->Transfer(1, server.handle, piece, sizeof piece, &error);
        ASSERT_GT(n, 0);
        got.append(piece, n);
    }
    EXPECT_EQ(got, "first record;second record");

    // A record cut short waits for its rest.
    ASSERT_EQ(server.Send("reply", 5, &sent), 0);
    std::string record = Drain(serverWire);
    // Seven bytes are the five of the TLS record header and two of the body, so the layer knows
    // the length but cannot decrypt yet.
    Put(clientWire, record.substr(0, 7));
    CStr text;
    EXPECT_EQ(client.ReceiveAppend(text), 0);
    EXPECT_EQ(text.length, 0);
    EXPECT_TRUE(client.WantsRead());
    Put(clientWire, record.substr(7));
    EXPECT_EQ(client.ReceiveAppend(text), 0);
    EXPECT_STREQ(text.data, "reply");
}

TEST_F(TLSPair, PlaintextBeforeTheCloseNotificationIsStillDelivered)
{
    Handshake();
    int32_t sent = 0;
    ASSERT_EQ(client.Send("QUIT\r\n", 6, &sent), 0);
    EXPECT_EQ(client.Close(), 0);  // the close notification went out at once
    EXPECT_EQ(client.handle, -1);
    Put(serverWire, Drain(clientWire));
    // Ends the stream behind the close notification, so the server finds the data, the
    // notification and the end all at once.
    shutdown(serverWire, SHUT_WR);

    CStr text;
    EXPECT_EQ(server.ReceiveAppend(text), 0);
    EXPECT_STREQ(text.data, "QUIT\r\n");
    // The end is reported only after the plaintext was handed over, and it stays: a further
    // receive gives the same result.
    EXPECT_EQ(server.ReceiveAppend(text), kNetFailed);
    EXPECT_EQ(server.ReceiveAppend(text), kNetFailed);
    EXPECT_EQ(server.Close(), 0);
}

TEST_F(TLSPair, GarbageInsteadOfAHandshakeFailsTheServer)
{
    // The first byte of a TLS record is its type, and "E" is none, so the input fails at once
    // instead of waiting for more.
    Put(serverWire, "EHLO mail.example.org\r\n");
    CStr text;
    EXPECT_EQ(server.ReceiveAppend(text), kNetFailed);
    EXPECT_EQ(server.tls->state, CSSPISocket::kFailed);
    // A failed layer asks for no more input, so a loop that waits on WantsRead does not wait for
    // it forever.
    EXPECT_FALSE(server.WantsRead());
    EXPECT_EQ(server.Close(), 0);
}

}  // namespace
