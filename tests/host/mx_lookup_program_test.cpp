// "quarn -mxlookup" against dnsmasq, in a network and mount namespace of
// the test's own: there dnsmasq serves the test zone on 127.0.0.1 port 53
// and /etc/resolv.conf names it, so the program finds it as the machine's
// DNS server, exactly as it would find a real one.
#include "quarn_program.h"
#include "tests/support/net/dnsmasq_zone.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kUnshare[] = "/usr/bin/unshare";

// Brings loopback up, puts the given resolv.conf in place, starts dnsmasq
// (which detaches once bound) and runs quarn for both domains; dnsmasq is
// stopped on the way out.
constexpr char kNamespaceScript[] = R"SH(set -e
ip link set lo up
mount --bind "$1" /etc/resolv.conf
pidfile=$2
quarn=$3
shift 3
"$@"
trap 'kill "$(cat "$pidfile")"' EXIT
"$quarn" -mxlookup example.test found.txt
"$quarn" -mxlookup nothere.example.test missing.txt || true
)SH";

TEST(MXLookupProgram, PrintsTheMailHostsTheMachinesDNSServerGives)
{
    if (access(kDnsmasqPath, X_OK) != 0 || access(kUnshare, X_OK) != 0)
        GTEST_SKIP() << "dnsmasq or unshare is not installed";
    TempFolder probe;
    if (RunProgram({kUnshare, "-m", "-n", "true", nullptr}, probe.Path(), {}, 10000).exitCode != 0)
        GTEST_SKIP() << "no permission to make network namespaces here";

    TempFolder folder;
    std::string resolv = folder.Write("resolv.conf", "nameserver 127.0.0.1\n");
    std::string pidFile = folder.Path("dnsmasq.pid");
    std::vector<std::string> dnsmasq = DnsmasqZoneArguments("127.0.0.1", 53, true, pidFile);
    std::vector<const char*> argv = {kUnshare, "-m", "-n", "/bin/sh", "-c", kNamespaceScript, "sh",
                                     resolv.c_str(), pidFile.c_str(), QUARN_PROGRAM};
    for (const std::string& argument : dnsmasq)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    ProgramRun run = RunProgram(argv, folder.Path(), {}, 60000);
    ASSERT_EQ(run.exitCode, 0) << run.output << run.error;
    EXPECT_EQ(folder.Read("found.txt"),
              "example.test\n\tmail-a.example.test - 127.0.0.21\n\tmail-b.example.test - 127.0.0.22\n\n");
    EXPECT_EQ(folder.Read("missing.txt"), "nothere.example.test\nNo results\n");
}

}  // namespace
