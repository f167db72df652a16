/*
 * Drives the socket classes over real loopback connections, socket pairs and an in-memory file,
 * together with the error-code, local-host and host-lookup helpers. Many tests take a connected
 * client and server from LoopbackPair; others open a listener with ListenLoopback and fetch the
 * server end with AcceptWithin. Where a test connects or binds by name, InstalledLookup puts a
 * ScriptedLookup in place for the scope, so the test picks the answer and not the network. Results
 * are compared as kNet codes, with WSAGetLastError checked where the exact cause matters.
 */
#include "foundation/containers/sz_list.h"
#include "platform/thread.h"
#include "tests/support/net/loopback.h"
#include "net/host_lookup.h"
#include "net/ip_match_list.h"
#include "net/local_host.h"
#include "net/net_result.h"
#include "net/server_socket.h"
#include "net/socket.h"
#include "net/winsock_error.h"
#include "tests/support/net/scripted_lookup.h"
#include "tests/support/foundation/sz_list_of.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Copies the text and frees the original, so calls that hand back heap text can be compared in one
// expression. Null turns into "(null)", because building a std::string from a null pointer is
// undefined.
std::string Text(char* heap)
{
    std::string text = heap ? heap : "(null)";
    std::free(heap);
    return text;
}

TEST(WinsockError, TextsOfKnownAndUnknownCodes)
{
    EXPECT_EQ(Text(WinsockErrorText(10054)), "Connection reset");
    EXPECT_EQ(Text(WinsockErrorText(0)), "None");
    EXPECT_EQ(Text(WinsockErrorText(11001)), "Unknown");
    // The comparison is byte for byte: the trailing space here and the full stop in the next text
    // are part of what callers get.
    EXPECT_EQ(Text(WinsockErrorText(10024)), "No more socket descriptors are available. ");
    EXPECT_EQ(Text(WinsockErrorText(10061)), "Connection refused.");
    // Codes without a text of their own name the system's text of their errno.
    EXPECT_EQ(Text(WinsockErrorText(WSAEACCES)), std::strerror(EACCES));
    EXPECT_EQ(Text(WinsockErrorText(WSAENETUNREACH)), std::strerror(ENETUNREACH));
    // An errno without a Winsock counterpart travels as the base plus its own number, which still
    // leads back to the system's text.
    EXPECT_EQ(Text(WinsockErrorText(kWinsockUnmappedBase + EROFS)), std::strerror(EROFS));
    EXPECT_EQ(Text(WinsockErrorText(WSAEWOULDBLOCK)),
              "The socket is marked as nonblocking and the receive operation would block.");
}

// The mapping cannot be turned round, since several errno values share a code: EAGAIN and
// EINPROGRESS both read as "would block", ECONNRESET and EPIPE both as a reset.
TEST(WinsockError, ErrnoMapsToTheWinsockCode)
{
    struct Case {
        int error;
        int code;
    } cases[] = {
        {0, 0},
        {EAGAIN, WSAEWOULDBLOCK},
        {EINPROGRESS, WSAEWOULDBLOCK},
        {ECONNRESET, WSAECONNRESET},
        {EPIPE, WSAECONNRESET},
        {ECONNREFUSED, WSAECONNREFUSED},
        {ECONNABORTED, WSAECONNABORTED},
        {EADDRINUSE, WSAEADDRINUSE},
        {EMFILE, WSAEMFILE},
        {ETIMEDOUT, WSAETIMEDOUT},
        {EBADF, WSAENOTSOCK},
        // No counterpart: never confused with a Winsock code.
        {EDEADLK, kWinsockUnmappedBase + EDEADLK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WinsockErrorFromErrno(c.error), c.code) << c.error;
}

TEST(Socket, PlainReceiveAfterThePeerClosedGivesClosed)
{
    LoopbackPair pair;
    ASSERT_NE(pair.server, nullptr);
    EXPECT_EQ(pair.client.Close(), 0);
    EXPECT_EQ(pair.client.handle, -1);
    CStr text;
    // An orderly close by the peer has a result of its own instead of showing as a successful
    // receive of zero bytes, and the text stays empty.
    EXPECT_EQ(ReceiveAtLeast(*pair.server, text, 1), kNetClosed);
    EXPECT_EQ(text.length, 0);
}

TEST(Socket, OneSendTakesAtMostSixteenKilobytes)
{
    LoopbackPair pair;
    std::string data(100000, 'x');
    int32_t sent = -1;
    // A result of 0 does not mean that all the data went out. Of the 100000 bytes offered at most
    // kMaxSend are taken, and the caller has to go on from the count in sent.
    EXPECT_EQ(pair.client.Send(data.data(), static_cast<int32_t>(data.size()), &sent), 0);
    EXPECT_GT(sent, 0);
    EXPECT_LE(sent, CSocket::kMaxSend);
    CStr received;
    ReceiveAtLeast(*pair.server, received, sent);
    // Equal lengths show that the reported count is exact: no byte beyond it reached the peer.
    EXPECT_EQ(received.length, sent);
}

TEST(Socket, NonBlockingReceiveWithNothingThereWouldBlock)
{
    LoopbackPair pair;
    CStr text;
    EXPECT_EQ(pair.server->ReceiveAppend(text), kNetWouldBlock);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST(Socket, ConnectResolvesNamesThroughTheLookupService)
{
    CServerSocket listener;
    int port = ListenLoopback(listener);
    ASSERT_NE(port, 0);
    ScriptedLookup lookup;
    InstalledLookup installed(&lookup);
    CSocket socket;
    ASSERT_EQ(socket.Create(15, SOCK_STREAM), 0);

    // A host that is empty or nothing but white space is turned down before the lookup is asked.
    // The count of three calls below belongs to the three scripted answers alone.
    EXPECT_EQ(socket.Connect("", port, 0), kNetNoHost);
    EXPECT_EQ(socket.Connect(" \t\r\n", port, 0), kNetNoHost);
    // The lookup's answers come out of Connect as different results: -3 (still pending) as
    // kNetNotYet, so the caller may try again on the same socket, -5 as kNetNoHost and -4 as
    // kNetFailed.
    lookup.answer = -3;
    EXPECT_EQ(socket.Connect("mail.example", port, 0), kNetNotYet);
    EXPECT_EQ(socket.handle >= 0, true) << "a pending lookup keeps the socket";
    lookup.answer = -5;
    EXPECT_EQ(socket.Connect("mail.example", port, 0), kNetNoHost);
    lookup.answer = -4;
    EXPECT_EQ(socket.Connect("mail.example", port, 0), kNetFailed);
    EXPECT_EQ(lookup.calls, 3);

    // A dotted address (trimmed) needs no lookup.
    EXPECT_EQ(socket.Connect(" 127.0.0.1\r\n", port, 0), 0);
    EXPECT_EQ(lookup.calls, 3);
    // Accepting here also empties the listener's queue, so the accept at the end can only find the
    // connection made by name.
    EXPECT_NE(AcceptWithin(listener), nullptr);

    // An answer of 0 counts as resolved. A second socket is needed because the first one is
    // connected by now.
    lookup.answer = 0;
    CSocket named;
    ASSERT_EQ(named.Create(15, SOCK_STREAM), 0);
    EXPECT_EQ(named.Connect("mail.example", port, 0), 0);
    EXPECT_NE(AcceptWithin(listener), nullptr);
}

TEST(Socket, ConnectWithoutSocketOrServiceFails)
{
    CSocket socket;
    // The address is dotted, so the failure comes from the missing handle (Create was not called)
    // and not from a lookup.
    EXPECT_EQ(socket.Connect("127.0.0.1", 25, 0), kNetFailed);
    // With a null service installed, connecting by name fails with an error code of its own,
    // WSANOTINITIALISED, which tells it apart from a host that was not found.
    InstalledLookup none(nullptr);
    ASSERT_EQ(socket.Create(15, SOCK_STREAM), 0);
    EXPECT_EQ(socket.Connect("mail.example", 25, 0), kNetFailed);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(Socket, RefusedConnectFailsAtOnceOrShowsAsAnError)
{
    // A port nobody listens on: reserve it, then close the listener.
    int port;
    {
        // The listener closes at the end of this block, which leaves a port number that was free a
        // moment ago and has no listener.
        CServerSocket listener;
        port = ListenLoopback(listener);
    }
    CSocket socket;
    ASSERT_EQ(socket.Create(15, SOCK_STREAM), 0);
    int rc = socket.Connect("127.0.0.1", port, 0);
    // Zero from Connect on a non-blocking socket only says that the attempt is under way. The
    // refusal then shows up once the wait returns, as an error on the handle, and GetSocketError
    // gives the code.
    if (rc == 0) {
        CSocketSet set;
        set.AddWrite(socket.handle);
        set.Select(5000);
        EXPECT_TRUE(set.HasError(socket.handle));
        EXPECT_EQ(socket.GetSocketError(), WSAECONNREFUSED);
    } else {
        EXPECT_EQ(rc, kNetFailed);
        EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
        // When the refusal is known at once, Connect also gives up the handle, so another attempt
        // needs a new Create.
        EXPECT_EQ(socket.handle, -1);
    }
}

TEST(Socket, BindToANameThatDoesNotResolveBindsNothing)
{
    struct Case {
        int answer;  // of the host lookup
        int result;
    } cases[] = {{-5, kNetNoHost}, {-4, kNetFailed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        ScriptedLookup lookup;
        lookup.answer = c.answer;
        InstalledLookup installed(&lookup);
        CSocket socket;
        ASSERT_EQ(socket.Create(8, SOCK_STREAM), 0);
        EXPECT_EQ(socket.Bind("no-such-host.invalid", 0), c.result);
        EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
        // Still unbound: listening now would take an ephemeral port on
        // every address, which is what must not happen.
        char address[32];
        // Starts at -1 so that the zero checked below must have been written by GetLocalAddress;
        // the system reports port 0 for a socket that is not bound.
        int port = -1;
        ASSERT_EQ(socket.GetLocalAddress(address, sizeof address, &port), 0);
        EXPECT_EQ(port, 0);
    }
    CSocket socket;
    ASSERT_EQ(socket.Create(8, SOCK_STREAM), 0);
    // The contrast to the cases above: an empty host is a valid request, and port 0 lets the
    // system choose a free port.
    ASSERT_EQ(socket.Bind("", 0), 0);
    char address[32];
    int port = 0;
    ASSERT_EQ(socket.GetLocalAddress(address, sizeof address, &port), 0);
    EXPECT_STREQ(address, "0.0.0.0") << "an empty host is every address";
    EXPECT_GT(port, 0);
    EXPECT_EQ(socket.GetLocalAddress(address, 7, &port), kNetNoMemory);
}

TEST(Socket, AcceptChecksTheMatchList)
{
    CServerSocket listener;
    int port = ListenLoopback(listener);
    ASSERT_NE(port, 0);
    listener.matchList = std::make_unique<CIPMatchList>();
    CSZList* disallowed = NewSZList({"127.0.0.*"});
    listener.matchList->SetLists(nullptr, &disallowed, nullptr);

    CSocket refused;
    ASSERT_EQ(refused.Create(15, SOCK_STREAM), 0);
    ASSERT_EQ(refused.Connect("127.0.0.1", port, 0), 0);
    CSocketSet set;
    // The listener has to be waited on in this set first, because the same set is passed to Accept
    // below.
    set.AddRead(listener.handle, 1);
    set.Select(5000);
    CServerSocket* client = nullptr;
    char* peer = nullptr;
    // The refusal comes after the TCP connection stands, which is why the client's Connect
    // succeeded. The caller gets no socket, but still receives the peer's address as heap text
    // that it must free.
    EXPECT_EQ(listener.Accept(&client, &peer, &set), kNetRefused);
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(Text(peer), "127.0.0.1");
    CStr nothing;
    // The refused client is not left hanging: it sees its connection closed.
    EXPECT_EQ(ReceiveAtLeast(refused, nothing, 1), kNetClosed);

    // The address now matches both lists, and the always-allowed one wins over the disallowed
    // pattern. explicitAllow on the accepted socket records that it got in this way.
    CSZList* alwaysAllowed = NewSZList({"127.0.0.1"});
    disallowed = NewSZList({"127.0.0.*"});
    listener.matchList->SetLists(nullptr, &disallowed, &alwaysAllowed);
    CSocket allowed;
    ASSERT_EQ(allowed.Create(15, SOCK_STREAM), 0);
    ASSERT_EQ(allowed.Connect("127.0.0.1", port, 0), 0);
    std::unique_ptr<CServerSocket> accepted = AcceptWithin(listener);
    ASSERT_NE(accepted, nullptr);
    EXPECT_STREQ(accepted->peerAddress.data, "127.0.0.1");
    EXPECT_EQ(accepted->explicitAllow, 1);
    // No TLS was enabled on the listener, so the accepted socket carries no TLS layer.
    EXPECT_EQ(accepted->tls, nullptr);
}

// Neither end holds a small write back for the acknowledgement of the one
// before (which the peer delays by up to 40 ms when it has nothing to say).
TEST(Socket, BothEndsOfATCPConnectionSendSmallWritesAtOnce)
{
    CServerSocket listener;
    const int port = ListenLoopback(listener);
    ASSERT_NE(port, 0);
    CSocket client;
    ASSERT_EQ(client.Create(15, SOCK_STREAM), 0);
    ASSERT_EQ(client.Connect("127.0.0.1", port, 0), 0);
    std::unique_ptr<CServerSocket> accepted = AcceptWithin(listener);
    ASSERT_NE(accepted, nullptr);
    // TCP_NODELAY belongs to a single socket, so the option is read back from the system at both
    // the connecting and the accepted end.
    for (int handle : {client.handle, accepted->handle}) {
        int noDelay = 0;
        socklen_t size = sizeof noDelay;
        ASSERT_EQ(getsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
        EXPECT_NE(noDelay, 0);
    }
}

TEST(Socket, AcceptWithNothingWaitingAcceptsNothing)
{
    CServerSocket listener;
    ASSERT_NE(ListenLoopback(listener), 0);
    CServerSocket* client = nullptr;
    // Nothing waiting is not an error: the result is 0 and client stays null, so a caller has to
    // test the pointer as well as the result. A listener that was never opened behaves the same
    // way.
    EXPECT_EQ(listener.Accept(&client, nullptr, nullptr), 0);
    EXPECT_EQ(client, nullptr);
    CServerSocket unopened;
    EXPECT_EQ(unopened.Accept(&client, nullptr, nullptr), 0);
}

TEST(SocketBlocking, SendAllAndReceiveUntilMoveAMegabyte)
{
    LoopbackPair pair(14);  // blocking client
    ASSERT_NE(pair.server, nullptr);
    // Binary data whose first byte is zero is data like any other.
    std::string data(1 << 20, 0);
    // Multiplying by 7 and keeping the low byte runs through all 256 byte values, zeros included:
    // index 37 gives 259, stored as 3, and index 256 gives 0. Code that stopped at a zero byte
    // would lose data here.
    for (size_t i = 1; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    int sendResult = -99;
    CThread sender("Sender");
    // A blocking send of a megabyte can fill the socket buffers and then waits for the reader, so
    // sender and receiver must run at the same time.
    sender.StartBody([&](std::stop_token) {
        sendResult = pair.client.SendAll(5, 5, data.data(), static_cast<int32_t>(data.size()));
        pair.client.Close();
    });
    char* buffer = nullptr;
    int32_t length = 0;
    // With the line-end flag and the limit both 0, receiving goes on until the peer closes. The
    // Close in the sender thread is what ends this call with success.
    int rc = pair.server->ReceiveUntil(5, 10, &buffer, &length, 0, 0);
    // sendResult is written by the other thread, so it may be read only after the join.
    sender.Join();
    EXPECT_EQ(sendResult, 0);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(length, static_cast<int32_t>(data.size()));
    EXPECT_EQ(std::memcmp(buffer, data.data(), data.size()), 0);
    // A zero byte follows the data and is not counted in length, so text can be used as a C
    // string. The buffer belongs to the caller, who releases it with free.
    EXPECT_EQ(buffer[length], 0);
    std::free(buffer);
}

TEST(SocketBlocking, SendAllRefusesNothingToSend)
{
    LoopbackPair pair;
    // Null data, a length of zero and a negative length are each an error, never a send that
    // trivially succeeded.
    EXPECT_EQ(pair.client.SendAll(1, 1, nullptr, 5), kNetFailed);
    EXPECT_EQ(pair.client.SendAll(1, 1, "abc", 0), kNetFailed);
    EXPECT_EQ(pair.client.SendAll(1, 1, "abc", -3), kNetFailed);
}

TEST(SocketBlocking, SendAllReportsAPeerThatIsGone)
{
    LoopbackPair pair;
    pair.server.reset();
    // Four megabytes are far more than a socket usually buffers. A short send could be taken by
    // the system and succeed before the peer's reset arrives.
    std::string data(4 << 20, 'z');
    EXPECT_EQ(pair.client.SendAll(2, 2, data.data(), static_cast<int32_t>(data.size())), kNetFailed);
}

TEST(Socket, SendFileToAPeerThatIsGoneFailsAndTheProcessLivesOn)
{
    LoopbackPair pair;
    // SendFile needs a real descriptor, and an in-memory file gives one without leaving anything
    // on disk. The write moves the file position to the end, but SendFile is told to start at
    // offset 0.
    const int file = memfd_create("body", 0);
    ASSERT_GE(file, 0);
    const std::string bytes(65536, 'f');
    ASSERT_EQ(write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The peer closes: what comes next is answered with a reset, and the
    // sends after that find the connection broken (SIGPIPE, were it let
    // through, would end the test program here).
    pair.server.reset();
    // The first sends may still succeed, since the reset takes time to come back. Waiting for
    // three failures makes sure that some sends hit a connection already known to be broken.
    int failures = 0;
    EXPECT_TRUE(WaitUntil([&] {
        int32_t sent = 0;
        if (pair.client.SendFile(file, 0, static_cast<int64_t>(bytes.size()), &sent) == kNetFailed)
            ++failures;
        return failures >= 3;
    }));
    // Nothing of it left blocked or pending for this thread.
    sigset_t mask;
    sigset_t pending;
    // With a null new set, pthread_sigmask changes nothing and only reports the current mask. A
    // SIGPIPE left blocked or pending would surface later in code that has nothing to do with this
    // send.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&mask, SIGPIPE));
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    close(file);
}

TEST(SocketBlocking, ReceiveUntilStopsAtTheLineEndOrTheLimit)
{
    LoopbackPair pair;
    int32_t sent = 0;
    const char lines[] = "220 ready\r\nmore";
    // The size less one keeps the array's closing zero off the wire.
    ASSERT_EQ(pair.server->Send(lines, sizeof lines - 1, &sent), 0);
    char* buffer = nullptr;
    int32_t length = 0;
    EXPECT_EQ(pair.client.ReceiveUntil(2, 5, &buffer, &length, 1, 0), 0);
    // The line end stops the waiting but does not cut the data: "more", which was sent with the
    // line, is handed over too.
    EXPECT_EQ(std::string(buffer, length), lines);
    std::free(buffer);

    ASSERT_EQ(pair.server->Send("0123456789", 10, &sent), 0);
    // The limit of 4 is the point at which receiving may stop, not a cap, so up to all ten bytes
    // can come back.
    EXPECT_EQ(pair.client.ReceiveUntil(2, 5, &buffer, &length, 0, 4), 0);
    EXPECT_GE(length, 4);
    std::free(buffer);
}

TEST(SocketBlocking, ReceiveUntilWithNothingArrivingTimesOut)
{
    LoopbackPair pair;
    char* buffer = nullptr;
    int32_t length = -1;
    // A timeout still allocates a buffer, empty and closed with a zero, and the caller has to free
    // it. Without a handle, as in the next test, the buffer stays null.
    EXPECT_EQ(pair.client.ReceiveUntil(0, 1, &buffer, &length, 1, 0), kNetTimeout);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_STREQ(buffer, "");
    std::free(buffer);
}

TEST(SocketBlocking, OperationsWithoutAHandleFailAtOnce)
{
    CSocket socket;
    // The calls below allow up to three seconds each, so finishing all of them within one second
    // shows that none waited for a handle it does not have.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(socket.SendAll(3, 3, "x", 1), kNetFailed);
    char* buffer = nullptr;
    int32_t length = 0;
    EXPECT_EQ(socket.ReceiveUntil(3, 3, &buffer, &length, 1, 0), kNetFailed);
    EXPECT_EQ(buffer, nullptr);
    char datagram[8];
    int32_t received = 0;
    EXPECT_EQ(socket.ReceiveFrom(nullptr, nullptr, datagram, sizeof datagram, &received, 3),
              kNetFailed);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(Socket, AttachingAnotherHandleClosesTheOldOne)
{
    int first[2], second[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, first), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, second), 0);
    {
        CSocket socket;
        EXPECT_EQ(socket.Attach(first[0], 1), 0);
        // Attaching -1 reports success but changes nothing: the socket keeps the handle it already
        // owns.
        EXPECT_EQ(socket.Attach(-1, 1), 0);
        EXPECT_EQ(socket.handle, first[0]);
        EXPECT_EQ(socket.Attach(second[0], 0), 0);
        // F_GETFD fails on a closed descriptor, which makes it a cheap probe. Nothing opened in
        // between can have taken the number again.
        EXPECT_EQ(fcntl(first[0], F_GETFD), -1) << "the first handle was closed";
        EXPECT_EQ(fcntl(second[0], F_GETFL) & O_NONBLOCK, 0);
    }
    EXPECT_EQ(fcntl(second[0], F_GETFD), -1) << "deleting the socket closes it";
    // The far ends were never attached to a socket object, so the test closes them itself.
    close(first[1]);
    close(second[1]);
}

TEST(SocketBlocking, ReceiveFromTakesOneDatagram)
{
    CSocket receiver, sender;
    ASSERT_EQ(receiver.Create(8, SOCK_DGRAM), 0);
    ASSERT_EQ(receiver.Bind("127.0.0.1", 0), 0);
    char text[32];
    int port = 0;
    // The receiver was bound to port 0, so the port the system chose must be read back before the
    // sender can aim at it.
    receiver.GetLocalAddress(text, sizeof text, &port);
    ASSERT_EQ(sender.Create(8, SOCK_DGRAM), 0);
    // Connecting a datagram socket sends nothing. It fixes the destination, so that the plain Send
    // below needs no address.
    ASSERT_EQ(sender.Connect("127.0.0.1", port, 1), 0);
    int32_t sent = 0;
    ASSERT_EQ(sender.Send("query", 5, &sent), 0);
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    char buffer[64];
    int32_t received = 0;
    EXPECT_EQ(receiver.ReceiveFrom(reinterpret_cast<sockaddr*>(&from), &fromLength, buffer,
                                   sizeof buffer, &received, 2),
              0);
    EXPECT_EQ(std::string(buffer, received), "query");
    EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    // The sender's address may be left out by passing null. With no datagram waiting and no time
    // allowed, the result is kNetFailed, not kNetTimeout.
    EXPECT_EQ(receiver.ReceiveFrom(nullptr, nullptr, buffer, sizeof buffer, &received, 0),
              kNetFailed);
}

TEST(LocalHost, TheMachineHasANameAndLookupOfItAnswers)
{
    CStr name;
    EXPECT_EQ(GetLocalFQDN(name), 0);
    EXPECT_GT(name.length, 0);
    char* plain = nullptr;
    EXPECT_EQ(GetLocalHostName(&plain), 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(std::strstr(name.data, plain), nullptr);
    std::free(plain);
    CStr address;
    int rc = GetLocalIPAddress(address);
    if (rc == 0)
        EXPECT_GT(address.length, 6);
    else
        EXPECT_EQ(rc, -1);
}

TEST(HostLookup, DottedAddressesAnswerInBothModes)
{
    CHostLookup lookup;
    for (int blocking : {0, 1}) {
        sockaddr_in address{};
        EXPECT_EQ(lookup.GetHostByName("10.1.2.3", 25, &address, blocking), 0);
        EXPECT_EQ(address.sin_family, AF_INET);
        EXPECT_EQ(ntohs(address.sin_port), 25);
        // The address is stored in network order, so its first byte in memory is the first dotted
        // number on any machine.
        const auto* bytes = reinterpret_cast<const unsigned char*>(&address.sin_addr.s_addr);
        EXPECT_EQ(bytes[0], 10);
        EXPECT_EQ(bytes[3], 3);
        EXPECT_EQ(lookup.GetHostByName("", 25, &address, blocking), -5);
    }
    sockaddr_in address{};
    // Asked in blocking mode, so the answer to a name is complete when the call returns.
    EXPECT_EQ(lookup.GetHostByName("localhost", 80, &address, 1), 0);
    EXPECT_EQ(address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

}  // namespace
