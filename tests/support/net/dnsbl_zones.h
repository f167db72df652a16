// The command line of a dnsmasq that serves test block-list zones on one
// loopback address and port, shared by the block-list tests and the
// program's self-test test. Every answer is a host record:
//
// IP zones (names are reversed addresses followed by the zone):
//   zone.test        127.0.0.2 and 2.0.0.127 give 127.0.0.2;
//                    192.0.2.1 gives 127.0.0.2, 192.0.2.3 gives 127.0.0.3,
//                    192.0.2.4 gives 127.0.0.4, 192.0.2.5 gives both
//                    127.0.0.2 and 127.0.0.4, 192.0.2.99 gives the error
//                    code 127.255.255.254, 192.0.2.7 gives 10.0.0.2
//   mark.test, block.test, allow.test, backscatter.test
//                    192.0.2.1 gives 127.0.0.2
// Name zones:
//   dbl.test         spammer.test gives 127.0.0.2, one.test 127.0.0.1,
//                    192.0.2.1 (reversed) 127.0.0.2
//   multi.surbl.org  example.test gives 127.0.0.8, both.test 127.0.0.20
//   sc.surbl.org     example.test gives 127.0.0.2
// Hosts: listed-host.test has the address 192.0.2.1, clean-host.test 192.0.2.50.
#pragma once

#include "tests/support/net/dnsmasq_zone.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/server_process.h"

#include <memory>
#include <string>
#include <vector>

inline std::vector<std::string> DnsmasqBlockListArguments(const std::string& address, int port, bool daemon = false,
                                                          const std::string& pidFile = "")
{
    std::vector<std::string> argv = {
        kDnsmasqPath, "--no-resolv", "--no-hosts", "--conf-file=/dev/null", "--pid-file=" + pidFile,
        "--user=root", "--listen-address=" + address, "--bind-interfaces", "--port=" + std::to_string(port),
        "--local=/test/", "--local=/org/", "--local-ttl=300",
    };
    if (!daemon)
        argv.insert(argv.begin() + 1, "--keep-in-foreground");
    const char* records[][2] = {
        {"2.0.0.127.zone.test", "127.0.0.2"},
        {"127.0.0.2.zone.test", "127.0.0.2"},
        {"1.2.0.192.zone.test", "127.0.0.2"},
        {"3.2.0.192.zone.test", "127.0.0.3"},
        {"4.2.0.192.zone.test", "127.0.0.4"},
        {"5.2.0.192.zone.test", "127.0.0.2"},
        {"5.2.0.192.zone.test", "127.0.0.4"},
        {"99.2.0.192.zone.test", "127.255.255.254"},
        {"7.2.0.192.zone.test", "10.0.0.2"},
        {"1.2.0.192.mark.test", "127.0.0.2"},
        {"1.2.0.192.block.test", "127.0.0.2"},
        {"1.2.0.192.allow.test", "127.0.0.2"},
        {"1.2.0.192.backscatter.test", "127.0.0.2"},
        {"spammer.test.dbl.test", "127.0.0.2"},
        {"one.test.dbl.test", "127.0.0.1"},
        {"1.2.0.192.dbl.test", "127.0.0.2"},
        {"example.test.multi.surbl.org", "127.0.0.8"},
        {"both.test.multi.surbl.org", "127.0.0.20"},
        {"example.test.sc.surbl.org", "127.0.0.2"},
        {"listed-host.test", "192.0.2.1"},
        {"clean-host.test", "192.0.2.50"},
    };
    for (const auto& record : records)
        argv.push_back(std::string("--host-record=") + record[0] + "," + record[1]);
    return argv;
}

// A dnsmasq serving the test zones on a free loopback port, for a test
// suite's life: the running server with its port, or null with the reason
// in error (dnsmasq missing or not started).
inline std::unique_ptr<ServerProcess> StartBlockListServer(int& port, std::string& error)
{
    if (!ProgramAvailable(kDnsmasqPath)) {
        error = "dnsmasq is not installed";
        return nullptr;
    }
    auto server = std::make_unique<ServerProcess>();
    port = FreeLoopbackPort();
    if (!server->Start(DnsmasqBlockListArguments("127.0.0.1", port), port, 10000, error))
        return nullptr;
    return server;
}
