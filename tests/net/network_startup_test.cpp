#include "tests/support/net/loopback.h"
#include "tests/support/wait_until.h"
#include "net/dns_api.h"
#include "net/dns_resolver.h"
#include "net/host_lookup.h"
#include "tests/support/temp_folder.h"
#include "net/net_result.h"
#include "net/network_startup.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <filesystem>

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

// The resolver comes with the start-up only when asked for, and only with
// the host lookup it starts; the clean-up takes it down however it came.
TEST(NetworkStartup, TheResolverIsMadeOnlyWhenAskedFor)
{
    TempFolder folder;
    WorkingFolderScope inFolder(folder.Path());
    ASSERT_EQ(NetworkStartup(0), 0);
    EXPECT_EQ(DNSResolver(), nullptr);
    CStr text;
    DNSLookupA("name.test", text);
    EXPECT_NE(DNSResolver(), nullptr) << "the first lookup makes it";
    NetworkCleanup();
    EXPECT_EQ(DNSResolver(), nullptr);

    ASSERT_EQ(NetworkStartup(1), 0);
    std::shared_ptr<CDNSResolver> made = DNSResolver();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetShardCount(), 20);
    EXPECT_TRUE(std::filesystem::exists(std::string(program_invocation_short_name) + "mxroots"));
    DNSCleanup();
    ASSERT_EQ(NetworkStartup(1), 0);
    EXPECT_EQ(DNSResolver(), nullptr) << "a second start-up makes nothing new";
    NetworkCleanup();
    made.reset();
}

}  // namespace
