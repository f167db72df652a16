/*
 * Checks that Exchange settings are read from and written to a directory, and that a version is
 * recognised from a serial number or from registry text. The version test needs only strings and a
 * temporary folder. The other tests log in to a slapd server through a loaded CExchangeConfig and
 * compare what it wrote with what ldapsearch reads, so an error shared by a setter and its getter
 * still shows. They add and change entries under the same few names, and each puts the entries
 * back before it ends.
 */
#include "mailcore/exchange/exchange_config.h"
#include "tests/support/temp_folder.h"
#include "tests/support/users/slapd_fixture.h"

#include <gtest/gtest.h>

#include <strings.h>
#include <unistd.h>

#include <sstream>

namespace {

constexpr char kOrganization[] = "cn=Corp Org,cn=Microsoft Exchange,cn=Services,cn=Configuration,dc=corp,dc=example";
// Parent of the server entries. The tests put "cn=EX1," or the name of an added server in front of
// it.
constexpr char kServers[] =
    "cn=Servers,cn=First Group,cn=Administrative Groups,cn=Corp Org,cn=Microsoft Exchange,cn=Services,"
    "cn=Configuration,dc=corp,dc=example";
// Parent of the send connectors, both the one that SetSmartHost creates and the foreign one a test
// adds.
constexpr char kConnections[] =
    "cn=Connections,cn=Exchange Routing Group (DWBGZMFD01QNBJR),cn=Routing Groups,cn=First Group,"
    "cn=Administrative Groups,cn=Corp Org,cn=Microsoft Exchange,cn=Services,cn=Configuration,dc=corp,dc=example";

std::string HostName()
{
    // The buffer starts zeroed and one byte less than its size is passed, so the name stays
    // terminated even when gethostname cuts a long one short.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

TEST(ExchangeVersion, SerialNumbersAndRegistryKeys)
{
    // The number after the word "Version" decides, in either case of the word: 6.5 and 6.0 are
    // different products, while 8.1 and 8.3 are the same one. An unlisted 9.0 and an empty text
    // both give kExchangeUnknown.
    struct Serial {
        const char* text;
        int32_t version;
    } serials[] = {
        {"Version 8.1 (Build 30240.5)", kExchange2007}, {"version 8.3 (build 83.6)", kExchange2007},
        {"Version 6.5 (Build 7638.2)", kExchange2003},   {"Version 6.0 (Build 6249.4)", kExchange2000},
        {"Version 14.3 (Build 123.4)", kExchange2010},   {"Version 15.0 (Build 1497.2)", kExchange2013},
        {"Version 9.0", kExchangeUnknown},               {"", kExchangeUnknown},
    };
    for (const Serial& s : serials)
        EXPECT_EQ(ExchangeVersionFromSerial(s.text), s.version) << s.text;

    TempFolder folder;
    // Each text is a whole registry file. "Services Version" counts as a string, "65", or as a
    // dword, where 0000003c is 60 and gives 2000. MsiProductMajor is hexadecimal too, so 0000000e
    // is 14 and gives 2010; a major of 7 is not accepted.
    struct Store {
        const char* text;
        int found;
        int32_t version;
    } stores[] = {
        {"", 0, -1},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Exchange\\Setup]\n\"Services Version\"=\"65\"\n", 1,
         kExchange2003},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Exchange\\Setup]\n\"Services Version\"=dword:0000003c\n", 1,
         kExchange2000},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Exchange\\Setup]\n\"MsiProductMajor\"=dword:00000008\n", 1,
         kExchange2007},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Exchange\\Setup]\n\"MsiProductMajor\"=dword:00000007\n", 0, -1},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Exchange\\v8.0\\Setup]\n\"MsiProductMajor\"=dword:00000008\n", 1,
         kExchange2007},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\ExchangeServer\\v14\\Setup]\n\"MsiProductMajor\"=dword:0000000e\n",
         1, kExchange2010},
        // Only the user tree: Exchange is not installed for the machine.
        {"[HKEY_CURRENT_USER\\Software\\Microsoft\\Exchange\\Setup]\n\"MsiProductMajor\"=dword:00000008\n", 0, -1},
    };
    for (const Store& s : stores) {
        const std::string path = folder.Write("registry.reg", s.text);
        // Preset to -1 so that the cases with nothing found also prove that the call leaves the
        // version untouched.
        int32_t version = -1;
        std::string trace;
        EXPECT_EQ(GetExchangeVersion(&version, &trace, path), s.found) << s.text;
        EXPECT_EQ(version, s.version) << s.text;
        // The trace is checked only where nothing was found; a successful call may write what it
        // likes there.
        if (!s.found)
            EXPECT_NE(trace.find("Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange"), std::string::npos);
    }
}

// Gives each test a loaded configuration and the administrator's login to the slapd server, with
// helpers that go round CExchangeConfig and use the LDAP command-line tools.
class ExchangeSlapdTest : public SlapdTest {
protected:
    void SetUp() override
    {
        SlapdTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns only from that function, so it has
        // to be asked for here before the server is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        LdapSecurity security;
        // The test server's own certificate file serves as the authority, so that the client can
        // verify the connection.
        security.caFile = server->CertFile();
        config = std::make_unique<CExchangeConfig>(security);
        ASSERT_EQ(config->Load(), kADSIOk);
        directory = {"", "127.0.0.1:" + std::to_string(server->port), SlapdServer::kAdmin,
                     SlapdServer::kAdminPassword};
    }
    // The values of attribute on the entry dn as ldapsearch reads them,
    // joined by "|".
    std::string Values(const std::string& dn, const std::string& attribute) const
    {
        // Base scope reads this one entry and not its children. Without ldif-wrap=no a long value,
        // such as a distinguished name, would be broken over several lines and the loop below
        // would keep only its beginning.
        ToolResult read = server->Ldap("ldapsearch", {"-LLL", "-o", "ldif-wrap=no", "-s", "base", "-b", dn,
                                                      "(objectClass=*)", attribute});
        EXPECT_EQ(read.exitCode, 0) << read.output;
        std::string values;
        std::istringstream lines(read.output);
        for (std::string line; std::getline(lines, line);) {
            // Two values a and b give "a|b", and an absent attribute gives an empty string. A
            // value that ldapsearch prints in base64 follows two colons, does not match this
            // prefix and is left out.
            if (line.rfind(attribute + ": ", 0) == 0)
                values += (values.empty() ? "" : "|") + line.substr(attribute.size() + 2);
        }
        return values;
    }
    // A failed ASSERT here returns only from this helper; the calling test is marked as failed but
    // runs on.
    void Change(const std::string& ldif) const
    {
        ToolResult changed = server->Ldap("ldapmodify", {}, ldif);
        ASSERT_EQ(changed.exitCode, 0) << changed.output;
    }
    // Adds a 2003 server cn=name with SMTP virtual server 1.
    void AddServer2003(const std::string& name) const
    {
        const std::string dn = "cn=" + name + "," + kServers;
        // Four records, each parent before its child, because a directory refuses an entry whose
        // parent does not exist. The serial number 6.5 is what makes this a 2003 server.
        Change("dn: " + dn + "\nchangetype: add\nobjectClass: adEntry\ncn: " + name +
               "\nobjectCategory: msExchExchangeServer\nserialNumber: Version 6.5 (Build 7638.2)\n\n"
               "dn: cn=Protocols," + dn + "\nchangetype: add\nobjectClass: adEntry\ncn: Protocols\n\n"
               "dn: cn=SMTP,cn=Protocols," + dn + "\nchangetype: add\nobjectClass: adEntry\ncn: SMTP\n\n"
               "dn: cn=1,cn=SMTP,cn=Protocols," + dn + "\nchangetype: add\nobjectClass: adEntry\ncn: 1\n"
               "msExchServerBindings: :25:\n");
    }
    void Remove(const std::string& dn) const
    {
        // The -r deletes the whole subtree. A server entry has Protocols and SMTP below it, and an
        // entry with children can't be deleted alone.
        ToolResult removed = server->Ldap("ldapdelete", {"-r", dn});
        EXPECT_EQ(removed.exitCode, 0) << removed.output;
    }

    std::unique_ptr<CExchangeConfig> config;
    ExchangeDirectory directory;
};

// An index of -1 leaves the choice to the configuration, and an index from 0 up picks a server
// directly. The directory begins with EX1 alone, a 2007 server, so the later 2003 answers can come
// only from the server added here.
TEST_F(ExchangeSlapdTest, TheServerOnThisMachineIsChosen)
{
    std::string text, messages;
    int32_t version = 0;
    // One server is chosen whatever this machine is called.
    ASSERT_EQ(config->GetServerVersion(directory, -1, &text, &version, &messages), kADSIOk) << messages;
    EXPECT_EQ(text, "Version 8.1 (Build 30240.5)");
    EXPECT_EQ(version, kExchange2007);

    // Two: the one named as this machine (any case), here a 2003 server.
    const std::string local = HostName();
    std::string upper = local;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Added under the upper-case name, while the lookup has the name as the system gives it.
    AddServer2003(upper);
    const std::string localDN = "cn=" + upper + "," + kServers;
    version = 0;
    EXPECT_EQ(config->GetServerVersion(directory, -1, &text, &version, &messages), kADSIOk) << messages;
    EXPECT_EQ(version, kExchange2003);
    EXPECT_EQ(config->SetSMTPBindings(directory, -1, 1, "127.0.0.1:2500", &messages), kADSIOk) << messages;
    EXPECT_EQ(Values("cn=1,cn=SMTP,cn=Protocols," + localDN, "msExchServerBindings"), "127.0.0.1:2500:");
    std::vector<std::string> bindings;
    EXPECT_EQ(config->GetSMTPBindings(directory, -1, 1, &bindings, &messages), kADSIOk);
    EXPECT_EQ(bindings, (std::vector<std::string>{"127.0.0.1:2500:"}));
    EXPECT_EQ(config->SetSmartHost(directory, -1, 1, 1, "relay.example", &messages), kADSIOk) << messages;
    EXPECT_EQ(Values("cn=1,cn=SMTP,cn=Protocols," + localDN, "msExchSmtpSmartHost"), "relay.example");
    EXPECT_EQ(Values("cn=1,cn=SMTP,cn=Protocols," + localDN, "msExchSmtpSmartHostType"), "1");
    int type = -1;
    std::string smartHost;
    EXPECT_EQ(config->GetSmartHost(directory, -1, 1, &type, &smartHost, &messages), kADSIOk);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(smartHost, "relay.example");
    // An index names a server itself; one past the last names none.
    EXPECT_EQ(config->GetServerVersion(directory, 0, &text, &version, &messages), kADSIOk);
    // Index 0 is EX1, although the other server bears this machine's name: an explicit index goes
    // before the match by name.
    EXPECT_EQ(version, kExchange2007);
    // With two servers the valid indexes are 0 and 1. Index 2 is refused even though one server
    // matches this machine, and the result is the same code as for an undecided choice; only the
    // message differs.
    EXPECT_EQ(config->SetSMTPBindings(directory, 2, 1, ":25", &messages), kADSIMultipleServers);
    EXPECT_EQ(messages, "Multiple Exchange servers found on this machine, none specified");
    Remove(localDN);

    // Two, neither on this machine.
    AddServer2003("EX3-" + local);
    // The name "EX3-" followed by the host name contains this machine's name but is not equal to
    // it, so a match on part of the name would wrongly choose this server.
    EXPECT_EQ(config->GetServerVersion(directory, -1, &text, &version, &messages), kADSIMultipleServers);
    EXPECT_EQ(messages, "Multiple Exchange servers found, none on this machine");
    Remove("cn=EX3-" + local + "," + kServers);

    // A copy, so that the wrong password does not stay in the fixture's login.
    ExchangeDirectory refused = directory;
    refused.password = "wrong";
    EXPECT_EQ(config->GetServerVersion(refused, -1, &text, &version, &messages), kADSINotPresent);
    EXPECT_EQ(messages, "Failed to open RootDSE (Invalid login username or password 0x8007052e)");
    // Load was not called on this object, so it fails before the login. The code is the same as
    // for the refused password, and the message tells the two apart.
    CExchangeConfig unloaded;
    EXPECT_EQ(unloaded.GetServerVersion(directory, -1, &text, &version, &messages), kADSINotPresent);
    EXPECT_EQ(messages, "ADSI initialization failure");
}

// A 2007 server keeps its bindings as separate values on a receive connector, without the closing
// colon of 2003.
TEST_F(ExchangeSlapdTest, ReceiveBindingsOfA2007Server)
{
    const std::string connector = std::string("cn=Default EX1,cn=SMTP Receive Connectors,cn=Protocols,cn=EX1,") +
                                  kServers;
    const std::string before = Values(connector, "msExchSMTPReceiveBindings");
    std::string messages;
    std::vector<std::string> bindings;
    ASSERT_EQ(config->GetSMTPBindings(directory, -1, 1, &bindings, &messages), kADSIOk) << messages;
    EXPECT_EQ(bindings, (std::vector<std::string>{"0.0.0.0:25", "[::]:25"}));
    EXPECT_EQ(config->SetSMTPBindings(directory, -1, 1, ":2500", &messages), kADSIOk) << messages;
    EXPECT_EQ(Values(connector, "msExchSMTPReceiveBindings"), "0.0.0.0:2500");
    // The comma separates bindings, and each becomes a value of its own.
    EXPECT_EQ(config->SetSMTPBindings(directory, -1, 1, "192.0.2.1:25,192.0.2.2:25", &messages), kADSIOk);
    // Emptied first, so that the comparison holds whether the call replaces the list or adds to
    // it.
    bindings.clear();
    EXPECT_EQ(config->GetSMTPBindings(directory, -1, 1, &bindings, &messages), kADSIOk);
    EXPECT_EQ(bindings, (std::vector<std::string>{"192.0.2.1:25", "192.0.2.2:25"}));
    Change("dn: " + connector + "\nchangetype: modify\nreplace: msExchSMTPReceiveBindings\n" +
           "msExchSMTPReceiveBindings: 0.0.0.0:25\nmsExchSMTPReceiveBindings: [::]:25\n");
}

// On a 2007 server the smart host lives on a send connector under kConnections. The test follows
// that connector from its creation through a change to its disabling, with a foreign connector
// beside it at the end.
TEST_F(ExchangeSlapdTest, TheSmartHostGoesThroughTheSystemsOwnSendConnector)
{
    const std::string own = std::string("cn=") + kOwnSendConnector + "," + kConnections;
    std::string messages;
    ASSERT_EQ(config->SetSmartHost(directory, -1, 2, 1, "192.0.2.25", &messages), kADSIOk) << messages;
    // Created with its nine attributes, as ldapsearch reads them.
    struct Attribute {
        const char* name;
        std::string value;
    } attributes[] = {
        {"objectClass", "msExchRoutingSMTPConnector"},
        {"homeMTA", std::string("cn=Microsoft MTA,cn=EX1,") + kServers},
        {"msExchSourceBridgeheadServersDN", std::string("CN=1,CN=SMTP,CN=Protocols,cn=EX1,") + kServers},
        {"deliveryMechanism", "2"},
        {"msExchSmtpSmartHost", "[192.0.2.25]"},
        {"msExchSmtpSendPort", "25"},
        {"routingList", "smtp:*;1"},
        {"msExchMinAdminVersion", "-2147453113"},
        {"msExchVersion", "4535486012416"},
    };
    // Compared without regard to case, since the expected names mix "CN=" and "cn=", which a
    // directory treats as equal.
    for (const Attribute& a : attributes)
        EXPECT_EQ(strcasecmp(Values(own, a.name).c_str(), a.value.c_str()), 0) << a.name << " " << Values(own, a.name);
    int type = 0;
    std::string smartHost;
    EXPECT_EQ(config->GetSmartHost(directory, -1, 1, &type, &smartHost, &messages), kADSIOk);
    EXPECT_EQ(type, 2);
    // A numeric address is stored and returned in square brackets; the host name set next is
    // stored as it was given.
    EXPECT_EQ(smartHost, "[192.0.2.25]");

    // Set again: the own connector is changed, none is added.
    EXPECT_EQ(config->SetSmartHost(directory, -1, 2, 1, "relay.corp.example", &messages), kADSIOk);
    EXPECT_EQ(Values(own, "msExchSmtpSmartHost"), "relay.corp.example");
    EXPECT_EQ(Values(own, "msExchSmtpSendEnabled"), "TRUE");

    // Unset: the own connector is disabled, a foreign one left alone.
    const std::string foreign = std::string("cn=Foreign Route,") + kConnections;
    // The foreign connector has the same class and the same routing list as the own one, so only
    // its name shows that it must not be touched.
    Change("dn: " + foreign + "\nchangetype: add\nobjectClass: msExchRoutingSMTPConnector\ncn: Foreign Route\n"
           "objectCategory: msExchRoutingSMTPConnector\nroutingList: smtp:*;1\nmsExchSmtpSmartHost: other.example\n");
    messages.clear();
    // An empty host means unset. The call still succeeds when it meets a connector it may not
    // change, and reports that one in the message only.
    EXPECT_EQ(config->SetSmartHost(directory, -1, 2, 1, "", &messages), kADSIOk);
    EXPECT_EQ(messages, "Cannot unset smarthost on unknown connector");
    EXPECT_EQ(Values(own, "msExchSmtpSendEnabled"), "FALSE");
    EXPECT_EQ(Values(foreign, "msExchSmtpSmartHost"), "other.example");
    // An empty result means that the attribute is absent: nothing was written to the foreign
    // connector.
    EXPECT_EQ(Values(foreign, "msExchSmtpSendEnabled"), "");
    // Removed before the next read, so that the empty smart host comes from the disabled own
    // connector alone.
    Remove(foreign);
    EXPECT_EQ(config->GetSmartHost(directory, -1, 1, &type, &smartHost, &messages), kADSIOk);
    EXPECT_EQ(smartHost, "");
    Remove(own);
}

TEST_F(ExchangeSlapdTest, TheJournalRecipientGoesIntoEveryMailboxDatabase)
{
    const std::string store = std::string("cn=InformationStore,cn=EX1,") + kServers;
    const std::string recipient = "cn=Journal,ou=staff,dc=corp,dc=example";
    std::string messages, found;
    long heuristics = -1;
    // A recipient that was never set is no error: the call succeeds with an empty recipient and
    // explains itself in the message.
    EXPECT_EQ(config->GetJournalRecipient(directory, -1, &found, &heuristics, &messages), kADSIOk);
    EXPECT_EQ(found, "");
    EXPECT_EQ(messages, "Failed to Get Exchange server/msExchMessageJournalRecipient  setting (0x8000500d)");

    ASSERT_EQ(config->SetJournalRecipient(directory, -1, recipient, &messages), kADSIOk) << messages;
    for (const char* database : {"cn=Mailbox Database 1,", "cn=Mailbox Database 2,"})
        EXPECT_EQ(Values(database + store, "msExchMessageJournalRecipient"), recipient) << database;
    // The recipient goes to each database of the server, but the heuristics value belongs to the
    // organization entry.
    EXPECT_EQ(Values(kOrganization, "heuristics"), "512");
    EXPECT_EQ(config->GetJournalRecipient(directory, -1, &found, &heuristics, &messages), kADSIOk);
    EXPECT_EQ(found, recipient);
    EXPECT_EQ(heuristics, kEnvelopeJournaling);

    // Deletes the attribute instead of emptying it, since the first read above expects it to be
    // absent.
    for (const char* database : {"cn=Mailbox Database 1,", "cn=Mailbox Database 2,"})
        Change("dn: " + (database + store) + "\nchangetype: modify\ndelete: msExchMessageJournalRecipient\n");
    Change(std::string("dn: ") + kOrganization + "\nchangetype: modify\nreplace: heuristics\nheuristics: 0\n");
}

}  // namespace
