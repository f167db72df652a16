// The whois client against a scripted python3 whois server on loopback
// (referrals, loops, referrals to other ports, empty answers), the answer
// file's name, and the registrant parser over one sample of each layout.
#include "net/whois_client.h"
#include "tests/support/net/scripted_lookup.h"
#include "real_server.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const char* kWhoisPython = "/usr/bin/python3";

const char kWhoisServer[] = R"PY(
import os, socketserver, sys
FOLDER = sys.argv[2]
COUNTS = {}
RECORD = "Domain Name: %s\r\nRegistrar: Example Registrar, Inc.\r\nCreation Date: 1995-08-14T04:00:00Z\r\n"
class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        query = self.rfile.readline().decode().strip()
        n = COUNTS[query] = COUNTS.get(query, 0) + 1
        with open(os.path.join(FOLDER, "count-" + query.replace("/", "_")), "w") as f:
            f.write(str(n))
        if query == "refer.com":
            answer = "Whois Server: localhost\r\n" if n == 1 else RECORD % "REFER.COM"
        elif query == "loop.com":
            answer = "Whois Server: %s\r\n" % ("localhost" if n % 2 else "127.0.0.1")
        elif query == "port.com":
            answer = "Domain Name: PORT.COM\r\n   Whois Server: 127.0.0.1:2525\r\n"
        elif query == "url.com":
            answer = "Domain Name: URL.COM\r\nWhois Server: rwhois://whois.example:4321/\r\n"
        elif query == "empty.com":
            answer = ""
        else:
            answer = RECORD % query.upper()
        self.wfile.write(answer.encode())
class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True
Server(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
)PY";

class WhoisServer : public RealServer {
public:
    static constexpr const char* kPackage = "python3";
    WhoisServer() : RealServer(kWhoisPython)
    {
        // The order must match the script's sys.argv: the port is read as argv[1], the folder as
        // argv[2].
        Launch({folder.Write("whois.py", kWhoisServer), std::to_string(port), folder.Path()});
    }
};

class WhoisTest : public SharedServerTest<WhoisServer> {
protected:
    void SetUp() override
    {
        // The base runs first because it provides the server whose port is read below. A skip or
        // fatal failure inside it only leaves that function, so both are checked here before
        // server is used.
        SharedServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Every registry is the scripted server; its port stands for 43.
        for (CWhoisClient::Server& entry : client.servers)
            entry.host = "127.0.0.1";
        // Covers the domains that match none of the entries changed above, so that they stay on
        // loopback too.
        client.defaultServer = "127.0.0.1";
        client.port = server->port;
        client.waitSeconds = 5;
    }
    // Reads how often the server got this exact question, 0 if it never did. Counts run on across
    // the tests that share the server, so a domain with an exact expected count must not be asked
    // in another test. The script saves "/" as "_", so a query with a slash would not be found
    // here.
    static int Asked(const std::string& query)
    {
        TempFolder& folder = server->folder;
        return folder.Exists("count-" + query) ? std::stoi(folder.Read("count-" + query)) : 0;
    }

    CWhoisClient client;
    ScriptedLookup lookup;  // "localhost" and every other name: 127.0.0.1
    // Declared after lookup because it takes its address; members are destroyed in reverse order,
    // so lookup also outlives it.
    InstalledLookup installed{&lookup};
};

TEST_F(WhoisTest, ReferralsAreFollowedAtMostTwiceAndOnlyToTheWhoisPort)
{
    // An answer with a referral that is not followed still counts as kWhoisOk and is handed back
    // as it came, as for port.com and url.com. Only the empty answer fails, although the server
    // was asked once.
    struct Case {
        const char* domain;
        int result;
        int asked;                  // questions the server got
        // A part of the last answer received. The empty text of empty.com is found in anything, so
        // that case rests on result and asked alone.
        const char* answerHas;
    } const cases[] = {
        {"example.com", kWhoisOk, 1, "Domain Name: EXAMPLE.COM"},
        {"refer.com", kWhoisOk, 2, "Domain Name: REFER.COM"},
        {"loop.com", kWhoisOk, 3, "Whois Server: localhost"},  // the third referral stays unfollowed
        {"port.com", kWhoisOk, 1, "Whois Server: 127.0.0.1:2525"},
        {"url.com", kWhoisOk, 1, "rwhois://"},
        {"empty.com", kWhoisFailed, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.domain);
        CStr answer;
        EXPECT_EQ(client.Lookup(c.domain, answer), c.result);
        EXPECT_EQ(Asked(c.domain), c.asked);
        // A std::string must not be built from a null pointer, so an answer without data is
        // compared as empty text.
        std::string text = answer.data ? std::string(answer.data, answer.length) : "";
        EXPECT_NE(text.find(c.answerHas), std::string::npos) << text;
    }
}

TEST_F(WhoisTest, OnlyPlainDomainsAreAskedAndTheFileNameStaysInItsFolder)
{
    // Each of these is refused as a domain: the empty text, one with path steps, one whose line
    // break would make two question lines, and one with a blank.
    for (const char* domain : {"", "../../etc/passwd", "a.com\r\nother.com", "a b.com"}) {
        CStr answer;
        EXPECT_EQ(client.Lookup(domain, answer), kWhoisFailed) << domain;
    }
    TempFolder out;
    CWhoisRecord record;
    ASSERT_EQ(client.LookupToFile("example.org", record, out.Path("whois").c_str()), kWhoisOk);
    // The third argument names a folder, and the file in it is the domain as asked plus ".txt".
    // The server puts the name in capitals, so the record says EXAMPLE.ORG while the file name
    // stays in small letters.
    EXPECT_NE(out.Read("whois/example.org.txt").find("Domain Name: EXAMPLE.ORG"), std::string::npos);
    EXPECT_EQ(std::string(record.domain.data), "EXAMPLE.ORG");
    EXPECT_EQ(std::string(record.registrar.data), "Example Registrar, Inc.");
    // 1995-08-14T04:00:00Z in seconds since 1970, UTC.
    EXPECT_EQ(record.created, 808372800);
}

// Runs without the fixture, on the client's own table and default server. The first match wins, so
// where one ending contains another, the longer one has to stand first. Case is ignored, as
// example.ORG shows.
TEST(WhoisServers, ChosenByTheFirstMatchingEnding)
{
    CWhoisClient client;
    struct Case {
        const char* domain;
        const char* server;
    } const cases[] = {
        {"example.com", "whois.verisign-grs.com"}, {"example.co.uk", "whois.nic.uk"},
        {"agency.gov.uk", "whois.ja.net"},        {"uni.ac.uk", "whois.ja.net"},
        {"example.ORG", "whois.pir.org"},         {"example.de", "whois.verisign-grs.com"},
        {"example.no", "whois.norid.no"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(client.ServerFor(c.domain), c.server) << c.domain;
}

TEST(WhoisRecordParse, EachLayoutByItsLabels)
{
    struct Case {
        // Used only to label a failure. Parse gets nothing but the answer, so it must tell the
        // layouts apart by their text.
        const char* layout;
        const char* answer;
        const char* domain;
        const char* registrar;
        const char* registrant;
        // "Organization" is expected where the answer states no type, but army.mil gives
        // "Government/Educational" without such a line.
        const char* type;
        // Address lines lose their indent and are joined by CRLF with none at the end, whether
        // they come from one block, from repeated labels or from separate street, city and country
        // labels.
        const char* address;
        // Seconds since 1970 in UTC, 0 when the answer has no such date. A date without a time
        // means midnight: 10-Aug-1996 gives 839635200. The word "before" ahead of the nominet
        // renewal date is passed over.
        int64_t created;
        int64_t expires;
    } const cases[] = {
        {"nominet",
         "    Domain name:\r\n        example.co.uk\r\n\r\n    Registrant:\r\n        Example Ltd\r\n\r\n"
         "    Registrant type:\r\n        UK Limited Company\r\n\r\n    Registrant's address:\r\n"
         "        1 High Street\r\n        London\r\n        SW1A 1AA\r\n\r\n"
         "    Registrant's agent:\r\n        Agent Ltd\r\n\r\n    Relevant dates:\r\n"
         "        Registered on: 10-Aug-1996\r\n        Renewal date:  before 10-Aug-2030\r\n",
         "example.co.uk", "Agent Ltd", "Example Ltd", "UK Limited Company",
         "1 High Street\r\nLondon\r\nSW1A 1AA", 839635200, 1912550400},
        {"registrar",
         "Domain Name: EXAMPLE.COM\r\nRegistrar: Example Registrar\r\nCreation Date: 1995-08-14T04:00:00Z\r\n"
         "Expiration Date: 2030-08-13T04:00:00Z\r\nREGISTRANT CONTACT INFO\r\nExample Org\r\n1 Main St\r\n\r\n",
         "EXAMPLE.COM", "Example Registrar", "Example Org", "Organization", "1 Main St", 808372800, 1912824000},
        {"registered by",
         "Domain: army.mil\r\nRegistered By: DoD NIC\r\nRegistered For: US Army\r\n"
         "Domain Owner:\r\nPentagon\r\nWashington\r\n\r\nEntry created: 1985-01-01T00:00:00Z\r\n",
         "army.mil", "DoD NIC", "US Army", "Government/Educational", "Pentagon\r\nWashington", 473385600, 0},
        {"service provider",
         "Domain name: example.us\r\nRegistration Service Provider: Provider Co\r\nRegistrant: Jane Doe\r\n",
         "example.us", "Provider Co", "Jane Doe", "Organization", "", 0, 0},
        {"registrar name",
         "Domain Name: example.info\r\nRegistrar Name....: Dots Inc\r\nRegistrant: John Roe\r\n"
         "Created on..............: 2001-07-31T00:00:00Z\r\n",
         "example.info", "Dots Inc", "John Roe", "Organization", "", 996537600, 0},
        {"sponsoring registrar",
         "Domain Name:EXAMPLE.ORG\r\nSponsoring Registrar:PIR Partner\r\nRegistrant Organization:Example Foundation\r\n"
         "Created On:2001-01-01T00:00:00Z\r\nExpiration Date:2031-01-01T00:00:00Z\r\nRegistrant Street1:2 Side Rd\r\n"
         "Registrant City:Springfield\r\nRegistrant Country:US\r\n",
         "EXAMPLE.ORG", "PIR Partner", "Example Foundation", "Organization", "2 Side Rd\r\nSpringfield\r\nUS",
         978307200, 1924992000},
        {"ripe",
         "domain:         example.no\r\naddress:        Storgata 1\r\naddress:        Oslo\r\nmnt-by:         NORID-MNT\r\n",
         "example.no", "NORID-MNT", "", "Organization", "Storgata 1\r\nOslo", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        CWhoisRecord record;
        ASSERT_EQ(record.Parse(c.answer), 1);
        // A field that was never filled may have null data; it compares equal to the empty text
        // expected for it.
        auto text = [](const CStr& s) { return s.data ? std::string(s.data, s.length) : std::string(); };
        EXPECT_EQ(text(record.domain), c.domain);
        EXPECT_EQ(text(record.registrar), c.registrar);
        EXPECT_EQ(text(record.registrant), c.registrant);
        EXPECT_EQ(text(record.registrantType), c.type);
        EXPECT_EQ(text(record.address), c.address);
        EXPECT_EQ(record.created, c.created);
        EXPECT_EQ(record.expires, c.expires);
    }
    CWhoisRecord none;
    EXPECT_EQ(none.Parse("No match for domain \"NOWHERE.COM\".\r\n"), 0);
    CStr value;
    // Nothing but blanks follows the label on its own line, so the value is taken from the next
    // line and trimmed at both ends. The nominet sample is laid out this way.
    EXPECT_EQ(CWhoisRecord::GetField("Registrar:   \r\n  spaced value  \r\n", "Registrar:", value, 0), 1);
    EXPECT_EQ(std::string(value.data), "spaced value");
}

}  // namespace
