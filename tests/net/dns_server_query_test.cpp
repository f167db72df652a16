// The resolver's questions to one server, against dnsmasq on loopback:
// records of each kind, MX hosts in order, the TXT path with its TCP
// retry, the codes of a missing name, and the trace log.
#include "dns_test_servers.h"
#include "net/dns_result.h"
#include "net/dns_server_query.h"
#include "net/dns_trace_log.h"
#include "net/dns_wire.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each test gets a dnsmasq of its own, because server is a plain member that is built and
// destroyed with the fixture object.
class DnsServerQuery : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp and gtest then leaves out the test body, so a machine
        // without dnsmasq reports no failure.
        if (!ProgramAvailable(kDnsmasqPath))
            GTEST_SKIP() << "dnsmasq is not installed";
        std::string error;
        ASSERT_TRUE(server.StartDnsmasq(error)) << error;
        // The port is known only after the start, which picks it; until then Port() gives 0.
        ask.port = server.Port();
    }

    DnsTestServer server;
    CDNSAsk ask;
};

TEST_F(DnsServerQuery, RecordsOfEachKind)
{
    // The two TXT kinds share one record type, so kind has to be given beside type. The last two
    // rows keep two outcomes apart: a name that does not exist gives kDnsEmptyText, while
    // mail-a.example.test, which has an A record but no TXT, gives kDnsEmptyResponse.
    struct Case {
        int type;
        int kind;
        const char* name;
        int result;
        std::string text;
    } const cases[] = {
        {kDnsTypeA, kDnsKindA, "mail-a.example.test", kDnsOk, "127.0.0.21"},
        {kDnsTypePTR, kDnsKindPTR, "21.0.0.127.in-addr.arpa", kDnsOk, "mail-a.example.test."},
        {kDnsTypeTXT, kDnsKindSPF, "example.test", kDnsOk, "v=spf1 ip4:127.0.0.21 -all"},
        {kDnsTypeTXT, kDnsKindDKIMKey, "sel._domainkey.example.test", kDnsOk, "v=DKIM1; k=rsa; p=MIGfMA0"},
        {kDnsTypeA, kDnsKindA, "nothere.example.test", kDnsEmptyText, ""},
        {kDnsTypeTXT, kDnsKindSPF, "mail-a.example.test", kDnsEmptyResponse, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CStr text;
        uint32_t ttl = 0;
        ASSERT_EQ(LookupRecord(ask, c.type, c.kind, "127.0.0.1", c.name, text, &ttl), c.result);
        if (c.result == kDnsOk) {
            // The string is built from data and length, so a wrong length fails the comparison
            // too.
            EXPECT_EQ(std::string(text.data, text.length), c.text);
            EXPECT_EQ(ttl, 300u);
        }
    }
}

TEST_F(DnsServerQuery, MailHostsComeInPreferenceOrder)
{
    std::vector<std::string> hosts;
    uint32_t ttl = 0;
    ASSERT_EQ(LookupMXDirect(ask, "127.0.0.1", "example.test", hosts, &ttl), kDnsOk);
    EXPECT_EQ(hosts, (std::vector<std::string>{"mail-a.example.test", "mail-b.example.test"}));
    ASSERT_EQ(LookupMXDirect(ask, "127.0.0.1", "alias.example.test", hosts, &ttl), kDnsOk)
        << "the CNAME before the MX records is skipped";
    EXPECT_EQ(hosts.size(), 2u);
    // A name without MX records and a missing name end in different codes. The missing name gives
    // kDnsNameError here, where LookupRecord gives kDnsEmptyText for it.
    EXPECT_EQ(LookupMXDirect(ask, "127.0.0.1", "mail-a.example.test", hosts, &ttl), kDnsEmptyResponse);
    EXPECT_EQ(LookupMXDirect(ask, "127.0.0.1", "nothere.example.test", hosts, &ttl), kDnsNameError);
}

TEST_F(DnsServerQuery, TheTXTPathTakesTheFirstRecord)
{
    // The first two entries are no dotted addresses. The lookups below succeed only if such
    // entries are passed over and the walk goes on to 127.0.0.1.
    const std::vector<std::string> servers = {"not-dotted.test", "", "127.0.0.1"};
    CStr text;
    ASSERT_EQ(LookupTXTRecord(ask, servers, "sel._domainkey.example.test", text), kDnsOk);
    EXPECT_EQ(std::string(text.data, text.length), "v=DKIM1; k=rsa; p=MIGfMA0");
    ASSERT_EQ(LookupTXTRecord(ask, servers, "big.example.test", text), kDnsOk) << "over TCP after truncation";
    EXPECT_EQ(text.length, 800);
    EXPECT_EQ(LookupTXTRecord(ask, servers, "nothere.example.test", text), kDnsInvalid);
    EXPECT_EQ(LookupTXTRecord(ask, servers, "mail-a.example.test", text), kDnsEmptyResponse);
    // With no usable address in the list the result is kDnsFailure, not one of the codes for an
    // answer without a record.
    EXPECT_EQ(LookupTXTRecord(ask, {"not-dotted.test"}, "example.test", text), kDnsFailure);
}

TEST_F(DnsServerQuery, EveryQueryIsTracedWhenTheLogExists)
{
    TempFolder folder;
    // The file has to be there before the trace is opened: as the absent log at the end shows,
    // opening does not create one.
    std::string path = folder.Write("dnslookup.log", "");
    CDNSTraceLog trace(path.c_str());
    ASSERT_TRUE(trace.IsOpen());
    ask.trace = &trace;
    CStr text;
    uint32_t ttl = 0;
    std::vector<std::string> hosts;
    LookupRecord(ask, kDnsTypeA, kDnsKindA, "127.0.0.1", "mail-a.example.test", text, &ttl);
    LookupRecord(ask, kDnsTypeTXT, kDnsKindDKIMKey, "127.0.0.1", "sel._domainkey.example.test", text, &ttl);
    LookupMXDirect(ask, "127.0.0.1", "example.test", hosts, &ttl);
    // The trace is still open here, so each line must have reached the file by the time its query
    // returned.
    std::stringstream content;
    content << std::ifstream(path).rdbuf();
    // The label follows the kind and not the record type: the TXT question for a DKIM key is
    // written as DKEY.
    EXPECT_EQ(content.str(), "A:mail-a.example.test\nDKEY:sel._domainkey.example.test\nMX:example.test\n");
    CDNSTraceLog absent(folder.Path("none.log").c_str());
    EXPECT_FALSE(absent.IsOpen());
}

}  // namespace
