/*
 * Each start takes a free loopback port, keeps it for Port() and has the process member launch the
 * server on it; a port of 0 ends the start before anything is launched.
 */
#include "dns_test_servers.h"

#include "dns_fake_root.h"
#include "dns_odd_server.h"
#include "tests/support/net/dnsmasq_zone.h"
#include "tests/support/net/loopback_port.h"

#include <vector>

bool DnsTestServer::StartDnsmasq(std::string& error)
{
    port = FreeLoopbackPort();
    return port != 0 && process.Start(DnsmasqZoneArguments("127.0.0.1", port), port, 10000, error);
}

bool DnsTestServer::StartOddServer(std::string& error)
{
    port = FreeLoopbackPort();
    // The script text is passed through -c, so python3 needs no file, and the port is the script's
    // one argument.
    return port != 0 && process.Start({kDebianPython, "-c", kDnsOddServer, std::to_string(port)}, port, 10000, error);
}

bool DnsTestServer::StartFakeRoot(std::string& error)
{
    port = FreeLoopbackPort();
    return port != 0 && process.Start({kDebianPython, "-c", kDnsFakeRoot, std::to_string(port)}, port, 10000, error);
}
