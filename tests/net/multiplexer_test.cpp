#include "echo_multiplexer.h"
#include "platform/thread.h"
#include "tests/support/temp_folder.h"
#include "tests/support/net/loopback.h"
#include "net/multiplexer.h"
#include "net/net_result.h"
#include "net/socket_set.h"
#include "net/tls_credentials.h"
#include "net/tls_layer.h"
#include "tests/support/net/test_certificate.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

time_t fakeNow = 1000000;
time_t FakeClock()
{
    return fakeNow;
}

// A connection on one end of a socket pair; the test holds the other end.
struct PairedConnection {
    EchoConnection connection{FakeClock};
    int peer = -1;

    PairedConnection()
    {
        connection.Init();
        peer = AttachSocketPair(connection);
        EXPECT_GE(peer, 0);
    }
    ~PairedConnection() { close(peer); }
};

TEST(Multiplexer, LimitsAreSharedByTheConnections)
{
    EchoServer mux(4);
    mux.SetMaxBps(400, 128);
    mux.AdjustConnections();
    ASSERT_EQ(mux.connections.count, 4);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(mux.At(i)->rates.maxSendRate, 32768);
        EXPECT_EQ(mux.At(i)->rates.currentSendRate, 32768);
        EXPECT_EQ(mux.At(i)->rates.receiveLimit, 100 << 10);
        EXPECT_EQ(mux.At(i)->owner, &mux);
        EXPECT_EQ(mux.At(i)->machine->states.count, 2);
    }
    // No connection is left with nothing however many share a limit.
    EXPECT_EQ(CMultiplexer::Share(128, 1100), 1024);
    // Each connection object takes the next number of a process-wide counter,
    // written in lower-case hexadecimal.
    std::string id = mux.At(0)->id.data;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(std::stoul(mux.At(3)->id.data, nullptr, 16), std::stoul(id, nullptr, 16) + 3);
    // An override is handed out as it is.
    mux.SetOverrideRates(5000, 7000);
    mux.SetConnectionRates(mux.At(0), 1, 2);
    EXPECT_EQ(mux.At(0)->rates.receiveLimit, 5000);
    EXPECT_EQ(mux.At(0)->rates.maxSendRate, 7000);
}

TEST(Multiplexer, ShrinkingKeepsActiveConnections)
{
    EchoServer mux(4);
    mux.AdjustConnections();
    for (int32_t i = 0; i < 4; ++i)
        mux.At(i)->SetState(0);
    mux.SetConnectionCount(2);
    mux.AdjustConnections();
    EXPECT_EQ(mux.connections.count, 4);

    EchoConnection* first = mux.At(0);
    mux.At(1)->Idle();
    mux.At(3)->Idle();
    mux.AdjustConnections();
    ASSERT_EQ(mux.connections.count, 2);
    EXPECT_EQ(mux.At(0), first);
    EXPECT_EQ(mux.At(1)->rates.maxSendRate, 64 << 10);
}

TEST(MultiplexerConnection, WouldBlockLowersTheSendRateDownToASixth)
{
    PairedConnection paired;
    EchoConnection& c = paired.connection;
    // Fill the pair until the socket takes nothing more.
    std::string block(65536, 'b');
    while (send(c.socket->handle, block.data(), block.size(), MSG_DONTWAIT) > 0) {
    }
    struct Case {
        int64_t current, maximum, expected;
    } cases[] = {{60000, 120000, 54000}, {20000, 120000, 20000}, {21000, 120000, 20000}};
    for (const Case& test : cases) {
        c.rates.maxSendRate = test.maximum;
        c.rates.currentSendRate = test.current;
        c.SetSending(1);
        c.send.text.Set(5, "hello");
        int32_t sent = -1;
        EXPECT_EQ(c.Send(&sent), 0);
        EXPECT_EQ(sent, 0);
        EXPECT_EQ(c.rates.currentSendRate, test.expected) << test.current;
    }
}

TEST(MultiplexerConnection, SendingRaisesTheRateAndTheProgressKeepsTheStateAlive)
{
    PairedConnection paired;
    EchoConnection& c = paired.connection;
    c.rates.maxSendRate = 40000;
    c.rates.currentSendRate = 30000;
    c.SetState(0);
    fakeNow += 50;
    c.SetSending(1);
    c.send.text.Set(6, "hello\n");
    int32_t sent = 0;
    EXPECT_EQ(c.Send(&sent), 0);
    EXPECT_EQ(sent, 6);
    EXPECT_EQ(c.rates.currentSendRate, 30030);
    EXPECT_EQ(c.rates.totalSent, 6);
    EXPECT_EQ(c.machine->CheckTimeout(fakeNow), 2) << "sending counts as progress";
    // Everything sent: sending ends and the buffer empties.
    EXPECT_EQ(c.Send(&sent), 0);
    EXPECT_EQ(c.sending, 0);
    EXPECT_EQ(c.send.text.length, 0);
}

// Produces count pieces; not ready when first asked.
class CountingSource : public CSendSource {
public:
    int left;
    int asked = 0;
    explicit CountingSource(int count) : left(count) {}
    int Fill(CStr& buffer) override
    {
        if (left == 0)
            return 0;
        buffer.AppendFormat("piece %d\n", left--);
        return 1;
    }
    int IsReady() override { return ++asked > 1; }
};

TEST(MultiplexerConnection, ASourceRefillsUntilExhaustedThenTheConnectionCloses)
{
    PairedConnection paired;
    EchoConnection& c = paired.connection;
    c.SetSending(1);
    c.send.text.Set(6, "head\r\n");
    auto* source = new CountingSource(2);
    c.send.SetSource(source);
    c.send.closeAfterSend = 1;
    int32_t sent = 0;
    EXPECT_EQ(c.Send(&sent), 0);
    EXPECT_EQ(sent, 6);
    // The end of the text asks the source in the same call; not ready yet.
    EXPECT_EQ(source->asked, 1);
    EXPECT_EQ(c.send.Unsent(), 0);
    for (int i = 0; i < 20 && c.sending; ++i)
        EXPECT_EQ(c.Send(&sent), 0);
    EXPECT_EQ(c.sending, 0);
    EXPECT_EQ(c.closing, 1);
    EXPECT_EQ(c.send.source, nullptr);
    char received[100] = {};
    recv(paired.peer, received, sizeof received - 1, 0);
    EXPECT_STREQ(received, "head\r\npiece 2\npiece 1\n");
}

// Bytes a socket holds that the kernel has not sent yet.
int UnsentInSocket(int handle)
{
    int unsent = -1;
    EXPECT_EQ(ioctl(handle, SIOCOUTQNSD, &unsent), 0);
    return unsent;
}

// Gives the first length bytes of an open file as one stretch, noting in
// unsentWhenAsked (the test's) what the socket socketHandle held unsent
// each time it was asked.
class FileStretchSource : public CSendSource {
public:
    int fd;
    int64_t length;
    int64_t sent = 0;
    int socketHandle;
    std::vector<int>& unsentWhenAsked;
    FileStretchSource(int file, int64_t bytes, int handle, std::vector<int>& unsent)
        : fd(file), length(bytes), socketHandle(handle), unsentWhenAsked(unsent)
    {
    }
    int Fill(CStr&) override { return 0; }
    int IsReady() override { return 1; }
    bool NextFileStretch(SendFileStretch& stretch) override
    {
        unsentWhenAsked.push_back(UnsentInSocket(socketHandle));
        if (sent >= length)
            return false;
        stretch = {fd, sent, length - sent};
        return true;
    }
    void FileSent(int64_t count) override { sent += count; }
};

TEST(MultiplexerConnection, AHeadWaitsForTheFileAfterItAndGoesAloneWhenTheFileIsShort)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n";
    std::string body(3000, ' ');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + i % 26);
    // The file holds the body in full, or nothing of the stretch the
    // source gives: the head goes either way, and nothing after it waits.
    for (const bool emptyFile : {false, true}) {
        SCOPED_TRACE(emptyFile ? "empty file" : "whole file");
        LoopbackPair pair;
        EchoConnection c{FakeClock};
        c.Init();
        c.SetSocket(pair.server.release());
        const int file = memfd_create("body", 0);
        ASSERT_GE(file, 0);
        if (!emptyFile)
            ASSERT_EQ(write(file, body.data(), body.size()), static_cast<ssize_t>(body.size()));
        std::vector<int> unsentWhenAsked;
        c.SetSending(1);
        c.send.text.Set(static_cast<int32_t>(head.size()), head.data());
        c.send.SetSource(new FileStretchSource(file, static_cast<int64_t>(body.size()), c.socket->handle,
                                               unsentWhenAsked));
        int32_t sent = 0;
        ASSERT_EQ(c.Send(&sent), 0);
        // Asked before the head went and once it had: the head was still
        // in the socket then, to go out with the file's first bytes.
        ASSERT_GE(unsentWhenAsked.size(), 2u);
        EXPECT_EQ(unsentWhenAsked[0], 0);
        EXPECT_EQ(unsentWhenAsked[1], static_cast<int>(head.size()));
        const std::string expected = emptyFile ? head : head + body;
        EXPECT_EQ(sent, static_cast<int32_t>(expected.size()));
        EXPECT_EQ(c.sending, 0);
        // Nothing was left waiting once the connection was done.
        EXPECT_EQ(UnsentInSocket(c.socket->handle), 0);
        CStr received;
        ReceiveAtLeast(pair.client, received, static_cast<int32_t>(expected.size()));
        EXPECT_EQ(std::string(received.data, received.length), expected);
        close(file);
    }
}

TEST(MultiplexerConnection, ReceivingMovesTheScanWindowAndFlagChangesKeepTheBuffer)
{
    PairedConnection paired;
    EchoConnection& c = paired.connection;
    c.SetReceiving(1);
    std::string big(2000, 'r');
    ASSERT_EQ(write(paired.peer, big.data(), big.size()), 2000);
    int32_t received = 0;
    ASSERT_EQ(c.Receive(&received), 0);
    EXPECT_EQ(received, 2000);
    EXPECT_EQ(c.scanOffset, 0);
    ASSERT_EQ(write(paired.peer, "tail\r\n", 6), 6);
    ASSERT_EQ(c.Receive(&received), 0);
    EXPECT_EQ(c.scanOffset, 2006 - 256);
    EXPECT_EQ(std::string(c.ScanWindow() + 250), "tail\r\n");
    EXPECT_EQ(c.rates.totalReceived, 2006);

    c.SetReceiving(1);  // already on: the buffer stays
    EXPECT_EQ(c.receive.length, 2006);
    // Turned off and on again, what came stays for the protocol to take,
    // searched again from its start.
    c.SetReceiving(0);
    c.SetReceiving(1);
    EXPECT_EQ(c.receive.length, 2006);
    EXPECT_EQ(c.scanOffset, 0);

    close(paired.peer);
    paired.peer = -1;
    EXPECT_EQ(c.Receive(&received), kNetClosed);
}

TEST(MultiplexerConnection, RatesAboveTheLimitHoldTheConnectionWithoutTimingOut)
{
    PairedConnection paired;
    EchoConnection& c = paired.connection;
    c.SetState(0);
    c.rates.receiveLimit = 8000;
    c.rates.receiveRateClock = fakeNow;
    c.rates.receivedSinceReset = 999;  // 7,992 bits in no time
    EXPECT_EQ(c.IsReceiveWithinRate(), 1);
    c.rates.receivedSinceReset = 1000;
    fakeNow += 100;
    c.machine->clock = fakeNow - 100;  // the cached clock still says no time passed
    EXPECT_EQ(c.IsReceiveWithinRate(), 0);
    EXPECT_EQ(c.machine->entryTime, fakeNow);

    c.rates.currentSendRate = 8000;
    c.rates.sendRateClock = fakeNow - 10;
    c.machine->clock = fakeNow;
    c.rates.sentSinceReset = 9990;  // 999 bytes a second
    EXPECT_EQ(c.IsSendWithinRate(), 1);
    c.rates.sentSinceReset = 10000;
    EXPECT_EQ(c.IsSendWithinRate(), 0);
}

TEST(Multiplexer, SkippedConnectionsSitOutOnePassHalfEach)
{
    EchoServer mux(1);
    mux.clock = FakeClock;
    mux.AdjustConnections();
    EchoConnection* c = mux.At(0);
    int peer = AttachSocketPair(*c);
    ASSERT_GE(peer, 0);
    c->SetState(0);
    c->SetReceiving(1);
    c->rates.skipCount = 3;

    // Pass 1: the step before the wait and the service after it are skipped.
    CSocketSet set;
    mux.PrepareSelect(&set);
    set.Select(0);
    mux.Poll(&set);
    EXPECT_EQ(c->steps, 0);
    EXPECT_EQ(c->rates.skipCount, 1);
    // Pass 2: the step before the wait uses up the third, the service runs.
    ASSERT_EQ(write(peer, "hi\n", 3), 3);
    set.Clear();
    mux.PrepareSelect(&set);
    EXPECT_EQ(c->steps, 0);
    EXPECT_EQ(c->rates.skipCount, 0);
    set.Select(1000);
    EXPECT_EQ(mux.Poll(&set), 1);
    EXPECT_EQ(c->steps, 1);
    EXPECT_EQ(c->GetState(), 1);
    close(peer);
}

// Its output gone, c's state 1 moves back to reading: one pass steps it
// there and asks the wait not to sleep.
void ExpectAMovingStepHurriesTheWait(EchoServer& mux, EchoConnection* c, CSocketSet& set)
{
    c->SetState(1);
    mux.PrepareSelect(&set);
    EXPECT_EQ(c->steps, 1);
    EXPECT_EQ(c->GetState(), 0);
    EXPECT_EQ(mux.HasUrgentVisits(), 1);
}

TEST(Multiplexer, AStepBeforeTheWaitThatMovesAsksForAWaitThatDoesNotSleep)
{
    EchoServer mux(1);
    mux.clock = FakeClock;
    mux.AdjustConnections();
    EchoConnection* c = mux.At(0);
    int peer = AttachSocketPair(*c);
    ASSERT_GE(peer, 0);
    CSocketSet set;
    ExpectAMovingStepHurriesTheWait(mux, c, set);
    // The next step stays and waits for input: the wait may sleep again.
    set.Clear();
    mux.PrepareSelect(&set);
    EXPECT_EQ(c->steps, 2);
    EXPECT_TRUE(c->IsReceiving());
    EXPECT_EQ(mux.HasUrgentVisits(), 0);
    close(peer);
}

// A client between its sockets (its next server's name just answered, say)
// is stepped on by the next pass at once; one that stays waits without a
// socket and leaves the wait free to sleep.
TEST(Multiplexer, AStepWithoutASocketThatMovesAsksForAWaitThatDoesNotSleep)
{
    EchoServer mux(1);
    mux.clock = FakeClock;
    mux.AdjustConnections();
    EchoConnection* c = mux.At(0);
    CSocketSet set;
    ExpectAMovingStepHurriesTheWait(mux, c, set);
    // Reading without a socket stays where it is: the next passes need not
    // hurry.
    for (int pass = 0; pass < 2; ++pass) {
        set.Clear();
        mux.PrepareSelect(&set);
    }
    EXPECT_EQ(c->steps, 3);
    EXPECT_EQ(c->GetState(), 0);
    EXPECT_EQ(mux.HasUrgentVisits(), 0);
}

// One echo connection with a time-out of 30 s on the fake clock, attached
// to a socket pair (peer is the other end) and in its first state.
class MultiplexerTimeOut : public testing::Test {
protected:
    void SetUp() override
    {
        mux.clock = FakeClock;
        mux.SetTimeout(30);
        mux.AdjustConnections();
        c = mux.At(0);
        peer = AttachSocketPair(*c);
        ASSERT_GE(peer, 0);
        c->SetState(0);
    }

    EchoServer mux{1};
    EchoConnection* c = nullptr;
    int peer = -1;
};

TEST_F(MultiplexerTimeOut, AStateThatOutlivesTheTimeOutClosesTheConnection)
{
    CSocketSet set;
    mux.PrepareSelect(&set);  // turns receiving on
    EXPECT_TRUE(c->IsActive());
    fakeNow += 31;
    set.Clear();
    mux.PrepareSelect(&set);
    EXPECT_EQ(c->closes, 1);
    EXPECT_FALSE(c->IsActive());
    EXPECT_EQ(c->socket->handle, -1);
    close(peer);
}

// One network pass as the main loop runs it.
int Pass(CMultiplexer& mux, CSocketSet& set, int32_t waitMs = 0)
{
    set.Clear();
    mux.PrepareSelect(&set);
    set.Wait(waitMs);
    return mux.Poll(&set);
}

// Sends a line to the connection through its peer and passes until the
// echo is back; whether it came.
bool Echo(CMultiplexer& mux, CSocketSet& set, int peer)
{
    if (write(peer, "ping\n", 5) != 5)
        return false;
    char echo[16] = {};
    for (int round = 0; round < 100; ++round) {
        Pass(mux, set, 20);
        if (recv(peer, echo, sizeof echo - 1, MSG_DONTWAIT) == 5)
            return std::strcmp(echo, "ping\n") == 0;
    }
    return false;
}

// The time-out list keeps a connection at its deadline as it was when the
// connection was first timed; a deadline moved earlier since (a line begun
// must be whole in 5 s, as a request's header must) ends the connection
// then, not at the state's 30 s.
TEST_F(MultiplexerTimeOut, ADeadlineMovedEarlierEndsTheConnectionThen)
{
    c->lineWithin = 5;
    CSocketSet set;
    Pass(mux, set);  // waits for a line, timed 31 s on
    const time_t begun = ++fakeNow;
    ASSERT_EQ(write(peer, "pi", 2), 2);
    for (int round = 0; round < 100 && c->receive.length < 2; ++round)
        Pass(mux, set, 20);
    ASSERT_EQ(c->receive.length, 2);
    for (fakeNow = begun; fakeNow <= begun + 5; ++fakeNow) {
        Pass(mux, set);
        ASSERT_TRUE(c->IsActive()) << fakeNow - begun << " s after the line began";
    }
    Pass(mux, set);
    EXPECT_EQ(c->closes, 1);
    EXPECT_FALSE(c->IsActive());
    close(peer);

    // A line finished in time moves the deadline on again: the entry left
    // at the earlier one ends nothing, and the next line waits its 30 s.
    peer = AttachSocketPair(*c);
    ASSERT_GE(peer, 0);
    c->SetState(0);
    Pass(mux, set);
    const time_t again = ++fakeNow;
    ASSERT_EQ(write(peer, "pi", 2), 2);
    for (int round = 0; round < 100 && c->receive.length < 2; ++round)
        Pass(mux, set, 20);
    // Whole a second later; the next line is waited for from then on.
    ++fakeNow;
    ASSERT_EQ(write(peer, "ng\n", 3), 3);
    char echo[16] = {};
    for (int round = 0; round < 100 && recv(peer, echo, sizeof echo - 1, MSG_DONTWAIT) <= 0; ++round)
        Pass(mux, set, 20);
    ASSERT_STREQ(echo, "ping\n");
    for (fakeNow = again + 1; fakeNow <= again + 31; ++fakeNow) {
        Pass(mux, set);
        ASSERT_TRUE(c->IsActive()) << fakeNow - again << " s after the first line began";
    }
    Pass(mux, set);
    EXPECT_EQ(c->closes, 2);
    close(peer);
}

TEST(Multiplexer, ALimitOfNothingIsOff)
{
    // A limit of 0 (or one below it) holds no connection back, however
    // many share it.
    for (int32_t limit : {0, -1}) {
        EXPECT_EQ(CMultiplexer::Share(limit, 4), CConnectionRates::kUnlimitedRate) << limit;
        EchoServer mux(2);
        mux.SetMaxBps(limit, limit);
        std::vector<int> peers = StartPairedConnections(mux);
        ASSERT_EQ(peers.size(), 2u);
        CSocketSet set;
        for (int peer : peers) {
            EXPECT_TRUE(Echo(mux, set, peer)) << limit;
            close(peer);
        }
        EXPECT_EQ(mux.At(1)->rates.receiveLimit, CConnectionRates::kUnlimitedRate);
        EXPECT_EQ(mux.At(1)->rates.maxSendRate, CConnectionRates::kUnlimitedRate);
    }
}

TEST_F(MultiplexerTimeOut, InputThatCameWhileTheLoopWasElsewhereIsReadBeforeTheTimeOut)
{
    CSocketSet set;
    Pass(mux, set);  // waits for a line
    // The line comes within the time-out; the loop's next pass comes after
    // it, held up elsewhere.
    ASSERT_EQ(write(peer, "ping\n", 5), 5);
    fakeNow += 31;
    char echo[16] = {};
    for (int round = 0; round < 100 && recv(peer, echo, sizeof echo - 1, MSG_DONTWAIT) <= 0; ++round)
        Pass(mux, set, 20);
    EXPECT_STREQ(echo, "ping\n");
    EXPECT_EQ(c->closes, 0);
    EXPECT_TRUE(c->IsActive());
    // A state with nothing unread still ends when it outlives the time-out,
    // and an end of stream is no input.
    fakeNow += 31;
    Pass(mux, set);
    EXPECT_EQ(c->closes, 1);
    EXPECT_FALSE(c->IsActive());
    close(peer);

    peer = AttachSocketPair(*c);
    ASSERT_GE(peer, 0);
    c->SetState(0);
    Pass(mux, set);
    shutdown(peer, SHUT_WR);
    fakeNow += 31;
    set.Clear();
    mux.PrepareSelect(&set);
    EXPECT_EQ(c->closes, 2);
    EXPECT_FALSE(c->IsActive());
    close(peer);
}

TEST(Multiplexer, AConnectionKeptPastItsDurationIsEndedLikeATimedOutOne)
{
    EchoServer mux(1);
    mux.clock = FakeClock;
    mux.SetTimeout(30);
    mux.AdjustConnections();
    EchoConnection* c = mux.At(0);
    EXPECT_EQ(c->duration, 0) << "no limit unless the owner names one";
    // A new duration reaches the pool the multiplexer already holds.
    mux.SetDuration(100);
    mux.AdjustConnections();
    EXPECT_EQ(c->duration, 100);
    int peer = AttachSocketPair(*c);
    ASSERT_GE(peer, 0);
    c->SetState(0);
    CSocketSet set;
    Pass(mux, set);
    // A line every 10 s keeps every state well within its time-out; the
    // duration ends the connection all the same, once it has passed.
    for (int round = 1; round <= 10; ++round) {
        fakeNow += 10;
        ASSERT_TRUE(Echo(mux, set, peer)) << "round " << round;
    }
    EXPECT_TRUE(c->IsActive()) << "100 s are within the duration";
    fakeNow += 10;
    ASSERT_EQ(write(peer, "ping\n", 5), 5);
    Pass(mux, set, 20);
    EXPECT_EQ(c->closes, 1);
    EXPECT_FALSE(c->IsActive());
    EXPECT_TRUE(c->Outlived());
    EXPECT_EQ(c->socket->handle, -1);
    char rest[16];
    EXPECT_LE(recv(peer, rest, sizeof rest, MSG_DONTWAIT), 0) << "closed without the echo";
    close(peer);

    // A connection waiting for input longer than its duration but within its
    // time-out is ended when the duration runs out, not the time-out.
    mux.SetTimeout(300);
    mux.AdjustConnections();
    peer = AttachSocketPair(*c);
    ASSERT_GE(peer, 0);
    EXPECT_FALSE(c->Outlived()) << "a new socket starts a new duration";
    c->SetState(0);
    Pass(mux, set);
    EXPECT_TRUE(c->IsActive());
    fakeNow += 100;
    Pass(mux, set);
    EXPECT_TRUE(c->IsActive());
    fakeNow += 1;
    Pass(mux, set);
    EXPECT_EQ(c->closes, 2);
    EXPECT_FALSE(c->IsActive());
    close(peer);
}

TEST(Multiplexer, MoreThanTenTwentyFourConnectionsAreServed)
{
    constexpr int32_t kConnections = 1100;
    if (RaiseFileLimit(2 * kConnections + 64) < 2 * kConnections + 64)
        GTEST_SKIP() << "the open-file limit is too low";
    EchoServer mux(kConnections);
    std::vector<int> peers = StartPairedConnections(mux);
    ASSERT_EQ(peers.size(), static_cast<size_t>(kConnections));
    ASSERT_GT(mux.At(kConnections - 1)->socket->handle, 1024);
    const int32_t talking[] = {0, 600, kConnections - 1};
    for (int32_t i : talking)
        ASSERT_EQ(write(peers[i], "ping\n", 5), 5);
    // Passes until every echo is back.
    auto allEchoed = [&] {
        for (int32_t i : talking) {
            char peek[8];
            if (recv(peers[i], peek, sizeof peek, MSG_DONTWAIT | MSG_PEEK) < 5)
                return false;
        }
        return true;
    };
    for (int pass = 0; pass < 500 && !allEchoed(); ++pass) {
        CSocketSet set;
        mux.PrepareSelect(&set);
        set.Wait(10);
        mux.Poll(&set);
    }
    for (int32_t i : talking) {
        char echo[16] = {};
        EXPECT_EQ(recv(peers[i], echo, sizeof echo - 1, MSG_DONTWAIT), 5) << i;
        EXPECT_STREQ(echo, "ping\n");
    }
    char none[4];
    EXPECT_EQ(recv(peers[1], none, sizeof none, MSG_DONTWAIT), -1);
    EXPECT_EQ(mux.activeCount, kConnections);
    for (int peer : peers)
        close(peer);
}

TEST(Multiplexer, APassVisitsOnlyTheConnectionsThatAreReadyOrChanged)
{
    constexpr int32_t kConnections = 300;
    if (RaiseFileLimit(2 * kConnections + 64) < 2 * kConnections + 64)
        GTEST_SKIP() << "the open-file limit is too low";
    EchoServer mux(kConnections);
    std::vector<int> peers = StartPairedConnections(mux);
    ASSERT_EQ(peers.size(), static_cast<size_t>(kConnections));
    CSocketSet set;
    auto pass = [&](int32_t waitMs) {
        set.Clear();
        mux.PrepareSelect(&set);
        set.Wait(waitMs);
        return mux.Poll(&set);
    };
    // The first pass turns every connection to reading; then they wait.
    pass(0);
    EXPECT_EQ(pass(0), 0);
    std::vector<int> before;
    for (int32_t i = 0; i < kConnections; ++i)
        before.push_back(mux.At(i)->steps);
    const int32_t talking = 123;
    ASSERT_EQ(write(peers[talking], "ping\n", 5), 5);
    char echo[16] = {};
    for (int round = 0; round < 100 && recv(peers[talking], echo, sizeof echo - 1, MSG_DONTWAIT) <= 0;
         ++round)
        pass(20);
    EXPECT_STREQ(echo, "ping\n");
    for (int32_t i = 0; i < kConnections; ++i) {
        if (i != talking) {
            EXPECT_EQ(mux.At(i)->steps, before[i]) << i;
        }
    }
    EXPECT_GT(mux.At(talking)->steps, before[talking]);
    EXPECT_EQ(mux.activeCount, kConnections);
    for (int peer : peers)
        close(peer);
}

// Work handed out by the test: each piece starts a connection on one end
// of a socket pair. Counts how often the pool asks whether work waits.
class CountedWorkServer : public EchoServer {
public:
    using EchoServer::EchoServer;

    int waiting = 0;
    int asked = 0;
    std::vector<int> peers;
    std::vector<CMultiplexerConnection*> started;

    ~CountedWorkServer() override
    {
        for (int peer : peers)
            close(peer);
    }

    int IsIncomingReady(CSocketSet*) override
    {
        ++asked;
        return waiting > 0;
    }

    int StartConnection(CMultiplexerConnection* connection, CSocketSet*) override
    {
        int peer = AttachSocketPair(*connection);
        if (peer < 0)
            return 0;
        peers.push_back(peer);
        connection->SetState(0);
        started.push_back(connection);
        --waiting;
        return 1;
    }
};

TEST(Multiplexer, NewWorkGoesToTheIdleConnectionsWithoutALookAtTheBusyOnes)
{
    constexpr int32_t kConnections = 400;
    constexpr int32_t kBusy = 390;
    if (RaiseFileLimit(2 * kConnections + 64) < 2 * kConnections + 64)
        GTEST_SKIP() << "the open-file limit is too low";
    CountedWorkServer mux(kConnections);
    // A pool its owner empties before the first pass is made again by it.
    mux.AdjustConnections();
    mux.connections.DeleteAll();
    CSocketSet set;
    auto pass = [&] {
        set.Clear();
        mux.PrepareSelect(&set);
        set.Wait(0);
        return mux.Poll(&set);
    };
    mux.waiting = kBusy;
    pass();
    ASSERT_EQ(mux.started.size(), static_cast<size_t>(kBusy));
    // Handed out lowest first, as the pool was made.
    for (int32_t i = 0; i < kBusy; ++i)
        ASSERT_EQ(mux.started[static_cast<size_t>(i)], mux.At(i)) << i;
    pass();
    EXPECT_EQ(mux.activeCount, kBusy);

    // One more client: the pool asks once for it and once more to find
    // nobody waiting, whatever number of connections are busy.
    mux.asked = 0;
    mux.waiting = 1;
    pass();
    EXPECT_LE(mux.asked, 2);
    ASSERT_EQ(mux.started.size(), static_cast<size_t>(kBusy + 1));
    EchoConnection* latest = mux.At(kBusy);
    EXPECT_EQ(mux.started.back(), latest);

    // Connections that ended take the next clients before those never used.
    mux.At(17)->Idle();
    latest->Idle();
    pass();
    EXPECT_EQ(mux.activeCount, kBusy - 1);
    mux.asked = 0;
    mux.waiting = 2;
    pass();
    EXPECT_LE(mux.asked, 3);
    ASSERT_EQ(mux.started.size(), static_cast<size_t>(kBusy + 3));
    const std::set<CMultiplexerConnection*> reused(mux.started.begin() + kBusy + 1, mux.started.end());
    EXPECT_EQ(reused, (std::set<CMultiplexerConnection*>{latest, mux.At(17)}));
    pass();
    EXPECT_EQ(mux.activeCount, kBusy + 1);
}

// A source filled by another thread, ready once Finish is called.
class CLateSource : public CSendSource {
public:
    int Fill(CStr& buffer) override
    {
        if (given)
            return 0;
        given = 1;
        buffer.Append(5, "late\n");
        return 1;
    }
    int IsReady() override { return ready.load(); }
    void Finish()
    {
        ready = 1;
        NotifyReady();
    }

    std::atomic<int> ready{0};
    int given = 0;
};

// The one connection of an echo server, on a socket pair, in the state
// that waits until its output went, the output to come from source.
struct WaitingForSource {
    EchoServer mux{1};
    EchoConnection* c = nullptr;
    int peer = -1;

    explicit WaitingForSource(CSendSource* source)
    {
        mux.AdjustConnections();
        c = mux.At(0);
        peer = AttachSocketPair(*c);
        EXPECT_GE(peer, 0);
        c->SetState(1);
        c->SetSending(1);
        c->send.SetSource(source);
    }
    ~WaitingForSource() { close(peer); }

    // One pass of the loop that finds nothing ready on the socket.
    void Pass()
    {
        CSocketSet set;
        mux.PrepareSelect(&set);
        set.Wait(0);
        mux.Poll(&set);
    }
};

TEST(Multiplexer, ASourceThatTurnsReadyOnAnotherThreadWakesTheWait)
{
    auto* source = new CLateSource;
    WaitingForSource waiting(source);
    EchoServer& mux = waiting.mux;
    int peer = waiting.peer;
    CSocketSet set;
    mux.PrepareSelect(&set);
    CThread worker("Worker");
    worker.StartBody([source](std::stop_token) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        source->Finish();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(set.Wait(20000), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    worker.Join();
    mux.Poll(&set);
    char text[16] = {};
    for (int round = 0; round < 50 && recv(peer, text, sizeof text - 1, MSG_DONTWAIT) <= 0; ++round) {
        set.Clear();
        mux.PrepareSelect(&set);
        set.Wait(20);
        mux.Poll(&set);
    }
    EXPECT_STREQ(text, "late\n");
}

// Ready from the readyAt-th time it is asked: a worker finishing the output
// at any point of the loop's visit.
class ReadyOnAskSource : public CLateSource {
public:
    explicit ReadyOnAskSource(int readyAt) : readyAt(readyAt) {}
    int IsReady() override { return ++asked >= readyAt; }

private:
    const int readyAt;
    int asked = 0;
};

TEST(Multiplexer, AConnectionWaitingForItsSourceIsSteppedOnlyOnceTheOutputWent)
{
    // Whichever of the pass's looks first finds the source ready, the
    // machine must not take the output as sent before it is.
    for (int readyAt = 1; readyAt <= 8; ++readyAt) {
        WaitingForSource waiting(new ReadyOnAskSource(readyAt));
        EchoConnection* c = waiting.c;
        for (int pass = 0; pass < 20 && c->machine->current != 0; ++pass)
            waiting.Pass();
        EXPECT_EQ(c->machine->current, 0) << "ready at ask " << readyAt;
        EXPECT_EQ(c->stepsWhileSending, 0) << "ready at ask " << readyAt;
        char text[16] = {};
        recv(waiting.peer, text, sizeof text - 1, MSG_DONTWAIT);
        EXPECT_STREQ(text, "late\n") << "ready at ask " << readyAt;
    }
}

TEST(Multiplexer, AStateWaitingForASourceWithNothingToSendMovesInThePassItEnds)
{
    // A worker's outcome (a message made durable) has nothing to send: the
    // state that waited for it answers in the pass that finds it ready, not
    // after another pass, in which the loop's other work would come first.
    for (int readyAt = 1; readyAt <= 8; ++readyAt) {
        auto* source = new ReadyOnAskSource(readyAt);
        source->given = 1;
        WaitingForSource waiting(source);
        EchoConnection* c = waiting.c;
        for (int pass = 0; pass < 20 && c->machine->current != 0; ++pass) {
            waiting.Pass();
            EXPECT_FALSE(c->sending == 0 && c->machine->current == 1)
                << "ready at ask " << readyAt << ", pass " << pass << ": the source ended, the state still waits";
        }
        EXPECT_EQ(c->machine->current, 0) << "ready at ask " << readyAt;
        EXPECT_EQ(c->stepsWhileSending, 0) << "ready at ask " << readyAt;
    }
}

TEST(Multiplexer, ARefusedConnectionIsReportedWithItsText)
{
    int port;
    {
        CServerSocket gone;
        port = ListenLoopback(gone);
    }
    EchoServer mux(1);
    mux.server = 0;
    mux.AdjustConnections();
    EchoConnection* c = mux.At(0);
    auto* socket = new CSocket;
    ASSERT_EQ(socket->Create(15, SOCK_STREAM), 0);
    if (socket->Connect("127.0.0.1", port, 0) != 0) {
        delete socket;
        GTEST_SKIP() << "the refusal came at once";
    }
    c->SetSocket(socket);
    c->SetState(1);
    c->SetSending(1);
    c->send.text.Set(4, "EHLO");
    for (int i = 0; i < 50 && mux.failures.empty(); ++i) {
        CSocketSet set;
        mux.PrepareSelect(&set);
        set.Wait(20);
        mux.Poll(&set);
    }
    ASSERT_EQ(mux.failures.size(), 1u);
    EXPECT_EQ(mux.failures[0].code, -3);
    EXPECT_EQ(mux.failures[0].text, "Connection refused.");
    EXPECT_FALSE(c->IsActive());
}

class MultiplexerOverLoopback : public testing::Test {
protected:
    EchoServer mux{3};
    int port = 0;

    void SetUp() override
    {
        port = ListenLoopback(mux.listener);
        ASSERT_NE(port, 0);
        mux.AdjustConnections();
    }

    // A blocking client's conversation: echo a line, then QUIT.
    static std::string Converse(int port, bool tls)
    {
        CSocket client;
        client.Create(14, SOCK_STREAM);
        if (client.Connect("127.0.0.1", port, 1) != 0)
            return "connect failed";
        if (tls)
            client.StartTLS(nullptr, kTLSClient, "localhost", 0);
        std::string said;
        for (const char* line : {"hello there\n", "QUIT\n"}) {
            if (client.SendAll(5, 5, line, static_cast<int32_t>(std::strlen(line))) != 0)
                return said + "[send failed]";
            char* buffer = nullptr;
            int32_t length = 0;
            client.ReceiveUntil(5, 5, &buffer, &length, 1, 0);
            said.append(buffer ? buffer : "", length);
            std::free(buffer);
        }
        // The server closes after its answer.
        char* rest = nullptr;
        int32_t restLength = 0;
        client.ReceiveUntil(5, 5, &rest, &restLength, 0, 0);
        said += "|" + std::to_string(restLength);
        std::free(rest);
        return said;
    }

    std::string RunConversation(bool tls)
    {
        std::atomic<bool> done{false};
        std::string said;
        CThread client("Client");
        client.StartBody([&](std::stop_token) {
            said = Converse(port, tls);
            done = true;
        });
        mux.RunUntil(done);
        client.Join();
        return said;
    }
};

TEST_F(MultiplexerOverLoopback, LinesAreEchoedAndQuitCloses)
{
    EXPECT_EQ(RunConversation(false), "hello there\nBYE\r\n|0");
    EXPECT_TRUE(mux.failures.empty());
    EchoConnection* used = mux.At(0);
    EXPECT_FALSE(used->IsActive());
    EXPECT_EQ(used->rates.totalReceived, 17);
    // The pool's objects are reused for the next client.
    EXPECT_EQ(RunConversation(false), "hello there\nBYE\r\n|0");
    EXPECT_EQ(mux.connections.count, 3);
}

TEST_F(MultiplexerOverLoopback, LinesAreEchoedOverTLS)
{
    TempFolder folder;
    CSchannelCredentials credentials;
    ASSERT_EQ(LoadTestCredentials(credentials, folder, "Echo"), 0);
    mux.listener.tlsEnabled = 1;
    mux.listener.credentials = &credentials;
    EXPECT_EQ(RunConversation(true), "hello there\nBYE\r\n|0");
    EXPECT_TRUE(mux.failures.empty());
    EXPECT_FALSE(mux.At(0)->IsActive());
    EXPECT_EQ(mux.At(0)->closing, 0);
}

TEST(Multiplexer, ATLSCloseWaitsForItsNotificationToGoOut)
{
    TempFolder folder;
    CSchannelCredentials credentials;
    ASSERT_EQ(LoadTestCredentials(credentials, folder, "Closing"), 0);
    EchoServer mux(1);
    mux.AdjustConnections();
    EchoConnection* c = mux.At(0);
    int peer = AttachSocketPair(*c);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(c->socket->StartTLS(&credentials, kTLSServer, nullptr), 0);
    c->SetState(0);
    CSocket client;
    client.Attach(peer, 1);
    ASSERT_EQ(client.StartTLS(nullptr, kTLSClient, "localhost", 0), 0);
    for (int pass = 0; pass < 200 && c->socket->tls->state != CSSPISocket::kEstablished; ++pass) {
        int32_t sent = 0;
        client.Send(nullptr, 0, &sent);
        CStr nothing;
        client.ReceiveAppend(nothing);
        CSocketSet set;
        mux.PrepareSelect(&set);
        set.Wait(5);
        mux.Poll(&set);
    }
    ASSERT_EQ(c->socket->tls->state, CSSPISocket::kEstablished);

    // The client reads nothing until the server's socket takes no more.
    std::string block(65536, 'f');
    while (send(c->socket->handle, block.data(), block.size(), MSG_DONTWAIT) > 0) {
    }
    EXPECT_EQ(c->Disconnect(), kNetNotYet);
    EXPECT_EQ(c->closing, 1);
    EXPECT_TRUE(c->IsActive());
    EXPECT_GE(c->socket->handle, 0);
    CSocketSet set;
    mux.PrepareSelect(&set);
    EXPECT_EQ(c->closing, 1) << "still nowhere to send the notification";

    // Once the client reads, the next pass sends the notification and closes.
    char sink[65536];
    while (recv(peer, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    set.Clear();
    mux.PrepareSelect(&set);
    EXPECT_EQ(c->closing, 0);
    EXPECT_FALSE(c->IsActive());
    EXPECT_EQ(c->socket->handle, -1);
    EXPECT_EQ(c->socket->tls, nullptr);
}

TEST_F(MultiplexerOverLoopback, StatusListsTheActiveConnections)
{
    CSocket client;
    ASSERT_EQ(client.Create(15, SOCK_STREAM), 0);
    ASSERT_EQ(client.Connect("127.0.0.1", port, 0), 0);
    for (int i = 0; i < 50 && !mux.At(0)->IsActive(); ++i) {
        CSocketSet set;
        mux.PrepareSelect(&set);
        set.Wait(20);
        mux.Poll(&set);
    }
    ASSERT_TRUE(mux.At(0)->IsActive());
    CSocketSet set;
    mux.PrepareSelect(&set);
    CStr xml;
    mux.WriteStatusXML(0, 0, xml, 1);
    std::string text = xml.data;
    std::string uid = mux.At(0)->id.data;
    EXPECT_EQ(text.rfind("<multiplexer type=\"server\" name=\"echo\" mem=\"", 0), 0u) << text;
    EXPECT_NE(text.find("><connections sockets=\"3\" created=\"3\" active=\"1\">\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<connect active=\"true\" uid=\"" + uid +
                        "\" client=\"127.0.0.1\" recvkbps=\"0\" sendkbps=\"0\" recv=\"0\" send=\"0\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(">echo &lt;idle&gt; &amp; waiting</connect>\r\n</connections>\r\n"
                        "</multiplexer>\r\n"),
              std::string::npos)
        << text;
    CStr bare;
    mux.WriteStatusXML(0, 0, bare, 0);
    EXPECT_EQ(std::string(bare.data).rfind("<connect ", 0), 0u);
}

TEST(MultiplexerTrace, ChunksAreTracedWholeUntilEightKilobytes)
{
    TempFolder folder;
    std::filesystem::create_directories(folder.Path("logs"));
    {
        WorkingFolderScope inFolder(folder.Path());
        PairedConnection paired;
        EchoConnection& c = paired.connection;
        ASSERT_EQ(c.trace.Open("127.0.0.1", c.id), 0);
        c.SetSending(1);
        std::string body(8100, 'a');
        c.send.text.Set(static_cast<int32_t>(body.size()), body.data());
        c.send.offset = 7100;
        int32_t sent = 0;
        ASSERT_EQ(c.Send(&sent), 0);  // 1,000 bytes from below 8,192: whole
        ASSERT_EQ(sent, 1000);
        body.assign(8192, 'a');
        body += "0123456789abcdefXYZW";
        c.send.text.Set(static_cast<int32_t>(body.size()), body.data());
        c.send.offset = 8192;
        ASSERT_EQ(c.Send(&sent), 0);  // 20 bytes from 8,192: a sample
        ASSERT_EQ(sent, 20);
        c.Disconnect();
    }
    std::string path;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path("logs")))
        path = entry.path().string();
    ASSERT_NE(path.find("127.0.0.1."), std::string::npos) << path;
    std::ifstream file(path, std::ios::binary);
    std::string trace((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(trace.rfind("\r\n--\r\nNew connection ", 0), 0u);
    EXPECT_NE(trace.find("<-" + std::string(1000, 'a')), std::string::npos);
    EXPECT_NE(trace.find("<-0123456789abcdef...[20]...\r\n"), std::string::npos);
    EXPECT_EQ(trace.find("XYZW"), std::string::npos);
    EXPECT_NE(trace.find("Closed\r\n"), std::string::npos);
}

}  // namespace
