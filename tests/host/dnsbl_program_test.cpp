// "quarn -testdnsbl" and "-dnsbl" against dnsmasq serving the test
// block-list zones, found as the machine's DNS server in a namespace of the
// test's own.
#include "tests/support/net/dns_namespace_run.h"
#include "tests/support/net/dnsbl_zones.h"

#include <gtest/gtest.h>

namespace {

TEST(BlockListProgram, TheSelfTestPrintsTheVerdictOfTheMachinesDNSServer)
{
    TempFolder folder;
    ProgramRun run;
    std::string skip = RunInDnsNamespace(
        folder, [](const std::string& pidFile) { return DnsmasqBlockListArguments("127.0.0.1", 53, true, pidFile); },
        "\"$quarn\" -testdnsbl zone.test 2.0.0.127\n"
        "\"$quarn\" -dnsbl zone.test 192.0.2.50\n"
        "\"$quarn\" -testdnsbl zone.test \"not a name\"\n",
        run);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    ASSERT_EQ(run.exitCode, 0) << run.output << run.error;
    EXPECT_EQ(run.output, "2.0.0.127 vs zone.test=Listed\n"
                          "192.0.2.50 vs zone.test=Not listed\n"
                          "not a name vs zone.test=Invalid\n");
}

}  // namespace
