/*
 * Checks directory lookups and logins against a local slapd, with ldapsearch as an independent
 * witness for search results. Path building, path parsing and result texts are tested without a
 * server. The remaining tests either show what happens with no loaded CADSI or no reachable
 * server, or share a fixture that starts from a running slapd and a loaded CADSI. From there a
 * search goes through Open, SetAttributes, Execute and a row walk, while the higher-level calls
 * for records, mail addresses and logins are judged by return code, HResult, output and trace.
 */
#include "tests/support/net/loopback_port.h"
#include "tests/support/users/slapd_fixture.h"
#include "users/directory/ad_login.h"
#include "users/directory/ad_users.h"
#include "users/directory/adsi_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

// The server's own certificate file serves as the CA file, so connections made with these settings
// can verify it while the other security defaults stay in force.
LdapSecurity VerifiedBy(const SlapdServer& server)
{
    LdapSecurity security;
    security.caFile = server.CertFile();
    return security;
}

std::string HostOf(const SlapdServer& server)
{
    return "127.0.0.1:" + std::to_string(server.port);
}

// The DNs ldapsearch finds below the naming context for filter, in its
// order ("cn" sorted by the server when sorted is set), in one answer.
std::vector<std::string> SearchedDNs(const SlapdServer& server, const std::string& filter, bool sorted)
{
    // -LLL drops comments and the version line, and ldif-wrap=no keeps a long DN on one line. The
    // line-by-line parse below depends on both.
    std::vector<std::string> extra = {"-LLL", "-o", "ldif-wrap=no", "-b", SlapdServer::kBase};
    if (sorted)
        extra.insert(extra.end(), {"-E", "sss=cn:caseIgnoreOrderingMatch"});
    // The filter has to come before the attribute list. The attribute "1.1" asks for no
    // attributes, so the answer holds little besides dn lines.
    extra.insert(extra.end(), {filter, "1.1"});
    ToolResult searched = server.Ldap("ldapsearch", extra);
    // This is EXPECT and not ASSERT because a fatal assertion needs a function returning void.
    // After a failed search the caller still gets whatever DNs were printed.
    EXPECT_EQ(searched.exitCode, 0) << searched.output;
    std::vector<std::string> dns;
    std::istringstream lines(searched.output);
    // Only lines starting with "dn: " count, and substr(4) cuts exactly that prefix. A DN that
    // ldapsearch prints in base64 starts with "dn:: " and would be passed over.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("dn: ", 0) == 0)
            dns.push_back(line.substr(4));
    return dns;
}

TEST(ADSI, PathPrefixesResultTextsAndPaths)
{
    // Port 0 means no port is written. With a domain, a bare host gets it appended, and an empty
    // host leaves just ".corp.example". A port inside the host text stays behind the joined name,
    // so "dc1:3890" becomes "dc1.corp.example:3890". An IPv6 address gains brackets.
    struct Prefix {
        const char* domain;
        const char* host;
        int port;
        const char* expected;
    } prefixes[] = {
        {"corp.example", "dc1", 0, "LDAP://dc1.corp.example/"},
        {"corp.example", "dc1", 636, "LDAP://dc1.corp.example:636/"},
        {"corp.example", "", 0, "LDAP://.corp.example/"},
        {"corp.example", "", 3268, "LDAP://.corp.example:3268/"},
        {"", "dc1", 0, "LDAP://dc1/"},
        {"", "dc1", 389, "LDAP://dc1:389/"},
        {"", "", 0, "LDAP://localhost/"},
        {"", "", 3268, "LDAP://localhost:3268/"},
        // An address is no name inside the domain.
        {"corp.example", "192.0.2.7", 0, "LDAP://192.0.2.7/"},
        {"corp.example", "2001:db8::7", 0, "LDAP://[2001:db8::7]/"},
        {"corp.example", "192.0.2.7:3890", 0, "LDAP://192.0.2.7:3890/"},
        {"corp.example", "dc1:3890", 0, "LDAP://dc1.corp.example:3890/"},
    };
    for (const Prefix& p : prefixes)
        EXPECT_EQ(BuildLDAPPrefix(p.domain, p.host, p.port), p.expected) << p.domain << " " << p.host;

    // The scheme matches in either case, RootDSE turns into an empty DN, and a missing port reads
    // as 0. Port 70000 is refused because it exceeds 65535, and so are a non-numeric port, an
    // empty host, a host with a space and a foreign scheme.
    struct Path {
        const char* path;
        bool ok;
        const char* host;
        int port;
        const char* dn;
    } paths[] = {
        {"LDAP://dc1.corp.example/RootDSE", true, "dc1.corp.example", 0, ""},
        {"ldap://[2001:db8::7]:636/DC=corp,DC=example", true, "2001:db8::7", 636, "DC=corp,DC=example"},
        {"LDAP://dc1:70000/RootDSE", false, "", 0, ""},
        {"LDAP://dc1:x/RootDSE", false, "", 0, ""},
        {"LDAP:///RootDSE", false, "", 0, ""},
        {"LDAP://bad host/RootDSE", false, "", 0, ""},
        {"IIS://localhost/W3SVC", false, "", 0, ""},
    };
    for (const Path& p : paths) {
        LdapPath parts;
        ASSERT_EQ(ParseLdapPath(p.path, &parts), p.ok) << p.path;
        // For refused paths only the return value is checked; the test makes no demand on what
        // parts then holds.
        if (p.ok) {
            EXPECT_EQ(parts.host, p.host);
            EXPECT_EQ(parts.port, p.port);
            EXPECT_EQ(parts.dn, p.dn);
        }
    }

    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
    // addresses.
    EXPECT_STREQ(ADSIResultText(-8), "Administrator logon failure: check username and password");
    EXPECT_STREQ(ADSIResultText(-11), "Missing required domain part of logon user: specify Domain\\Username");
    // Codes inside the range can lack a text of their own: -12 and -14 both give the fallback,
    // although -11 has a message.
    EXPECT_STREQ(ADSIResultText(-12), "Unknown");
    EXPECT_STREQ(ADSIResultText(-14), "Unknown");
    EXPECT_EQ(ADSIErrorText(0x8000500D), "E_ADS_PROPERTY_NOT_FOUND");
    EXPECT_EQ(ADSIErrorText(0x80005014), "E_ADS_INVALID_FILTER");
    EXPECT_EQ(ADSIErrorText(kHrLogonFailure), "Invalid login username or password");
    EXPECT_EQ(ADSIErrorText(0x80004005), "Unknown");
}

TEST(ADSI, NothingRunsBeforeLoadAndAnUnreachableServerIsServerDown)
{
    // Load has deliberately not been called yet. Open must therefore answer kADSINotPresent and
    // not the server-down code that a connection attempt to a dead port would bring.
    CADSI adsi;
    CADSISearch search;
    std::string trace;
    // Starting from 1, which is not an expected outcome here, shows that the call really stored
    // its result.
    HResult result = 1;
    EXPECT_EQ(search.Open(adsi, "", "127.0.0.1:1", "", "", "", &trace, &result), kADSINotPresent);
    ASSERT_EQ(adsi.Load(), kADSIOk);
    // A port reported as free has no listener, so the connection is refused at once. The size
    // check protects the ports[0] below.
    std::vector<int> ports = FreeLoopbackPorts(1);
    ASSERT_EQ(ports.size(), 1u);
    CDirectoryUserList users;
    EXPECT_EQ(ADUserToRecord(adsi, "", "127.0.0.1:" + std::to_string(ports[0]), "cn=x", "pw", "", &users, &trace,
                             &result),
              kADSIServerDown);
    EXPECT_EQ(result, kHrServerDown);
    EXPECT_EQ(trace, "Open RootDSE LDAP://127.0.0.1:" + std::to_string(ports[0]) + "/RootDSE failure");
}

// Adds a loaded CADSI that trusts the running slapd to the server fixture, so derived tests can go
// straight to Open or the calls built on it.
class ADSISlapdTest : public SlapdTest {
protected:
    void SetUp() override
    {
        SlapdTest::SetUp();
        // A skip or fatal failure only leaves the base SetUp, not this one. Without the return,
        // server would be dereferenced below even though it may not have been started.
        if (IsSkipped() || HasFatalFailure())
            return;
        adsi = std::make_unique<CADSI>(VerifiedBy(*server));
        ASSERT_EQ(adsi->Load(), kADSIOk);
    }
    // Held by pointer because it can only be built in SetUp, once the server and its certificate
    // file exist.
    std::unique_ptr<CADSI> adsi;
};

TEST_F(ADSISlapdTest, SearchesPageAndSortByCommonNameAsLdapsearchDoes)
{
    // The two sizes cover both ways of fetching: 20000 leaves the small directory in one page,
    // while 2 forces several. Rows and order must be the same in both.
    for (int pageSize : {20000, 2}) {
        CADSISearch search;
        search.pageSize = pageSize;
        std::string trace;
        HResult result = 1;
        ASSERT_EQ(search.Open(*adsi, "", HostOf(*server), SlapdServer::kAdmin, SlapdServer::kAdminPassword, "",
                              &trace, &result),
                  kADSIOk)
            << trace;
        EXPECT_EQ(search.NamingContext(), SlapdServer::kBase);
        EXPECT_TRUE(search.ServerPages());
        // The order given here fixes the column numbers used below: 0 is distinguishedName, 1 is
        // cn and 2 is description.
        search.SetAttributes({"distinguishedName", "cn", "description"});
        ASSERT_EQ(search.Execute("(objectClass=*)", &result), kADSIOk) << std::hex << result;
        std::vector<std::string> dns, names;
        // FirstRow has to be called before NextRow. The loop ends on the first code other than
        // kHrOk, and the check after it shows that asking again still answers kHrNoMoreRows.
        for (HResult row = search.FirstRow(); row == kHrOk; row = search.NextRow()) {
            std::string dn, cn;
            ASSERT_EQ(search.GetColumnText(0, &dn), kHrOk);
            dns.push_back(dn);
            // An entry without a cn adds its DN but no name, so names may be shorter than dns.
            if (search.GetColumnText(1, &cn) == kHrOk)
                names.push_back(cn);
            // The entry with a description returns it, and the one without reports
            // kHrColumnNotSet, so an absent value can be told from an empty one.
            std::vector<std::string> description;
            if (dn == "cn=Alice Archer,ou=people,dc=corp,dc=example")
                EXPECT_EQ(search.GetColumnText(2, &cn), kHrOk);
            else if (dn == "cn=carol,ou=people,dc=corp,dc=example")
                EXPECT_EQ(search.GetColumn(2, &description), kHrColumnNotSet);
        }
        EXPECT_EQ(search.NextRow(), kHrNoMoreRows);
        // If the server sorts, ldapsearch is asked for the same sort and the sequences must match
        // exactly. If not, ldapsearch's order means nothing, so both lists are sorted and compared
        // by content alone.
        std::vector<std::string> expected = SearchedDNs(*server, "(objectClass=*)", search.ServerSorts());
        if (!search.ServerSorts())
            std::sort(expected.begin(), expected.end());
        std::vector<std::string> got = dns;
        if (!search.ServerSorts())
            std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected) << pageSize;
        // Order by common name ignores case, so the names are lowered before the check. It runs
        // whether or not the server sorts, which means the rows must arrive ordered in either
        // case.
        std::vector<std::string> lower = names;
        for (std::string& name : lower)
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_TRUE(std::is_sorted(lower.begin(), lower.end())) << pageSize;
    }
}

TEST_F(ADSISlapdTest, OpenTellsRefusedCredentialsAndBadPathsApart)
{
    // A null host stands for the fixture's server. A wrong and an empty password both count as a
    // refused administrator, while a malformed host fails as a bind with kHrBadPathname.
    struct Case {
        const char* host;
        const char* password;
        int expected;
        HResult hresult;
    } cases[] = {
        {nullptr, "wrong", kADSIAdminRefused, kHrLogonFailure},
        {nullptr, "", kADSIAdminRefused, kHrLogonFailure},
        {"bad host", SlapdServer::kAdminPassword, kADSIBindFailed, kHrBadPathname},
    };
    for (const Case& c : cases) {
        CADSISearch search;
        std::string trace;
        HResult result = 1;
        EXPECT_EQ(search.Open(*adsi, "", c.host ? c.host : HostOf(*server), SlapdServer::kAdmin, c.password, "",
                              &trace, &result),
                  c.expected)
            << c.password;
        EXPECT_EQ(result, c.hresult);
        // find returning 0 means the trace starts with this text, so even the bad host leaves a
        // record of the attempted step.
        EXPECT_EQ(trace.find("Open RootDSE LDAP://"), 0u) << trace;
        EXPECT_EQ(trace.find(SlapdServer::kAdminPassword), std::string::npos);
    }
}

TEST_F(ADSISlapdTest, UsersContactsAndGroupsBecomeRecords)
{
    CDirectoryUserList users;
    std::string trace;
    HResult result = 1;
    // The two names at the end ask for extra attributes on top of those mapped by default. A
    // failed call prints its trace, which shows the step it stopped at.
    ASSERT_EQ(ADUserToRecord(*adsi, "corp.example", HostOf(*server), SlapdServer::kAdmin, SlapdServer::kAdminPassword,
                             "", &users, &trace, &result, {"userPrincipalName", "employeeType"}),
              kADSIOk)
        << trace;
    EXPECT_EQ(result, kHrOk);
    std::vector<std::string> names;
    // Joining the three fields lets one comparison cover content and order. An empty email shows
    // as a trailing bar, as in "erin|Erin Empty|".
    for (const auto& user : users)
        names.push_back(user->userName + "|" + user->fullName + "|" + user->email);
    // Fred's account is disabled, the printer is no user, contact or group.
    EXPECT_EQ(names, (std::vector<std::string>{"dan|Dan Dawson|dan@corp.example", "erin|Erin Empty|",
                                               "Gina Partner|Gina Partner|gina@partner.example",
                                               "sales|Sales Team|sales@corp.example"}));
    // Fatal on purpose, since the lines below index up to users[2].
    ASSERT_EQ(users.size(), 4u);
    const CDirectoryUser& dan = *users[0];
    EXPECT_EQ(dan.dn, "cn=Dan Dawson,ou=staff,dc=corp,dc=example");
    EXPECT_EQ(dan.description, "Engineer");
    EXPECT_EQ(dan.aliases, (std::vector<std::string>{"dan.other@corp.example", "dan@corp.example",
                                                     "d.dawson@corp.example"}));
    // The default attributes come first under short names such as phone and dept, then the
    // requested ones under their own names. employeeType was requested as well but gives no pair
    // here, so a missing attribute is left out and not listed empty.
    EXPECT_EQ(dan.attributes.Pairs(),
              (std::vector<CNameValuePair>{{"phone", "+1 555 0200"},
                                           {"office", "Room 4"},
                                           {"mobile", "+1 555 0299"},
                                           {"title", "Lead"},
                                           {"dept", "R&D"},
                                           {"company", "Corp"},
                                           {"userPrincipalName", "dan@corp.example"}}));
    EXPECT_TRUE(users[1]->attributes.Pairs().empty());
    EXPECT_EQ(users[2]->aliases, (std::vector<std::string>{"gina@partner.example", "g@partner.example"}));
    EXPECT_TRUE(users[2]->attributes.Pairs().empty());

    // A filter of the caller's; one that matches nothing lists nothing.
    ASSERT_EQ(ADUserToRecord(*adsi, "", HostOf(*server), SlapdServer::kAdmin, SlapdServer::kAdminPassword,
                             "(sAMAccountName=nobody)", &users, &trace, &result),
              kADSIOk);
    // users still held four records from the first call, so this also proves that the call empties
    // the list before filling it.
    EXPECT_TRUE(users.empty());
    EXPECT_EQ(ADUserToRecord(*adsi, "", HostOf(*server), SlapdServer::kAdmin, SlapdServer::kAdminPassword, "((broken",
                             &users, &trace, &result),
              kADSISearchFailed);
    EXPECT_EQ(result, kHrInvalidArgument);
}

TEST_F(ADSISlapdTest, MailboxAddressesAndMailByDN)
{
    // Fred is listed although his disabled account kept him out of the user records above: this
    // listing goes by mailbox and not by account state.
    std::vector<std::string> addresses;
    HResult result = 1;
    ASSERT_EQ(ListMailboxAddresses(*adsi, "", HostOf(*server), SlapdServer::kAdmin, SlapdServer::kAdminPassword,
                                   &addresses, &result),
              kADSIOk);
    // Erin's mailbox has no address.
    EXPECT_EQ(addresses, (std::vector<std::string>{"dan@corp.example", "fred@corp.example"}));

    // DNs match without regard to case. An asterisk is no wildcard, so "cn=Dan Dawson*" must not
    // find Dan. An unknown DN and the printer also leave the caller's text alone.
    struct Case {
        const char* dn;
        const char* expected;
    } cases[] = {
        {"CN=Dan Dawson,OU=Staff,DC=corp,DC=example", "dan@corp.example"},
        {"cn=Erin Empty,ou=staff,dc=corp,dc=example", "erin.other@corp.example"},
        {"cn=Sales Team,ou=staff,dc=corp,dc=example", "sales@corp.example"},
        {"cn=Nobody,ou=staff,dc=corp,dc=example", "(unchanged)"},
        {"cn=Dan Dawson*", "(unchanged)"},
        {"cn=Printer,ou=staff,dc=corp,dc=example", "(unchanged)"},
    };
    for (const Case& c : cases) {
        std::string mail = "(unchanged)";
        // Finding no mail is still kADSIOk, so a caller has to look at the output text to learn
        // whether an address was found.
        EXPECT_EQ(FindMailByDN(*adsi, "", HostOf(*server), SlapdServer::kAdmin, SlapdServer::kAdminPassword, c.dn,
                               &mail, &result),
                  kADSIOk);
        EXPECT_EQ(mail, c.expected) << c.dn;
    }
    std::string mail;
    EXPECT_EQ(FindMailByDN(*adsi, "", HostOf(*server), SlapdServer::kAdmin, "wrong", "cn=x", &mail, &result),
              kADSIAdminRefused);
}

TEST_F(ADSISlapdTest, LoginBindsAsTheUserAfterTheAdministrator)
{
    struct Case {
        const char* admin;
        const char* adminPassword;
        const char* logon;
        const char* password;
        const char* host;
        int expected;
        HResult hresult;
    } cases[] = {
        // The domain comes from the naming context (corp.example\dan).
        {SlapdServer::kAdmin, SlapdServer::kAdminPassword, "dan", "dan-pw", nullptr, kADSIOk, kHrOk},
        {SlapdServer::kAdmin, SlapdServer::kAdminPassword, "CORP\\dan", "dan-pw", nullptr, kADSIOk, kHrOk},
        {SlapdServer::kAdmin, SlapdServer::kAdminPassword, "dan@corp.example", "dan-pw", nullptr, kADSIOk, kHrOk},
        {SlapdServer::kAdmin, SlapdServer::kAdminPassword, "dan", "wrong", nullptr, kADSIUserRefused,
         kHrLogonFailure},
        // Refused before any bind: it would be an unauthenticated one.
        {SlapdServer::kAdmin, SlapdServer::kAdminPassword, "dan", "", nullptr, kADSIUserRefused, kHrLogonFailure},
        {SlapdServer::kAdmin, SlapdServer::kAdminPassword, "fred", "fred-pw", nullptr, kADSIUserRefused,
         kHrLogonFailure},
        {SlapdServer::kAdmin, SlapdServer::kAdminPassword, "nobody", "x", nullptr, kADSIUserRefused,
         kHrLogonFailure},
        {SlapdServer::kAdmin, SlapdServer::kAdminPassword, "*", "dan-pw", nullptr, kADSIUserRefused,
         kHrLogonFailure},
        {SlapdServer::kAdmin, SlapdServer::kAdminPassword, "d*)(sAMAccountName=*", "dan-pw", nullptr,
         kADSIUserRefused, kHrLogonFailure},
        // The administrator is refused first, whatever the user's password.
        {SlapdServer::kAdmin, "wrong", "dan", "dan-pw", nullptr, kADSIAdminRefused, kHrLogonFailure},
        {SlapdServer::kAdmin, "wrong", "dan", "wrong", nullptr, kADSIAdminRefused, kHrLogonFailure},
        {SlapdServer::kAdmin, SlapdServer::kAdminPassword, "dan", "dan-pw", "bad host", kADSIInvalidPath,
         kHrBadPathname},
    };
    for (const Case& c : cases) {
        HResult result = 1;
        std::string trace;
        // No port is added to the host here, because ADLogin takes it as its own argument.
        const std::string host = c.host ? c.host : "127.0.0.1";
        EXPECT_EQ(ADLogin(*adsi, "corp.example", host, server->port, c.admin, c.adminPassword, c.logon, c.password,
                          &result, &trace),
                  c.expected)
            << c.logon << " " << c.password << " " << trace;
        EXPECT_EQ(result, c.hresult) << c.logon << " " << c.password;
        // Short secrets are skipped because the search would prove nothing: an empty string is
        // found at position 0 of any text, and "x" also occurs in "example".
        for (const char* secret : {c.password, c.adminPassword})
            if (strlen(secret) > 3)
                EXPECT_EQ(trace.find(secret), std::string::npos) << trace;
        // After a successful login the trace is just the path of the naming context, built from
        // host, port and DN.
        if (c.expected == kADSIOk)
            EXPECT_EQ(trace, "LDAP://127.0.0.1:" + std::to_string(server->port) + "/dc=corp,dc=example");
    }
}

}  // namespace
