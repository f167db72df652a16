#include "dns_test_servers.h"

#include "dns_fake_root.h"
#include "dns_odd_server.h"
#include "tests/support/net/loopback_port.h"

#include <vector>

namespace {

// The zone: mail hosts in two preferences and one named like a loopback
// address, an SPF record beside another TXT record, a DKIM key in two
// strings, a reverse name, an alias, and a TXT answer too long for UDP.
std::vector<std::string> DnsmasqArguments(int port)
{
    std::vector<std::string> argv = {
        kDnsmasqPath, "--keep-in-foreground", "--no-resolv", "--no-hosts", "--conf-file=/dev/null",
        "--pid-file=", "--user=root", "--listen-address=127.0.0.1", "--bind-interfaces",
        "--port=" + std::to_string(port), "--local=/test/", "--local-ttl=300",
        "--mx-host=example.test,mail-b.example.test,20", "--mx-host=example.test,mail-a.example.test,10",
        "--mx-host=example.test,127.0.0.1,5", "--host-record=mail-a.example.test,127.0.0.21",
        "--host-record=mail-b.example.test,127.0.0.22", "--txt-record=example.test,v=spf1 ip4:127.0.0.21 -all",
        "--txt-record=example.test,not a policy", "--txt-record=sel._domainkey.example.test,v=DKIM1; k=rsa; ,p=MIGfMA0",
        "--ptr-record=21.0.0.127.in-addr.arpa,mail-a.example.test", "--cname=alias.example.test,example.test",
    };
    std::string big = "--txt-record=big.example.test";
    for (int i = 0; i < 8; ++i)
        big += "," + std::string(100, static_cast<char>('a' + i));
    argv.push_back(big);
    return argv;
}

}  // namespace

bool DnsTestServer::StartDnsmasq(std::string& error)
{
    port = FreeLoopbackPort();
    return port != 0 && process.Start(DnsmasqArguments(port), port, 10000, error);
}

bool DnsTestServer::StartOddServer(std::string& error)
{
    port = FreeLoopbackPort();
    return port != 0 && process.Start({kDebianPython, "-c", kDnsOddServer, std::to_string(port)}, port, 10000, error);
}

bool DnsTestServer::StartFakeRoot(std::string& error)
{
    port = FreeLoopbackPort();
    return port != 0 && process.Start({kDebianPython, "-c", kDnsFakeRoot, std::to_string(port)}, port, 10000, error);
}
