// "quarn -testdnsbl" against dnsmasq serving the test block-list zones, in a
// network and mount namespace of the test's own: there dnsmasq listens on
// 127.0.0.1 port 53 and /etc/resolv.conf names it, so the program finds it
// as the machine's DNS server.
#include "quarn_program.h"
#include "tests/support/net/dnsbl_zones.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kUnshareProgram[] = "/usr/bin/unshare";

// Brings loopback up, puts the given resolv.conf in place, starts dnsmasq
// (which detaches once bound) and runs the self-test for a listed and an
// unlisted address; dnsmasq is stopped on the way out.
constexpr char kBlockListScript[] = R"SH(set -e
ip link set lo up
mount --bind "$1" /etc/resolv.conf
pidfile=$2
quarn=$3
shift 3
"$@"
trap 'kill "$(cat "$pidfile")"' EXIT
"$quarn" -testdnsbl zone.test 2.0.0.127
"$quarn" -dnsbl zone.test 192.0.2.50
"$quarn" -testdnsbl zone.test "not a name"
)SH";

TEST(BlockListProgram, TheSelfTestPrintsTheVerdictOfTheMachinesDNSServer)
{
    if (access(kDnsmasqPath, X_OK) != 0 || access(kUnshareProgram, X_OK) != 0)
        GTEST_SKIP() << "dnsmasq or unshare is not installed";
    TempFolder probe;
    if (RunProgram({kUnshareProgram, "-m", "-n", "true", nullptr}, probe.Path(), {}, 10000).exitCode != 0)
        GTEST_SKIP() << "no permission to make network namespaces here";

    TempFolder folder;
    std::string resolv = folder.Write("resolv.conf", "nameserver 127.0.0.1\n");
    std::string pidFile = folder.Path("dnsmasq.pid");
    std::vector<std::string> dnsmasq = DnsmasqBlockListArguments("127.0.0.1", 53, true, pidFile);
    std::vector<const char*> argv = {kUnshareProgram, "-m", "-n", "/bin/sh", "-c", kBlockListScript, "sh",
                                     resolv.c_str(), pidFile.c_str(), QUARN_PROGRAM};
    for (const std::string& argument : dnsmasq)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    ProgramRun run = RunProgram(argv, folder.Path(), {}, 60000);
    ASSERT_EQ(run.exitCode, 0) << run.output << run.error;
    EXPECT_EQ(run.output, "2.0.0.127 vs zone.test=Listed\n"
                          "192.0.2.50 vs zone.test=Not listed\n"
                          "not a name vs zone.test=Invalid\n");
}

}  // namespace
