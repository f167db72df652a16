/*
 * Checks where the name servers come from: ParseResolvConf picks them out of resolv.conf text, and
 * GetSystemDNSServers reads such a file and turns to the registry when it names none. Tables of
 * input and expected servers drive both, compared as plain vectors. The last test covers
 * GetUserDomain, which reads an environment variable.
 */
#include "tests/support/temp_folder.h"
#include "foundation/containers/xsz_list.h"
#include "net/local_host.h"
#include "net/system_dns_servers.h"
#include "platform/registry_key.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A null list and an empty one both become an empty vector, so a test that needs the difference
// has to look at the pointer itself.
std::vector<std::string> Items(const std::unique_ptr<CXSZList>& list)
{
    std::vector<std::string> items;
    if (list)
        for (int32_t i = 0; i < list->count; ++i)
            items.push_back(list->GetItem(i));
    return items;
}

TEST(SystemDNSServers, NameserverLinesAsTheCLibraryReadsThem)
{
    // The keyword counts only in lower case, at the very start of a line and followed by a blank;
    // the first word after it is the server, and the rest is ignored.
    struct Case {
        const char* text;
        std::vector<std::string> servers;
    } cases[] = {
        {"# generated\nsearch example.org\nnameserver 192.0.2.53\nnameserver ::1\n", {"192.0.2.53", "::1"}},
        {"nameserver\t192.0.2.1  # office\r\nnameserver 192.0.2.2 extra\n", {"192.0.2.1", "192.0.2.2"}},
        {"nameserver fe80::1%eth0", {"fe80::1%eth0"}},
        {" nameserver 192.0.2.9\n#nameserver 192.0.2.8\n;nameserver 192.0.2.7\n", {}},
        {"nameservers 192.0.2.6\nNAMESERVER 192.0.2.5\nnameserver\nnameserver   \n", {}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Items(ParseResolvConf(c.text)), c.servers) << c.text;
    EXPECT_EQ(ParseResolvConf("options ndots:2\n"), nullptr);

    std::string many;
    for (int i = 0; i < 300; ++i)
        many += "nameserver 10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) + "\n";
    std::vector<std::string> first = Items(ParseResolvConf(many));
    ASSERT_EQ(first.size(), 255u);
    // Of the 300 servers 255 are kept. The last has index 254, and 254 / 250 = 1 with remainder 4
    // gives 10.0.1.4.
    EXPECT_EQ(first.back(), "10.0.1.4");
}

TEST(SystemDNSServers, TheRegistryStandsInWhenTheFileNamesNone)
{
    TempFolder folder;
    const std::string key = "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters]\n";
    // The sources are tried in turn: the file, then DhcpNameServer, then NameServer, with an empty
    // value passed over. Registry values split at spaces, except inside quotes.
    struct Case {
        const char* resolvConf;  // null: no file
        std::string registry;
        std::vector<std::string> servers;
    } cases[] = {
        {"nameserver 192.0.2.1\n", key + "\"NameServer\"=\"192.0.2.99\"\n", {"192.0.2.1"}},
        {"search example.org\n", key + "\"DhcpNameServer\"=\"192.0.2.10 192.0.2.11\"\n\"NameServer\"=\"x\"\n",
         {"192.0.2.10", "192.0.2.11"}},
        {nullptr, key + "\"NameServer\"=\"192.0.2.20  \\\"dns one\\\" 192.0.2.21\"\n",
         {"192.0.2.20", "dns one", "192.0.2.21"}},
        {nullptr, key + "\"DhcpNameServer\"=\"\"\n\"NameServer\"=\"192.0.2.30\"\n", {"192.0.2.30"}},
        {nullptr, key, {}},
        {nullptr, "", {}},
    };
    for (const Case& c : cases) {
        const std::string conf = c.resolvConf ? folder.Write("resolv.conf", c.resolvConf) : folder.Path("absent");
        CRegistryKey registry(folder.Write("registry.reg", c.registry));
        EXPECT_EQ(Items(GetSystemDNSServers(conf.c_str(), &registry)), c.servers) << c.registry;
    }
}

TEST(SystemDNSServers, UserDomainComesFromTheEnvironment)
{
    const char* saved = std::getenv("USERDOMAIN");
    // Copied at once, because changing the environment may invalidate the pointer from getenv.
    std::string keep = saved ? saved : "";
    setenv("USERDOMAIN", "EXAMPLE", 1);
    char* domain = nullptr;
    EXPECT_EQ(GetUserDomain(&domain), 0);
    ASSERT_NE(domain, nullptr);
    EXPECT_STREQ(domain, "EXAMPLE");
    std::free(domain);
    unsetenv("USERDOMAIN");
    // An unset variable is a success with a null result, not an error.
    EXPECT_EQ(GetUserDomain(&domain), 0);
    EXPECT_EQ(domain, nullptr);
    if (saved)
        setenv("USERDOMAIN", keep.c_str(), 1);
}

}  // namespace
