// "quarn -mxlookup" against dnsmasq serving the test zone, found as the
// machine's DNS server in a namespace of the test's own.
#include "tests/support/net/dns_namespace_run.h"
#include "tests/support/net/dnsmasq_zone.h"

#include <gtest/gtest.h>

namespace {

TEST(MXLookupProgram, PrintsTheMailHostsTheMachinesDNSServerGives)
{
    TempFolder folder;
    ProgramRun run;
    std::string skip = RunInDnsNamespace(
        folder, [](const std::string& pidFile) { return DnsmasqZoneArguments("127.0.0.1", 53, true, pidFile); },
        "\"$quarn\" -mxlookup example.test found.txt\n"
        "\"$quarn\" -mxlookup nothere.example.test missing.txt || true\n",
        run);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    ASSERT_EQ(run.exitCode, 0) << run.output << run.error;
    EXPECT_EQ(folder.Read("found.txt"),
              "example.test\n\tmail-a.example.test - 127.0.0.21\n\tmail-b.example.test - 127.0.0.22\n\n");
    EXPECT_EQ(folder.Read("missing.txt"), "nothere.example.test\nNo results\n");
}

}  // namespace
