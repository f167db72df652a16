#include "tests/support/net/loopback.h"
#include "tests/support/wait_until.h"
#include "net/host_lookup.h"
#include "net/net_result.h"
#include "net/network_startup.h"

#include <gtest/gtest.h>

namespace {

TEST(NetworkStartup, HostNamesResolveOnlyWhileTheNetworkIsStarted)
{
    CServerSocket listener;
    int port = ListenLoopback(listener);
    ASSERT_NE(port, 0);
    ASSERT_EQ(NetworkStartup(0), 0);
    EXPECT_EQ(IsNetworkStarted(), 1);
    ASSERT_NE(g_hostLookup, nullptr);
    // The name is queued for the lookup workers on the first connect and
    // answered on a later one; the caller never waits for the resolver.
    int rc = kNetNotYet;
    int attempts = 0;
    WaitUntil([&] {
        CSocket socket;
        ++attempts;
        return socket.Create(15, SOCK_STREAM) == 0 &&
               (rc = socket.Connect("localhost", port, 0)) != kNetNotYet;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_GT(attempts, 1);
    EXPECT_NE(AcceptWithin(listener), nullptr);

    NetworkCleanup();
    EXPECT_EQ(IsNetworkStarted(), 0);
    EXPECT_EQ(g_hostLookup, nullptr);
    CSocket later;
    ASSERT_EQ(later.Create(15, SOCK_STREAM), 0);
    EXPECT_EQ(later.Connect("localhost", port, 0), kNetFailed);
}

}  // namespace
