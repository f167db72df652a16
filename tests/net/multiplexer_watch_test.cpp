#include "echo_multiplexer.h"
#include "tests/support/net/loopback.h"
#include "net/multiplexer.h"
#include "net/socket.h"
#include "net/socket_set.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kReadWrite = EPOLLIN | EPOLLOUT;

// The interest every epoll instance of the process holds in handle, as the
// kernel lists it (read and write only); one entry per instance that holds
// the handle.
std::vector<uint32_t> KernelInterest(int handle)
{
    std::vector<uint32_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string() != "anon_inode:[eventpoll]")
            continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string line;
        while (std::getline(info, line)) {
            int listed = -1;
            unsigned events = 0;
            if (std::sscanf(line.c_str(), "tfd: %d events: %x", &listed, &events) == 2 && listed == handle)
                found.push_back(events & kReadWrite);
        }
    }
    return found;
}

// One network pass as the main loop runs it.
int WatchPass(EchoServer& mux, CSocketSet& set, int32_t waitMs)
{
    set.Clear();
    mux.PrepareSelect(&set);
    set.Wait(waitMs);
    return mux.Poll(&set);
}

// Sends line from peer and runs passes until its echo is back (a bounded
// number of them); what came back.
std::string EchoThrough(EchoServer& mux, CSocketSet& set, int peer, const std::string& line)
{
    EXPECT_EQ(write(peer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::string back;
    for (int round = 0; round < 200 && back.size() < line.size(); ++round) {
        WatchPass(mux, set, 20);
        char buffer[256];
        ssize_t n;
        while ((n = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            back.append(buffer, static_cast<size_t>(n));
    }
    return back;
}

// The connections of a multiplexer on socket pairs, every one reading.
struct WatchedPool {
    EchoServer mux;
    CSocketSet set;
    std::vector<int> peers;

    explicit WatchedPool(int32_t count) : mux(count)
    {
        // No rate holds a connection back: what it waits for is its socket.
        mux.SetMaxBps(1 << 30, 1 << 30);
        peers = StartPairedConnections(mux);
        EXPECT_EQ(peers.size(), static_cast<size_t>(count));
        WatchPass(mux, set, 0);
        WatchPass(mux, set, 0);
    }
    ~WatchedPool()
    {
        for (int peer : peers)
            close(peer);
    }
    int Handle(int32_t i) { return mux.At(i)->socket->handle; }
    // Closes peer i and gives taker one end of a new socket pair, whose
    // other end becomes peer i; false (taker left as it is) when the new
    // socket did not get number.
    bool GiveNewSocket(size_t i, EchoConnection* taker, int number)
    {
        close(peers[i]);
        int ends[2] = {-1, -1};
        socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
        peers[i] = ends[1];
        if (ends[0] != number) {
            close(ends[0]);
            return false;
        }
        auto* socket = new CSocket;
        socket->Attach(ends[0], 1);
        taker->SetSocket(socket);
        return true;
    }
};

TEST(MultiplexerWatch, ASocketIsRegisteredOnceWhileItsConnectionTalks)
{
    WatchedPool pool(20);
    for (int32_t i = 0; i < 20; ++i)
        EXPECT_EQ(KernelInterest(pool.Handle(i)), std::vector<uint32_t>{EPOLLIN}) << i;
    const uint64_t before = pool.set.InterestChanges();
    // Each answer turns the connection from reading to sending and back
    // within a pass or two: the kernel is never asked to change anything.
    for (int round = 0; round < 10; ++round) {
        const int32_t talking = round * 7 % 20;
        EXPECT_EQ(EchoThrough(pool.mux, pool.set, pool.peers[talking], "ping\n"), "ping\n") << round;
    }
    for (int idle = 0; idle < 10; ++idle)
        WatchPass(pool.mux, pool.set, 0);
    EXPECT_EQ(pool.set.InterestChanges(), before);
    for (int32_t i = 0; i < 20; ++i)
        EXPECT_EQ(KernelInterest(pool.Handle(i)), std::vector<uint32_t>{EPOLLIN}) << i;
}

// Text that turns up between passes (an answer a worker thread finished)
// goes out on the visit before the wait: the peer has it after one pass,
// and the kernel was never asked to watch for writability.
TEST(MultiplexerWatch, TextWrittenBetweenPassesLeavesBeforeTheWait)
{
    WatchedPool pool(3);
    const uint64_t before = pool.set.InterestChanges();
    for (int32_t i = 0; i < 3; ++i) {
        EchoConnection* connection = pool.mux.At(i);
        const std::string text = "late answer " + std::to_string(i) + "\n";
        connection->send.text.Set(static_cast<int32_t>(text.size()), text.data());
        connection->SetReceiving(0);
        connection->SetSending(1);
        connection->SetState(1);
        connection->Touch();
        pool.set.Clear();
        pool.mux.PrepareSelect(&pool.set);
        char buffer[64] = {};
        EXPECT_EQ(recv(pool.peers[i], buffer, sizeof buffer, MSG_DONTWAIT), static_cast<ssize_t>(text.size()));
        EXPECT_EQ(std::string(buffer), text);
        pool.set.Wait(0);
        pool.mux.Poll(&pool.set);
        EXPECT_EQ(KernelInterest(pool.Handle(i)), std::vector<uint32_t>{EPOLLIN}) << i;
    }
    EXPECT_EQ(pool.set.InterestChanges(), before);
    // Each goes back to reading and echoes as before.
    EXPECT_EQ(EchoThrough(pool.mux, pool.set, pool.peers[1], "again\n"), "again\n");
}

TEST(MultiplexerWatch, InterestTurnsFromReadToWriteAndBack)
{
    WatchedPool pool(1);
    const int handle = pool.Handle(0);
    const int peer = pool.peers[0];
    // A line longer than the socket pair holds: its echo waits for the
    // peer to read, and the connection waits to write.
    const std::string line = std::string(4 << 20, 'x') + "\n";
    size_t written = 0;
    bool waitsToWrite = false;
    for (int round = 0; round < 2000 && !waitsToWrite; ++round) {
        if (written < line.size()) {
            ssize_t n = send(peer, line.data() + written, line.size() - written, MSG_DONTWAIT);
            if (n > 0)
                written += static_cast<size_t>(n);
        }
        WatchPass(pool.mux, pool.set, 0);
        std::vector<uint32_t> interest = KernelInterest(handle);
        waitsToWrite = interest.size() == 1 && (interest[0] & EPOLLOUT);
    }
    ASSERT_TRUE(waitsToWrite);
    EXPECT_EQ(written, line.size());
    EXPECT_TRUE(pool.mux.At(0)->WantsWrite());
    // The peer reads it all; the connection turns back to reading alone.
    size_t echoed = 0;
    char buffer[65536];
    for (int round = 0; round < 5000 && echoed < line.size(); ++round) {
        ssize_t n;
        while ((n = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            echoed += static_cast<size_t>(n);
        WatchPass(pool.mux, pool.set, 5);
    }
    EXPECT_EQ(echoed, line.size());
    for (int round = 0; round < 4; ++round)
        WatchPass(pool.mux, pool.set, 0);
    EXPECT_EQ(KernelInterest(handle), std::vector<uint32_t>{EPOLLIN});
    EXPECT_EQ(EchoThrough(pool.mux, pool.set, peer, "after\n"), "after\n");
}

// How the number of a closed socket comes back within one pass.
enum class Reuse {
    kSameConnection,     // the connection goes on with a new socket
    kAnotherConnection,  // the connection ends and another takes the number
};

class NumberUsedAgain : public testing::TestWithParam<Reuse> {};

TEST_P(NumberUsedAgain, TheNewSocketIsWaitedOn)
{
    WatchedPool pool(2);
    EchoConnection* first = pool.mux.At(0);
    const int number = first->socket->handle;
    EXPECT_EQ(EchoThrough(pool.mux, pool.set, pool.peers[0], "one\n"), "one\n");
    // Between two waits: the socket closes and a new one gets its number.
    EchoConnection* taker = first;
    if (GetParam() == Reuse::kSameConnection) {
        first->socket->Close();
    } else {
        first->Disconnect();
        taker = pool.mux.At(1);
        taker->Disconnect();
        close(pool.peers[1]);
        pool.peers[1] = -1;
    }
    if (!pool.GiveNewSocket(0, taker, number))
        GTEST_SKIP() << "the number was not used again";
    if (GetParam() == Reuse::kAnotherConnection)
        taker->SetState(0);
    EXPECT_EQ(EchoThrough(pool.mux, pool.set, pool.peers[0], "two\n"), "two\n");
    EXPECT_EQ(KernelInterest(number), std::vector<uint32_t>{EPOLLIN});
}

INSTANTIATE_TEST_SUITE_P(MultiplexerWatch, NumberUsedAgain,
                         testing::Values(Reuse::kSameConnection, Reuse::kAnotherConnection));

TEST(MultiplexerWatch, ASocketRemovedWhileItsEventsArePendingIsLeftAlone)
{
    WatchedPool pool(3);
    EchoConnection* removed = pool.mux.At(0);
    const int number = removed->socket->handle;
    for (int i : {0, 1})
        ASSERT_EQ(write(pool.peers[i], "ping\n", 5), 5);
    pool.set.Clear();
    pool.mux.PrepareSelect(&pool.set);
    for (int round = 0; round < 100 && !(pool.set.IsReadable(number) &&
                                         pool.set.IsReadable(pool.Handle(1)));
         ++round) {
        pool.set.Clear();
        pool.mux.PrepareSelect(&pool.set);
        pool.set.Wait(20);
    }
    ASSERT_TRUE(pool.set.IsReadable(number));
    // After the wait reported it, the connection ends and the third one
    // takes its number, before the pass serves the events.
    removed->Disconnect();
    EchoConnection* taker = pool.mux.At(2);
    taker->Disconnect();
    if (!pool.GiveNewSocket(2, taker, number))
        GTEST_SKIP() << "the number was not used again";
    taker->SetState(0);
    EXPECT_FALSE(pool.set.IsReadable(number)) << "an event of the closed socket";
    const int removedSteps = removed->steps;
    pool.mux.Poll(&pool.set);
    EXPECT_FALSE(removed->IsActive());
    EXPECT_EQ(removed->steps, removedSteps) << "the ended connection was stepped";
    // The other ready connection is served; the ended one's peer finds its
    // stream ended, not an echo.
    char buffer[16] = {};
    for (int round = 0; round < 100 && recv(pool.peers[1], buffer, sizeof buffer - 1, MSG_DONTWAIT) <= 0;
         ++round)
        WatchPass(pool.mux, pool.set, 20);
    EXPECT_STREQ(buffer, "ping\n");
    const ssize_t end = recv(pool.peers[0], buffer, sizeof buffer, MSG_DONTWAIT);
    EXPECT_TRUE(end == 0 || (end < 0 && errno == ECONNRESET)) << end;
    // The new socket saw nothing of the old one's events, and is served.
    EXPECT_EQ(taker->rates.totalReceived, 0);
    EXPECT_EQ(EchoThrough(pool.mux, pool.set, pool.peers[2], "three\n"), "three\n");
    EXPECT_EQ(KernelInterest(number), std::vector<uint32_t>{EPOLLIN});
    EXPECT_TRUE(pool.mux.failures.empty());
}

}  // namespace
