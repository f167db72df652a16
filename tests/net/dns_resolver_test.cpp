// The resolver and its lookup API against dnsmasq and the odd python3
// server on loopback: every kind answered without blocking (pending first),
// MX order and demotion, a name that does not exist, truncation and
// missing recursion, reconfiguration, the trace log, and the walk from the
// root when no server is known.
#include "dns_test_servers.h"
#include "net/dns_api.h"
#include "net/dns_resolver.h"
#include "net/dns_result.h"
#include "net/dns_wire.h"
#include "tests/support/foundation/binstr_text.h"
#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Calls lookup every 10 ms while it is pending, for at most 20 seconds;
// firstPending tells whether the first call was pending.
int Poll(const std::function<int()>& lookup, bool* firstPending = nullptr)
{
    int rc = lookup();
    if (firstPending)
        *firstPending = rc == kDnsWaiting;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // If the time runs out the result is still kDnsWaiting, so the caller's comparison fails
    // instead of the test hanging.
    while (rc == kDnsWaiting && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        rc = lookup();
    }
    return rc;
}

// Runs the test in a folder of its own (the server file and the trace log
// are written to the working folder) with the resolver asking one server.
class DnsResolverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        inFolder.emplace(folder.Path());
    }
    // Undoes the settings that would outlast the test, among them the port, which goes back to 53.
    // The working folder is left here, while the temporary folder still exists, since folder is
    // destroyed only with the fixture.
    void TearDown() override
    {
        DNSCleanup();
        DNSSetServerPort(53);
        inFolder.reset();
    }
    // Points the shared resolver at the odd server or at dnsmasq. False has two meanings: the
    // program is missing, as told in skipReason, or the server did not start, in which case
    // EXPECT_TRUE has already marked the test as failed and skipReason is empty.
    bool Start(bool odd)
    {
        if (!ProgramAvailable(odd ? kDebianPython : kDnsmasqPath)) {
            skipReason = odd ? "python3 is not installed" : "dnsmasq is not installed";
            return false;
        }
        std::string error;
        bool started = odd ? server.StartOddServer(error) : server.StartDnsmasq(error);
        EXPECT_TRUE(started) << error;
        DNSSetServerPort(server.Port());
        DNSInit(nullptr, {"127.0.0.1"});
        return started;
    }

    TempFolder folder;
    std::optional<WorkingFolderScope> inFolder;
    DnsTestServer server;
    std::string skipReason;
};

// Each row polls a lookup to its final result and then makes the same call once more without
// polling. That call would return kDnsWaiting if the result had not been kept, and it has to match
// for failures and empty answers as well.
TEST_F(DnsResolverTest, EveryKindIsPendingFirstThenAnswered)
{
    if (!Start(false))
        GTEST_SKIP() << skipReason;
    struct Case {
        const char* what;
        std::function<int(CStr&)> lookup;
        int result;
        // Compared only after kDnsOk and when not empty; the big TXT row leaves it empty because
        // its length is checked after the loop.
        std::string text;
    } const cases[] = {
        {"A", [](CStr& t) { return DNSLookupA("mail-a.example.test", t); }, kDnsOk, "127.0.0.21"},
        {"PTR of an address", [](CStr& t) { return DNSLookupPTR("127.0.0.21", t); }, kDnsOk, "mail-a.example.test"},
        {"AAAA", [](CStr& t) { return DNSLookupAAAA("mail-six.example.test", t); }, kDnsOk, "2001:db8::21"},
        {"PTR of an IPv6 address", [](CStr& t) { return DNSLookupPTR("2001:DB8::21", t); }, kDnsOk,
         "mail-six.example.test"},
        // A name without records of the kind is a failure, as a name without a policy.
        {"AAAA of a name with an IPv4 address only", [](CStr& t) { return DNSLookupAAAA("mail-a.example.test", t); },
         kDnsFailure, ""},
        {"A of a name with an IPv6 address only", [](CStr& t) { return DNSLookupA("mail-six.example.test", t); },
         kDnsFailure, ""},
        {"SPF", [](CStr& t) { return DNSLookupSPF("example.test", t); }, kDnsOk, "v=spf1 ip4:127.0.0.21 -all"},
        {"DKIM key", [](CStr& t) { return DNSLookupDKIMKey("sel", "example.test", t); }, kDnsOk,
         "v=DKIM1; k=rsa; p=MIGfMA0"},
        {"TXT", [](CStr& t) { return DNSLookupTXT("sel._domainkey.example.test", t); }, kDnsOk,
         "v=DKIM1; k=rsa; p=MIGfMA0"},
        {"TXT over TCP", [](CStr& t) { return DNSLookupTXT("big.example.test", t); }, kDnsOk, ""},
        // A name that does not exist is an empty answer.
        {"A of a missing name", [](CStr& t) { return DNSLookupA("nothere.example.test", t); }, kDnsEmptyResponse, ""},
        {"SPF without a policy", [](CStr& t) { return DNSLookupSPF("mail-a.example.test", t); }, kDnsFailure, ""},
        {"SPF of a name with two policies", [](CStr& t) { return DNSLookupSPF("two.example.test", t); },
         kDnsSeveralPolicies, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CStr text;
        bool firstPending = false;
        ASSERT_EQ(Poll([&] { return c.lookup(text); }, &firstPending), c.result);
        EXPECT_TRUE(firstPending) << "a lookup never waits for the network";
        if (c.result == kDnsOk && !c.text.empty()) {
            EXPECT_EQ(Text(text), c.text);
        }
        EXPECT_EQ(c.lookup(text), c.result) << "the answer is cached";
    }
    // A fresh CStr, so the length seen is that of the cached answer. 800 bytes are more than the
    // 512 of a plain UDP reply, hence the name of the TCP row.
    CStr big;
    DNSLookupTXT("big.example.test", big);
    EXPECT_EQ(big.length, 800);
}

// Once a domain is answered, its lookups are no longer polled: a demotion has to show in the very
// next call, from the cached list.
TEST_F(DnsResolverTest, MailHostsComeInOrderAndAFailedHostIsDemoted)
{
    if (!Start(false))
        GTEST_SKIP() << skipReason;
    const std::vector<std::string> ordered = {"mail-a.example.test", "mail-b.example.test"};
    std::vector<std::string> hosts;
    bool firstPending = false;
    ASSERT_EQ(Poll([&] { return DNSLookupMX("example.test", hosts); }, &firstPending), kDnsOk);
    EXPECT_TRUE(firstPending);
    EXPECT_EQ(hosts, ordered) << "10 before 20, the host named 127.0.0.1 left out";
    ASSERT_EQ(Poll([&] { return DNSLookupMX("alias.example.test", hosts); }), kDnsOk) << "CNAME before MX";
    EXPECT_EQ(hosts, ordered);

    DNSDemoteHost("example.test", "mail-b.example.test");
    ASSERT_EQ(DNSLookupMX("example.test", hosts), kDnsOk);
    EXPECT_EQ(hosts, ordered) << "demoting the last host changes nothing";
    DNSDemoteHost("example.test", "mail-a.example.test");
    ASSERT_EQ(DNSLookupMX("example.test", hosts), kDnsOk);
    EXPECT_EQ(hosts, (std::vector<std::string>{"mail-b.example.test", "mail-a.example.test"}));
    // A host that is not in the list and a domain that was not looked up are both ignored, so the
    // order from the last demotion stays.
    DNSDemoteHost("example.test", "unknown.example.test");
    DNSDemoteHost("never-asked.test", "mail-a.example.test");
    ASSERT_EQ(DNSLookupMX("example.test", hosts), kDnsOk);
    EXPECT_EQ(hosts.front(), "mail-b.example.test");

    EXPECT_EQ(Poll([&] { return DNSLookupMX("mail-a.example.test", hosts); }), kDnsFailure) << "no MX records";
    EXPECT_EQ(DNSLookupMX("", hosts), kDnsFailure);
}

TEST_F(DnsResolverTest, TruncationAndMissingRecursionThroughTheCache)
{
    if (!Start(true))
        GTEST_SKIP() << skipReason;
    std::vector<std::string> hosts;
    // Over UDP the server sets the truncated bit and sends no record, so a host in the list proves
    // that the question was repeated over TCP.
    ASSERT_EQ(Poll([&] { return DNSLookupMX("truncated.test", hosts); }), kDnsOk);
    EXPECT_EQ(hosts, std::vector<std::string>{"mx.truncated.test"});
    CStr text;
    EXPECT_EQ(Poll([&] { return DNSLookupA("norecursion.test", text); }), kDnsServerFailure)
        << "a refusal is the servers' failure, not an answer about the name";
    // Three false replies are sent before the true one: the right ID from another socket, a wrong
    // ID, and a question for other.test. Taking the first would give 127.6.6.6.
    EXPECT_EQ(Poll([&] { return DNSLookupA("spoofed.test", text); }), kDnsOk);
    EXPECT_EQ(Text(text), "127.0.0.7");
    EXPECT_EQ(Poll([&] { return DNSLookupPTRName("9.0.0.127.in-addr.arpa", text); }), kDnsOk);
    EXPECT_EQ(Text(text), "first.test.,second.test") << "only the final dot of the text goes";
}

TEST_F(DnsResolverTest, TheSameServersKeepTheResolverAndItsAnswers)
{
    if (!Start(false))
        GTEST_SKIP() << skipReason;
    DNSInit(nullptr, {"127.0.0.1", "Localhost"});
    // Held to the end of the test, so the old resolver stays alive and its address cannot be
    // reused; otherwise the EXPECT_NE further down could meet an equal pointer by chance.
    std::shared_ptr<CDNSResolver> first = DNSResolver();
    CStr text;
    ASSERT_EQ(Poll([&] { return DNSLookupA("mail-a.example.test", text); }), kDnsOk);
    DNSInit("127.0.0.1", {"localhost", "127.0.0.1"});
    EXPECT_EQ(DNSResolver(), first) << "same servers in another order and case";
    EXPECT_EQ(DNSResolver()->GetExplicitHost(), "127.0.0.1");
    EXPECT_EQ(DNSLookupA("mail-a.example.test", text), kDnsOk) << "the cache stays";
    std::ifstream file(std::string(program_invocation_short_name) + "mxroots");
    std::stringstream content;
    content << file.rdbuf();
    // The file still has the order and spelling of the first of the two lists; the second, which
    // names the same servers, leaves no trace in it. Each entry ends in a dot and CRLF.
    EXPECT_EQ(content.str(), "127.0.0.1.\r\nLocalhost.\r\n");

    DNSInit(nullptr, {"127.0.0.1"});
    EXPECT_NE(DNSResolver(), first);
    EXPECT_EQ(DNSResolver()->GetExplicitHost(), "");
    // Called once and not polled: a kept answer would return kDnsOk here.
    EXPECT_EQ(DNSLookupA("mail-a.example.test", text), kDnsWaiting) << "a new resolver starts empty";
    // Bound to the loopback address, the sockets still reach the server.
    DNSInit("127.0.0.1", {"127.0.0.1"});
    // This test has not asked for mail-b before, so the answer has to come over the network and
    // not from the cache.
    EXPECT_EQ(Poll([&] { return DNSLookupA("mail-b.example.test", text); }), kDnsOk);
}

TEST_F(DnsResolverTest, QueriesAreTracedWhenTheLogExistsAtStart)
{
    // Tracing depends on the log being there when the resolver starts, so the empty file is made
    // before Start. Its path is relative to the test's own folder.
    std::filesystem::create_directory("logs");
    std::ofstream("logs/dnslookup.log").close();
    if (!Start(false))
        GTEST_SKIP() << skipReason;
    CStr text;
    ASSERT_EQ(Poll([&] { return DNSLookupA("mail-a.example.test", text); }), kDnsOk);
    ASSERT_EQ(Poll([&] { return DNSLookupSPF("example.test", text); }), kDnsOk);
    std::stringstream content;
    content << std::ifstream("logs/dnslookup.log").rdbuf();
    // Poll may make the same call many times, yet each question is logged once, as its kind, a
    // colon and the name.
    EXPECT_EQ(content.str(), "A:mail-a.example.test\nSPF:example.test\n");
}

TEST_F(DnsResolverTest, WithoutServersMailHostsComeFromTheRootAndOtherKindsFail)
{
    if (!ProgramAvailable(kDebianPython))
        GTEST_SKIP() << "python3 is not installed";
    std::string error;
    ASSERT_TRUE(server.StartFakeRoot(error)) << error;
    CDNSResolver resolver({}, "mxroots");
    resolver.SetPort(server.Port());
    resolver.SetServers();
    std::stringstream roots;
    roots << std::ifstream("mxroots").rdbuf();
    EXPECT_EQ(roots.str().substr(0, 21), "a.root-servers.net.\r\n");
    // The walk starts at the stand-in root instead.
    std::ofstream("mxroots", std::ios::trunc) << "127.0.0.2.\r\n";

    std::vector<std::string> hosts;
    // With 1 as the last argument the call returns the finished answer, so it is not polled; the
    // calls with 0 are.
    ASSERT_EQ(resolver.LookupMX("example.test", hosts, 1), kDnsOk);
    EXPECT_EQ(hosts, (std::vector<std::string>{"mx1.example.test", "mx2.example.test"}));
    ASSERT_EQ(Poll([&] { return resolver.LookupMX("sub.example.test", hosts, 0); }), kDnsOk);
    EXPECT_EQ(hosts, std::vector<std::string>{"mx.sub.example.test"});
    // The two servers for loop.test keep referring to each other, so this result depends on the
    // walk giving up by itself.
    EXPECT_EQ(resolver.LookupMX("loop.test", hosts, 1), kDnsNoMX);
    CStr text;
    // An address question has no walk from the root to fall back on and fails for want of a
    // server.
    EXPECT_EQ(Poll([&] { return resolver.Lookup(kDnsKindA, "__a__.mx1.example.test", text); }), kDnsServerFailure);

    // One empty server entry is a server list: nothing is asked, MX included.
    CDNSResolver blank({""}, "blankmxroots");
    blank.SetServers();
    EXPECT_EQ(Poll([&] { return blank.LookupMX("example.test", hosts, 0); }), kDnsServerFailure);
    // The same situation has two results: kDnsFailure from this call, kDnsServerFailure from the
    // polled one above.
    EXPECT_EQ(blank.LookupMX("example.test", hosts, 1), kDnsFailure);
}

}  // namespace
