// The command line of a dnsmasq that serves the test zone example.test on
// one loopback address and port, shared by the DNS tests and the program
// tests: mail hosts in two preferences and one named like a loopback
// address, a host with an IPv6 address (and its reverse name), an SPF
// record beside another TXT record, a name with two SPF records, a DKIM key in two strings, a reverse
// name, an alias, and a TXT answer too long for UDP;
// and the scope in which a test suite's resolver asks such a server.
#pragma once

#include "net/dns_api.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/server_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"

#include <filesystem>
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
        "--host-record=mail-six.example.test,2001:db8::21",
        "--txt-record=example.test,v=spf1 ip4:127.0.0.21 -all", "--txt-record=example.test,not a policy",
        "--txt-record=two.example.test,v=spf1 a -all", "--txt-record=two.example.test,v=spf1 mx -all",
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

// A DNS server (dnsmasq, or a scripted one) that the process's resolver
// asks in place of port 53 for a test suite's life. Made in
// SetUpTestSuite: the working folder becomes a fresh folder (the resolver
// keeps its server file in the working folder) and a free loopback port is
// picked. Deleted in TearDownTestSuite: the resolver is cleaned up and set
// back to port 53, the server stopped and the working folder restored.
class ResolverServerScope {
public:
    ResolverServerScope() : scope(folder.Path()), port(FreeLoopbackPort()) {}
    ~ResolverServerScope()
    {
        DNSCleanup();
        DNSSetServerPort(53);
    }
    ResolverServerScope(const ResolverServerScope&) = delete;
    ResolverServerScope& operator=(const ResolverServerScope&) = delete;

    // Starts argv (which must listen on Port()), waiting up to timeoutMs
    // until it does, and points the resolver at Port(). False with the
    // reason in missing when argv[0] is not installed, or in error when it
    // did not start.
    bool Start(const std::vector<std::string>& argv, int timeoutMs = 10000)
    {
        if (!ProgramAvailable(argv.front().c_str())) {
            missing = std::filesystem::path(argv.front()).filename().string() + " is not installed";
            return false;
        }
        const bool started = server.Start(argv, port, timeoutMs, error);
        DNSSetServerPort(port);
        return started;
    }

    int Port() const { return port; }
    // The working folder while the scope lasts, ending in '/'.
    std::string Folder(const std::string& name = "") const { return folder.Path() + name; }

    std::string missing;
    std::string error;

private:
    TempFolder folder;
    WorkingFolderScope scope;
    int port;
    ServerProcess server;
};
