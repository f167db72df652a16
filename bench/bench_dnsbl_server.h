// The dnsmasq the block-list benchmarks ask, on a free loopback port, once
// per program (stopped at exit): the zone a.bench lists every name
// (127.0.0.2), b.bench none.
#pragma once

#include "tests/support/net/dnsmasq_zone.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/server_process.h"

#include <string>
#include <vector>

struct BenchBlockListServer {
    ServerProcess process;
    int port = 0;       // 0 when it did not start
    std::string error;  // why not
};

// Started on first use; stopped at exit.
inline BenchBlockListServer& BlockListServer()
{
    static BenchBlockListServer server;
    static const bool started = [] {
        server.port = FreeLoopbackPort();
        std::vector<std::string> argv = {
            kDnsmasqPath, "--keep-in-foreground", "--no-resolv", "--no-hosts", "--conf-file=/dev/null",
            "--pid-file=", "--user=root", "--listen-address=127.0.0.1", "--bind-interfaces",
            "--port=" + std::to_string(server.port), "--local=/bench/", "--address=/a.bench/127.0.0.2",
            "--local-ttl=300", "--dns-forward-max=1000",
        };
        if (!server.process.Start(argv, server.port, 10000, server.error))
            server.port = 0;
        return true;
    }();
    (void)started;
    return server;
}
