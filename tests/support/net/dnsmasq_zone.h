// The command line of a dnsmasq that serves the test zone example.test on
// one loopback address and port, shared by the DNS tests and the program
// tests: mail hosts in two preferences and one named like a loopback
// address, an SPF record beside another TXT record, a DKIM key in two
// strings, a reverse name, an alias, and a TXT answer too long for UDP.
#pragma once

#include <string>
#include <vector>

inline constexpr const char kDnsmasqPath[] = "/usr/sbin/dnsmasq";

// daemon: dnsmasq detaches once its sockets are bound and writes its process
// id to pidFile; otherwise it stays in the foreground.
inline std::vector<std::string> DnsmasqZoneArguments(const std::string& address, int port, bool daemon = false,
                                                     const std::string& pidFile = "")
{
    std::vector<std::string> argv = {
        kDnsmasqPath, "--no-resolv", "--no-hosts", "--conf-file=/dev/null", "--pid-file=" + pidFile,
        "--user=root", "--listen-address=" + address, "--bind-interfaces", "--port=" + std::to_string(port),
        "--local=/test/", "--local-ttl=300", "--mx-host=example.test,mail-b.example.test,20",
        "--mx-host=example.test,mail-a.example.test,10", "--mx-host=example.test,127.0.0.1,5",
        "--host-record=mail-a.example.test,127.0.0.21", "--host-record=mail-b.example.test,127.0.0.22",
        "--txt-record=example.test,v=spf1 ip4:127.0.0.21 -all", "--txt-record=example.test,not a policy",
        "--txt-record=sel._domainkey.example.test,v=DKIM1; k=rsa; ,p=MIGfMA0",
        "--ptr-record=21.0.0.127.in-addr.arpa,mail-a.example.test", "--cname=alias.example.test,example.test",
    };
    if (!daemon)
        argv.insert(argv.begin() + 1, "--keep-in-foreground");
    std::string big = "--txt-record=big.example.test";
    for (int i = 0; i < 8; ++i)
        big += "," + std::string(100, static_cast<char>('a' + i));
    argv.push_back(big);
    return argv;
}
