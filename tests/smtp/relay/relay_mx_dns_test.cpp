// Relay routing against dnsmasq through the process's resolver: MX hosts
// tried in turn after failed connections until the recipients give up,
// the domain itself when it has no MX records, mail hosts that point into
// the loopback range taken for this machine (no host preferred no better is
// tried), and a failed host demoted for later messages.
#include "net/dns_api.h"
#include "smtp/relay/relay_results.h"
#include "smtp/relay/relay_routes.h"

#include "tests/smtp/relay_route_fixture.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/net/dnsmasq_zone.h"
#include "tests/support/net/resolver_server_suite.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

class RelayMXTest : public ResolverServerSuite<RelayMXTest> {
protected:
    static void SetUpTestSuite()
    {
        dns = std::make_unique<ResolverServerScope>();
        const bool started = dns->Start({
            kDnsmasqPath, "--keep-in-foreground", "--no-resolv", "--no-hosts", "--conf-file=/dev/null",
            "--pid-file=", "--user=root", "--listen-address=127.0.0.1", "--bind-interfaces",
            "--port=" + std::to_string(dns->Port()), "--local=/test/", "--local-ttl=300",
            // three mail hosts in three preferences
            "--mx-host=three.test,h3.three.test,30", "--mx-host=three.test,h1.three.test,10",
            "--mx-host=three.test,h2.three.test,20", "--host-record=h1.three.test,198.18.0.1",
            "--host-record=h2.three.test,198.18.0.2", "--host-record=h3.three.test,198.18.0.3",
            // no MX record: the domain is its own host
            "--host-record=plain.test,198.18.0.9",
            // a mail host that points to this machine, beside a good one
            "--mx-host=loop.test,in.loop.test,10", "--mx-host=loop.test,out.loop.test,20",
            "--host-record=in.loop.test,127.0.0.5", "--host-record=out.loop.test,198.18.0.20",
            // the same with the good one preferred
            "--mx-host=backup.test,in.backup.test,20", "--mx-host=backup.test,out.backup.test,10",
            "--host-record=in.backup.test,127.0.0.5", "--host-record=out.backup.test,198.18.0.21"});
        if (!started)
            skipReason = dns->missing;
    }
    void SetUp() override
    {
        ResolverServerSuite::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        DNSCleanup();
        DNSInit(nullptr, {"127.0.0.1"});
        destinations.log = &log;
    }

    // Routes until the step is no longer a wait for a look-up (bounded at
    // a minute at least: a loaded machine may answer late).
    RelayRouteStep Route(CStoreEmail& message)
    {
        int close = 0;
        RelayRouteStep step = RelayRouteStep::kWaitMX;
        for (int i = 0; i < 30000 && step == RelayRouteStep::kWaitMX; ++i) {
            step = destinations.Process(&message, endpoint, 0, close);
            if (step == RelayRouteStep::kWaitMX)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return step;
    }
    // The current destination's connection failed.
    void ConnectionFailed(CStoreEmail& message)
    {
        FailRecipients(destinations, &message, {"Couldn't connect to server", 1, 0, 0});
    }
    std::string Host() const { return endpoint.host.data ? endpoint.host.data : ""; }

    CRelayRoutes routes;
    CDnsRelayResolver resolver;
    CRelayDestinations destinations{routes, resolver};
    CHostPort endpoint;
    LinesLog log{"relay", kLogDebug};
};

TEST_F(RelayMXTest, ThreeHostsFailInTurnThenTheRecipientsGiveUp)
{
    auto message = RelayMessage("ann@origin.test", {"a@three.test", "b@three.test"});
    std::vector<std::string> tried;
    RelayRouteStep step;
    while ((step = Route(*message)) == RelayRouteStep::kConnect) {
        tried.push_back(Host());
        ASSERT_LE(tried.size(), 3u);
        ConnectionFailed(*message);
    }
    EXPECT_EQ(step, RelayRouteStep::kFinished);
    EXPECT_EQ(tried, (std::vector<std::string>{"198.18.0.1", "198.18.0.2", "198.18.0.3"}));
    EXPECT_EQ(RenderRouting(destinations, *message),
              " | a@three.test -3 (Couldn't connect to server) | b@three.test -3 (Couldn't connect to server)");
    EXPECT_EQ(DecideFinish(*message, 1, 3), RelayFinish::kRetry);
    EXPECT_EQ(DecideFinish(*message, 0, 3), RelayFinish::kFail);

    // Every host was demoted once: the order is the first one's again. One
    // more failure moves the first host behind the others for the next message.
    auto next = RelayMessage("ann@origin.test", {"c@three.test"}, "msg2");
    destinations.Clear();
    ASSERT_EQ(Route(*next), RelayRouteStep::kConnect);
    EXPECT_EQ(Host(), "198.18.0.1");
    ConnectionFailed(*next);
    ASSERT_EQ(Route(*next), RelayRouteStep::kConnect);
    EXPECT_EQ(Host(), "198.18.0.2");
    destinations.current->nextIndex = 1;
    next->results.emplace_back("c@three.test", nullptr, kRecipientDelivered);
    EXPECT_EQ(Route(*next), RelayRouteStep::kFinished);

    auto third = RelayMessage("ann@origin.test", {"d@three.test"}, "msg3");
    destinations.Clear();
    ASSERT_EQ(Route(*third), RelayRouteStep::kConnect);
    EXPECT_EQ(Host(), "198.18.0.2") << "the host that failed last time is tried last";
}

TEST_F(RelayMXTest, ADomainWithoutMXRecordsIsItsOwnHost)
{
    auto message = RelayMessage("ann@origin.test", {"a@plain.test"});
    ASSERT_EQ(Route(*message), RelayRouteStep::kConnect);
    EXPECT_EQ(Host(), "198.18.0.9");
    EXPECT_EQ(endpoint.port, 25);
    EXPECT_STREQ(destinations.current->endpoint.host.data, "plain.test");
    bool logged = false;
    for (const std::string& line : log.lines)
        logged |= line.rfind("MX Lookup failed for domain plain.test (", 0) == 0 &&
                  line.find("so attempting to send to domain as host, as per RFC974") != std::string::npos;
    EXPECT_TRUE(logged);
    // Without an address either, the lookup fails and the recipient gives up.
    auto none = RelayMessage("ann@origin.test", {"a@nothing.test"}, "msg2");
    destinations.Clear();
    EXPECT_EQ(Route(*none), RelayRouteStep::kFinished);
    EXPECT_EQ(RenderRouting(destinations, *none),
              " | a@nothing.test -3 (MX Lookup failed: no A record for host nothing.test)");
}

TEST_F(RelayMXTest, AMailHostInTheLoopbackRangeIsThisMachineAndNoWorseHostIsTried)
{
    auto message = RelayMessage("ann@origin.test", {"a@loop.test"});
    EXPECT_EQ(Route(*message), RelayRouteStep::kFinished);
    EXPECT_EQ(RenderRouting(destinations, *message),
              " | a@loop.test -3 (MX Lookup failed: mail loops back to myself (host in.loop.test is this machine))");
    bool logged = false;
    for (const std::string& line : log.lines)
        logged |= line.find("Server in.loop.test error 'MX Lookup failed: mail loops back to myself") !=
                  std::string::npos;
    EXPECT_TRUE(logged);

    // A better host than this machine is still used.
    destinations.Clear();
    auto backup = RelayMessage("ann@origin.test", {"b@backup.test"});
    ASSERT_EQ(Route(*backup), RelayRouteStep::kConnect);
    EXPECT_EQ(Host(), "198.18.0.21");
    EXPECT_TRUE(backup->results.empty());
}

}  // namespace
