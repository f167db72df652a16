// Real DNS servers started by the DNS tests on 127.0.0.1, each on a free
// port and stopped with its object: dnsmasq serving the zone example.test
// from its command line, the odd python3 server of dns_odd_server.h and the hierarchy of
// dns_fake_root.h.
#pragma once

#include "tests/support/net/server_process.h"
#include "tests/support/net/dnsmasq_zone.h"

#include <string>

class DnsTestServer {
public:
    // Starts dnsmasq with the test zone; false (with the reason) when it
    // could not start.
    bool StartDnsmasq(std::string& error);
    // Starts the odd python3 server.
    bool StartOddServer(std::string& error);
    // Starts the python3 stand-in for the DNS hierarchy.
    bool StartFakeRoot(std::string& error);

    int Port() const { return port; }

private:
    ServerProcess process;
    int port = 0;
};

inline constexpr const char kDebianPython[] = "/usr/bin/python3";
