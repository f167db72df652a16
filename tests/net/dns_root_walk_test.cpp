// The walk from the root servers against a stand-in hierarchy of python3
// servers on 127.0.0.2 to 127.0.0.6: referrals followed level by level,
// glue addresses used, a level without servers of its own, a referral loop.
#include "dns_test_servers.h"
#include "net/dns_result.h"
#include "net/dns_root_walk.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class DnsRootWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ProgramAvailable(kDebianPython))
            GTEST_SKIP() << "python3 is not installed";
        std::string error;
        ASSERT_TRUE(server.StartFakeRoot(error)) << error;
        ask.port = server.Port();
        roots = folder.Write("quarnmxroots", "127.0.0.2.\r\n");
    }

    DnsTestServer server;
    TempFolder folder;
    CDNSAsk ask;
    std::string roots;
};

TEST_F(DnsRootWalk, MailHostsAreFoundFromTheRoot)
{
    struct Case {
        const char* domain;
        int result;
        std::vector<std::string> hosts;
        uint32_t ttl;
    } const cases[] = {
        // Ordered by preference, the host named like a loopback address dropped.
        {"example.test", kDnsOk, {"mx1.example.test", "mx2.example.test"}, 900},
        // sub.example.test has no servers of its own: its MX question goes to example.test's.
        {"sub.example.test", kDnsOk, {"mx.sub.example.test"}, 600},
        // The two servers of loop.test refer to each other; every pair is asked once.
        {"loop.test", kDnsNoMX, {}, 0},
        {"nothere.test", kDnsNoMX, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.domain);
        CDNSRootWalk walk(ask, roots);
        std::vector<std::string> hosts{"stale"};
        uint32_t ttl = 0;
        ASSERT_EQ(walk.LookupMX(c.domain, hosts, &ttl), c.result);
        EXPECT_EQ(hosts, c.hosts);
        if (c.result == kDnsOk) {
            EXPECT_EQ(ttl, c.ttl);
        }
    }
}

TEST_F(DnsRootWalk, TheDeepestLevelReachedGivesTheServers)
{
    CDNSRootWalk walk(ask, roots);
    std::vector<std::string> servers;
    ASSERT_EQ(walk.FindDomainServers("example.test", servers), kDnsOk);
    EXPECT_EQ(servers, std::vector<std::string>{"ns1.example.test"});
    ASSERT_EQ(walk.FindDomainServers("deep.sub.example.test", servers), kDnsOk);
    EXPECT_EQ(servers, std::vector<std::string>{"ns1.example.test"});
    ASSERT_EQ(walk.FindDomainServers("loop.test", servers), kDnsOk);
    EXPECT_EQ(servers, std::vector<std::string>{"ns1.nic.test"});
}

TEST_F(DnsRootWalk, AServerFileThatCannotBeReadOrNamesNoServerFails)
{
    std::vector<std::string> hosts;
    uint32_t ttl = 0;
    CDNSRootWalk missing(ask, folder.Path("absent"));
    EXPECT_EQ(missing.LookupMX("example.test", hosts, &ttl), kDnsOpenFileFailed);
    CDNSRootWalk empty(ask, folder.Write("empty", "\r\n"));
    EXPECT_EQ(empty.LookupMX("example.test", hosts, &ttl), kDnsUnknownError);
}

TEST(DnsRootServers, TheServerFileListsTheThirteenRootsInItsOrder)
{
    std::string text = RootServersFileText();
    EXPECT_EQ(text.substr(0, 42), "a.root-servers.net.\r\nh.root-servers.net.\r\n");
    EXPECT_EQ(text.size(), 13u * 21u);
    EXPECT_EQ(text.substr(text.size() - 21), "d.root-servers.net.\r\n");
}

}  // namespace
