#include "platform/thread.h"
#include "tests/support/net/loopback.h"
#include "tests/support/wait_until.h"
#include "net/socket_set.h"
#include "net/wake_event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

TEST(SocketSet, AHandleIsListedOnceAndTheSetsAreBounded)
{
    CSocketSet set;
    EXPECT_EQ(set.AddRead(-1, 0), -1);
    EXPECT_EQ(set.AddWrite(-1), -1);
    EXPECT_EQ(set.AddRead(7, 1), 8);
    EXPECT_EQ(set.AddWrite(7), 8);
    EXPECT_EQ(set.AddRead(7, 0), 8);
    EXPECT_EQ(set.Count(), 1);

    // Handle numbers are only recorded until the wait, so any will do here.
    set.Clear();
    for (int handle = 100; handle < 100 + CSocketSet::kMaxSetHandles; ++handle)
        set.AddRead(handle, 0);
    EXPECT_EQ(set.Count(), CSocketSet::kMaxSetHandles);
    int last = 100 + CSocketSet::kMaxSetHandles;
    set.AddWrite(last);
    EXPECT_EQ(set.Count(), CSocketSet::kMaxSetHandles);
    EXPECT_EQ(set.IsReadable(-1), 0);
    set.Clear();
    EXPECT_EQ(set.Count(), 0);
}

TEST(SocketSet, WaitingOnAnEmptySetReturnsAtOnce)
{
    CSocketSet set;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(set.Wait(2000), 0);
    EXPECT_EQ(set.Select(2000), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST(SocketSet, MembershipFollowsTheWait)
{
    LoopbackPair pair;
    CSocketSet set;
    set.AddRead(pair.server->handle, 1);
    set.AddRead(pair.client.handle, 0);
    EXPECT_EQ(set.Select(0), 1);  // only the client is writable
    EXPECT_FALSE(set.IsReadable(pair.server->handle));
    EXPECT_FALSE(set.IsWritable(pair.server->handle));
    EXPECT_TRUE(set.IsWritable(pair.client.handle));
    EXPECT_TRUE(set.IsReady(pair.client.handle));
    EXPECT_FALSE(set.HasError(pair.client.handle));

    int32_t sent = 0;
    ASSERT_EQ(pair.client.Send("x", 1, &sent), 0);
    set.Clear();
    set.AddRead(pair.server->handle, 1);
    EXPECT_EQ(set.Wait(2000), 1);
    EXPECT_TRUE(set.IsReadable(pair.server->handle));
    // A handle that was not listed is in no set.
    EXPECT_FALSE(set.IsWritable(pair.client.handle));
}

TEST(SocketSet, MoreThanTenTwentyFourConnectionsAreWaitedOn)
{
    constexpr int kPairs = 1100;
    if (RaiseFileLimit(2 * kPairs + 64) < 2 * kPairs + 64)
        GTEST_SKIP() << "the open-file limit is too low";
    std::vector<int> left, right;
    for (int i = 0; i < kPairs; ++i) {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        left.push_back(ends[0]);
        right.push_back(ends[1]);
    }
    ASSERT_GT(right.back(), 1024);
    CSocketSet set;
    for (int handle : right)
        set.AddRead(handle, 1);
    EXPECT_EQ(set.Select(0), 0);
    ASSERT_EQ(write(left.back(), "!", 1), 1);
    ASSERT_EQ(write(left[3], "!", 1), 1);
    EXPECT_EQ(set.Select(1000), 2);
    EXPECT_TRUE(set.IsReadable(right.back()));
    EXPECT_TRUE(set.IsReadable(right[3]));
    EXPECT_FALSE(set.IsReadable(right[4]));
    for (size_t i = 0; i < left.size(); ++i) {
        close(left[i]);
        close(right[i]);
    }
}

TEST(SocketSet, AWatchStandsAcrossPassesUntilEnded)
{
    LoopbackPair pair;
    CSocketSet set;
    set.Watch(pair.server->handle, 1, 0);
    int32_t sent = 0;
    for (int round = 0; round < 3; ++round) {
        set.Clear();
        EXPECT_EQ(set.Count(), 0);
        ASSERT_EQ(pair.client.Send("x", 1, &sent), 0);
        EXPECT_EQ(set.Wait(2000), 1) << "round " << round;
        ASSERT_EQ(set.ReadyHandles(), std::vector<int>{pair.server->handle});
        CStr text;
        EXPECT_EQ(pair.server->ReceiveAppend(text), 0);
    }
    // Listing the same handle for writing this pass adds to the watch.
    set.Clear();
    set.AddWrite(pair.server->handle);
    EXPECT_EQ(set.Select(0), 1);
    EXPECT_TRUE(set.IsWritable(pair.server->handle));
    EXPECT_FALSE(set.IsReadable(pair.server->handle));
    // Ended, and with nothing else listed, the set has nothing to wait on.
    set.Clear();
    set.Watch(pair.server->handle, 0, 0);
    EXPECT_EQ(set.Wait(2000), 0);
    EXPECT_EQ(set.Select(0), -1);
}

TEST(SocketSet, AHandleNumberUsedAgainIsWaitedOnAfresh)
{
    CSocketSet set;
    auto pair = std::make_unique<LoopbackPair>();
    int number = pair->server->handle;
    set.Watch(number, 1, 0);
    EXPECT_EQ(set.Select(0), 0);
    // The socket closes and a new one gets its number: the set must not
    // take the old registration, which the kernel dropped, for the new one.
    pair->server.reset();
    CServerSocket listener;
    int port = ListenLoopback(listener);
    if (listener.handle != number)
        GTEST_SKIP() << "the number was not used again";
    set.Clear();
    set.Watch(number, 1, 0);
    int client = ConnectLoopbackRaw(port);
    ASSERT_GE(client, 0);
    EXPECT_EQ(set.Wait(2000), 1);
    EXPECT_TRUE(set.IsReadable(number));
    close(client);
}

TEST(SocketSet, AReadinessFoundBeforeANumberWasUsedAgainIsNotTheNewSocketsOwn)
{
    CSocketSet set;
    auto pair = std::make_unique<LoopbackPair>();
    int number = pair->server->handle;
    int32_t sent = 0;
    ASSERT_EQ(pair->client.Send("x", 1, &sent), 0);
    set.AddRead(number, 1);
    ASSERT_EQ(set.Wait(2000), 1);
    ASSERT_TRUE(set.IsReadable(number));
    // Closed on the same pass, and its number taken by a new socket that
    // is listed at once (a server starts a client it accepted on the pass
    // it came): the wait saw the old socket, not this one.
    pair->server.reset();
    CServerSocket listener;
    ListenLoopback(listener);
    if (listener.handle != number)
        GTEST_SKIP() << "the number was not used again";
    set.AddRead(number, 1);
    EXPECT_FALSE(set.IsReadable(number));
    EXPECT_FALSE(set.HasError(number));
}

TEST(SocketSet, HasReadyTellsWhatAWaitWouldFindAndTakesNothing)
{
    LoopbackPair pair;
    CSocketSet set;
    set.Watch(pair.server->handle, 1, 0);
    std::shared_ptr<CWakeEvent> wake = set.WakeEvent();
    EXPECT_EQ(set.Select(0), 0);
    EXPECT_FALSE(set.HasReady());
    int32_t sent = 0;
    ASSERT_EQ(pair.client.Send("x", 1, &sent), 0);
    EXPECT_TRUE(WaitUntil([&] { return set.HasReady(); }));
    EXPECT_TRUE(set.HasReady());
    EXPECT_EQ(set.Wait(0), 1);
    EXPECT_EQ(set.ReadyHandles(), std::vector<int>{pair.server->handle});
    CStr text;
    EXPECT_EQ(pair.server->ReceiveAppend(text), 0);
    EXPECT_FALSE(set.HasReady());
    // A signalled wake event counts, and stays for the wait to take.
    wake->Signal();
    EXPECT_TRUE(set.HasReady());
    set.Clear();
    EXPECT_EQ(set.Wait(0), 1);
    EXPECT_TRUE(set.WasWoken());
    EXPECT_FALSE(set.HasReady());
}

TEST(SocketSet, AnotherThreadWakesTheWaitAtOnce)
{
    LoopbackPair pair;
    CSocketSet set;
    set.AddRead(pair.server->handle, 1);
    std::shared_ptr<CWakeEvent> wake = set.WakeEvent();
    CThread waker("Waker");
    waker.StartBody([wake](std::stop_token) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        wake->Signal();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(set.Wait(10000), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(set.WasWoken());
    EXPECT_FALSE(set.IsReadable(pair.server->handle));
    waker.Join();
    // The signal was taken: the next wait sleeps its time out.
    set.Clear();
    set.AddRead(pair.server->handle, 1);
    EXPECT_EQ(set.Wait(0), 0);
    EXPECT_FALSE(set.WasWoken());
}

}  // namespace
