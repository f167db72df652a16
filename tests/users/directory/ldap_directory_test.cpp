/*
 * Exercises LDAP listing and binding against a local slapd, first directly through CLdapDirectory
 * and then through the user database, which asks the directory at login. Outcomes are judged by
 * return code and message text. Servers that refuse or stay silent are simulated on loopback ports
 * to show that the bind wait limits a login attempt. The name and filter conversions at the end
 * need no server.
 */
#include "tests/support/users/slapd_fixture.h"
#include "tests/users/user_db_fixture.h"
#include "users/directory/ad_login.h"
#include "users/directory/ldap_directory.h"
#include "users/users_result.h"

#include <ldap.h>

namespace {

// Trusts exactly the certificate the test server presents, so verification stays on and still
// succeeds.
LdapSecurity Verified(const SlapdServer& server)
{
    LdapSecurity security;
    security.caFile = server.CertFile();
    return security;
}

// The port is a separate field here, not part of the server text. The default password is the
// right one; passing another gives settings whose administrator bind fails.
ADSettings AdAt(const SlapdServer& server, const std::string& adminPassword = SlapdServer::kAdminPassword)
{
    ADSettings settings;
    settings.domain = "CORP";
    settings.server = "127.0.0.1";
    settings.port = server.port;
    settings.administrator = SlapdServer::kAdmin;
    settings.password = adminPassword;
    return settings;
}

}  // namespace

// Covers a full entry, one with only some addresses and one with hardly anything, to show what the
// fields fall back to.
TEST_F(SlapdTest, ListUsersReadsNamesAliasesAndMappedAttributes)
{
    CLdapDirectory directory(Verified(*server));
    std::vector<std::unique_ptr<CDirectoryUser>> users;
    std::string message;
    ASSERT_EQ(directory.ListUsers("ou=people,dc=corp,dc=example", "127.0.0.1", server->port, SlapdServer::kAdmin,
                                  SlapdServer::kAdminPassword, "(objectClass=person)", &users, &message,
                                  {"telephoneNumber", "title"}),
              0)
        << message;
    ASSERT_EQ(users.size(), 3u);
    // The order of search results is not guaranteed by LDAP, so sorting by user name makes
    // users[0] to users[2] alice, bob and carol.
    std::sort(users.begin(), users.end(), [](const auto& a, const auto& b) { return a->userName < b->userName; });

    const CDirectoryUser& alice = *users[0];
    EXPECT_EQ(alice.userName, "alice");
    EXPECT_EQ(alice.fullName, "Alice Archer");
    EXPECT_EQ(alice.email, "alice@corp.example");
    EXPECT_EQ(alice.description, "Sales lead");
    EXPECT_EQ(alice.dn, "cn=Alice Archer,ou=people,dc=corp,dc=example");
    EXPECT_EQ(alice.aliases, (std::vector<std::string>{"alice@corp.example", "a.archer@corp.example",
                                                       "alice.voice@corp.example"}));
    // Requested attributes keep their order and their LDAP names. One without a value still gets a
    // pair, here title with an empty string, unlike in the Active Directory records, which leave
    // it out.
    EXPECT_EQ(alice.attributes.Pairs(), (std::vector<CNameValuePair>{{"telephoneNumber", "+1 555 0100"},
                                                                                  {"title", ""}}));
    const CDirectoryUser& bob = *users[1];
    // The capitals in Bob's address survive: aliases are passed on as stored and not lowered.
    EXPECT_EQ(bob.aliases, (std::vector<std::string>{"BOB@corp.example", "bob.b@corp.example"}));
    // Carol has the same text as user name and full name, and an empty alias list is a valid
    // result, not an error.
    const CDirectoryUser& carol = *users[2];
    EXPECT_EQ(carol.userName, "carol");
    EXPECT_EQ(carol.fullName, "carol");
    EXPECT_TRUE(carol.aliases.empty());
}

TEST_F(SlapdTest, ListUsersReportsEachFailingStep)
{
    // The return value is -1 in all three rows, so only the message tells a refused bind, an empty
    // result and a malformed filter apart. Finding nobody counts as a failure here.
    struct Case {
        const char* password;
        const char* filter;
        const char* message;
    } cases[] = {
        {"wrong", "(objectClass=person)", "LDAP Bind failure: Invalid credentials"},
        {SlapdServer::kAdminPassword, "(uid=nobody)", "No suitable users found"},
        {SlapdServer::kAdminPassword, "((broken", "Bad search filter"},
    };
    for (const Case& c : cases) {
        CLdapDirectory directory(Verified(*server));
        std::vector<std::unique_ptr<CDirectoryUser>> users;
        std::string message;
        EXPECT_EQ(directory.ListUsers(SlapdServer::kBase, "127.0.0.1", server->port, SlapdServer::kAdmin, c.password,
                                      c.filter, &users, &message, {}),
                  -1)
            << c.filter;
        EXPECT_EQ(message, c.message);
    }
}

TEST_F(SlapdTest, TransportsVerifyTheCertificateUnlessPlainIsSet)
{
    // The rows with an untrusted server separate the two settings: StartTLS fails while
    // verification is on and binds once it is off. Plain binds with the same untrusted CA file
    // because no certificate is involved.
    struct Case {
        LdapTransport transport;
        bool trustServer;
        bool verify;
        bool binds;
    } cases[] = {
        {LdapTransport::StartTls, true, true, true},
        {LdapTransport::StartTls, false, true, false},  // self-signed and not trusted
        {LdapTransport::StartTls, false, false, true},  // verification switched off by a setting
        {LdapTransport::Ldaps, true, true, true},
        {LdapTransport::Ldaps, false, true, false},
        {LdapTransport::Plain, false, true, true},
    };
    for (const Case& c : cases) {
        LdapSecurity security;
        security.transport = c.transport;
        security.verifyCertificate = c.verify;
        // /dev/null reads as an empty CA file, so no certificate in it can vouch for the
        // self-signed server.
        security.caFile = c.trustServer ? server->CertFile() : "/dev/null";
        CLdapDirectory directory(security);
        // LDAPS expects TLS from the first byte and has its own port, while StartTLS upgrades a
        // connection on the ordinary one.
        int port = c.transport == LdapTransport::Ldaps ? server->ldapsPort : server->port;
        std::string message;
        EXPECT_EQ(directory.Authenticate("127.0.0.1", port, SlapdServer::kAdmin, SlapdServer::kAdminPassword, &message) ==
                      0,
                  c.binds)
            << static_cast<int>(c.transport) << " " << c.trustServer << " " << c.verify << " " << message;
    }
}

TEST_F(SlapdTest, AuthenticateBindsOnlyWithTheRightPassword)
{
    // An empty password has to be refused, since LDAP servers may answer a bind with a DN and no
    // password as a success without checking anything. A bare "alice" is no DN and fails with -1,
    // while an empty host has its own code, -3.
    struct Case {
        const char* host;
        const char* dn;
        const char* password;
        int expected;
    } cases[] = {
        {"127.0.0.1", "cn=Alice Archer,ou=people,dc=corp,dc=example", "alice-pw", 0},
        {"127.0.0.1", "cn=Alice Archer,ou=people,dc=corp,dc=example", "wrong", -1},
        {"127.0.0.1", "cn=Alice Archer,ou=people,dc=corp,dc=example", "", -1},  // no anonymous bind
        {"127.0.0.1", "alice", "alice-pw", -1},
        {"", "cn=carol,ou=people,dc=corp,dc=example", "carol-pw", -3},
    };
    for (const Case& c : cases) {
        CLdapDirectory directory(Verified(*server));
        std::string message;
        EXPECT_EQ(directory.Authenticate(c.host, server->port, c.dn, c.password, &message), c.expected)
            << c.dn << " " << c.password << " " << message;
    }
}

TEST_F(SlapdTest, UnreachableServerFailsWithinTheBindWait)
{
    int port = 0;
    // The port stays reserved through the held descriptor until close, so no other process can
    // start listening on it while the test runs.
    int held = HoldRefusingLoopbackPort(&port);
    ASSERT_GE(held, 0);
    LdapSecurity security = Verified(*server);
    security.bindWaitMs = 2000;
    CLdapDirectory directory(security);
    std::string message;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(directory.Authenticate("127.0.0.1", port, SlapdServer::kAdmin, SlapdServer::kAdminPassword, &message), -1);
    // The limit is far above the 2000 ms bind wait, to allow for a slow machine while still
    // catching an attempt that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(message.empty());
    close(held);
}

TEST(LdapDirectoryWait, SilentServerFailsWithinTheBindWait)
{
    // Unlike a refused port, this one lets the connection open and then never answers, so only the
    // wait for a reply can end the attempt.
    CServerSocket listener;
    int port = ListenLoopback(listener);
    ASSERT_NE(port, 0);
    // Both transports are tried because they stall at different points: Plain waits for the bind
    // answer, StartTLS already for the answer to its upgrade request.
    for (LdapTransport transport : {LdapTransport::Plain, LdapTransport::StartTls}) {
        LdapSecurity security;
        security.transport = transport;
        security.bindWaitMs = 300;
        CLdapDirectory directory(security);
        std::string message;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(directory.Authenticate("127.0.0.1", port, "cn=x", "pw", &message), -1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << static_cast<int>(transport);
        EXPECT_FALSE(message.empty());
    }
}

TEST_F(SlapdTest, DirectoryUsersOfTheDatabaseAreCheckedAtEveryLogin)
{
    TempFolder folder;
    CUserDatabase db;
    ASSERT_EQ(db.Open(folder.Path().c_str(), "email"), 0);
    // The directory settings must be in place before the logins below, since accounts with a
    // directory flag are checked against the server and not against the stored text.
    db.Directories().SetDirectorySecurity(Verified(*server));
    db.Directories().SetADSettings(AdAt(*server));
    db.Directories().SetLDAPSettings(SlapdServer::kBase, "127.0.0.1", server->port, "", "");
    // The flag chooses the route: Active Directory accounts go by their user name, while the LDAP
    // account carries the DN to bind with as a setting.
    struct Account {
        const char* name;
        int32_t flags;
        const char* dn;
    } accounts[] = {
        {"alice", kUserActiveDirectory, nullptr},
        {"bob", kUserActiveDirectory, nullptr},
        {"carol", kUserLdap, "cn=carol,ou=people,dc=corp,dc=example"},
    };
    for (const Account& account : accounts) {
        CUserRecord user(&db);
        user.SetUserName(account.name);
        // The stored password is only a marker, for example "$ldap$(alice)". The cases below make
        // sure that typing the marker itself does not log anyone in.
        user.SetPassword((std::string("$ldap$(") + account.name + ")").c_str());
        user.flags = account.flags;
        if (account.dn)
            user.SetSetting("dn", account.dn);
        ASSERT_EQ(db.AddUser(&user, true), 1);
    }
    // The repeated alice row would pass from a cache as well, so the stored text is checked
    // afterwards. Carol's failures differ: a refused bind gives kUsersLdapError, but an empty
    // password gives kUsersWrongPassword.
    struct Case {
        const char* user;
        const char* password;
        int expected;
    } cases[] = {
        {"alice", "alice-pw", kUsersOk},
        {"alice", "alice-pw", kUsersOk},  // again: still asks the directory
        {"alice", "$ldap$(alice)", kUsersWrongPassword},
        {"alice", "wrong", kUsersWrongPassword},
        {"bob", "bob-pw", kUsersWrongPassword},
        {"carol", "carol-pw", kUsersOk},
        {"carol", "$ldap$(carol)", kUsersLdapError},
        {"carol", "", kUsersWrongPassword},
    };
    for (const Case& c : cases)
        EXPECT_EQ(db.Authenticate(c.user, c.password, nullptr, nullptr), c.expected) << c.user << " " << c.password;
    // A successful bind leaves the stored text as it was: no password lands in the file.
    ToolResult stored = RunTool({"sqlite3", db.Path(), "SELECT szUPass FROM tabUsers ORDER BY uidU;"});
    EXPECT_EQ(stored.output, "$ldap$(alice)\n$ldap$(bob)\n$ldap$(carol)\n");
}

TEST(DirectoryNames, ConversionsAndCleaning)
{
    struct Clean {
        const char* in;
        const char* out;
    } cleans[] = {
        {"SMTP:a@b.example", "a@b.example"}, {"smtp:sip:a@b.example ", "a@b.example"},
        {"sip:a@b.example", "a@b.example"},  {"sip:smtp:a@b.example", "smtp:a@b.example"},
        {" \ta@b.example\r\n", "a@b.example"},
    };
    for (const Clean& c : cleans)
        EXPECT_EQ(CleanDirectoryAddress(c.in), c.out) << c.in;
    // Each label of a dotted domain becomes a DC part. A domain without a dot adds none, and an
    // empty name gives an empty DN.
    EXPECT_EQ(MakeDirectoryDN("joe", "corp.example"), "CN=joe,DC=corp,DC=example");
    EXPECT_EQ(MakeDirectoryDN("joe", "corp"), "CN=joe");
    EXPECT_EQ(MakeDirectoryDN("", "corp.example"), "");
    std::string address;
    // Only the first word of the cn is used, so "joe smith" becomes joe, and the dc parts are
    // joined with dots. Without a cn or without any dc the conversion reports false.
    EXPECT_TRUE(DirectoryDNToAddress("cn=joe smith,ou=x,DC=corp,dc=example", &address));
    EXPECT_EQ(address, "joe@corp.example");
    EXPECT_FALSE(DirectoryDNToAddress("ou=x,dc=corp", &address));
    EXPECT_FALSE(DirectoryDNToAddress("cn=joe,ou=x", &address));
    // Each special character becomes a backslash and its two hex digits: * is 2a, ( is 28, ) is 29
    // and the backslash is 5c. Plain letters stay as they are.
    EXPECT_EQ(EscapeLdapFilterValue("a*(b)\\"), "a\\2a\\28b\\29\\5c");
}
