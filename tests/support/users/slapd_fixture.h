// A slapd on loopback for the directory tests: its own configuration in a
// temporary folder, a schema with the Active Directory attributes the
// client reads, a root DSE with a default naming context, a self-signed
// certificate for StartTLS and ldaps, and a few users; in a second naming
// context of their own (kHostileBase), entries made to break the user
// rules. Started once per test suite; skipped when slapd is not installed.
#pragma once

#include "tests/support/net/server_process.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// Beside the directory's accounts: Active Directory objects below
// ou=staff (users, a disabled user, a contact, a group and a computer,
// told apart by objectCategory) and an Exchange organisation below
// CN=Microsoft Exchange,CN=Services,CN=Configuration: the 2007 server EX1
// with its default receive connector, SMTP virtual server 1, MTA and two
// mailbox databases, and a routing group's connector container.
inline constexpr char kExchangeSchema[] = R"(attributetype ( 1.3.6.1.4.1.55555.1.7 NAME 'objectCategory'
  EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
attributetype ( 1.3.6.1.4.1.55555.1.8 NAME 'department'
  EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )
attributetype ( 1.3.6.1.4.1.55555.1.9 NAME 'company'
  EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )
attributetype ( 1.3.6.1.4.1.55555.1.10 NAME 'msExchMailboxGuid'
  EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
attributetype ( 1.3.6.1.4.1.55555.1.11 NAME 'msExchSMTPReceiveBindings'
  EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )
attributetype ( 1.3.6.1.4.1.55555.1.12 NAME 'msExchServerBindings'
  EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )
attributetype ( 1.3.6.1.4.1.55555.1.13 NAME 'msExchSmtpSmartHost'
  EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
attributetype ( 1.3.6.1.4.1.55555.1.14 NAME 'msExchSmtpSmartHostType'
  EQUALITY integerMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 SINGLE-VALUE )
attributetype ( 1.3.6.1.4.1.55555.1.15 NAME 'routingList'
  EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )
attributetype ( 1.3.6.1.4.1.55555.1.16 NAME 'msExchSmtpSendEnabled'
  EQUALITY booleanMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.7 SINGLE-VALUE )
attributetype ( 1.3.6.1.4.1.55555.1.17 NAME 'homeMTA'
  EQUALITY distinguishedNameMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.12 SINGLE-VALUE )
attributetype ( 1.3.6.1.4.1.55555.1.18 NAME 'msExchSourceBridgeheadServersDN'
  EQUALITY distinguishedNameMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.12 )
attributetype ( 1.3.6.1.4.1.55555.1.19 NAME 'deliveryMechanism'
  EQUALITY integerMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 SINGLE-VALUE )
attributetype ( 1.3.6.1.4.1.55555.1.20 NAME 'msExchSmtpSendPort'
  EQUALITY integerMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 SINGLE-VALUE )
attributetype ( 1.3.6.1.4.1.55555.1.21 NAME 'msExchMinAdminVersion'
  EQUALITY integerMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 SINGLE-VALUE )
attributetype ( 1.3.6.1.4.1.55555.1.22 NAME 'msExchVersion'
  EQUALITY integerMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 SINGLE-VALUE )
attributetype ( 1.3.6.1.4.1.55555.1.23 NAME 'msExchMessageJournalRecipient'
  EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
attributetype ( 1.3.6.1.4.1.55555.1.24 NAME 'heuristics'
  EQUALITY integerMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 SINGLE-VALUE )
objectclass ( 1.3.6.1.4.1.55555.2.2 NAME 'adEntry' SUP top STRUCTURAL MUST cn
  MAY ( objectCategory $ description $ mail $ otherMailbox $ telephoneNumber $ physicalDeliveryOfficeName $
        mobile $ title $ department $ company $ msExchMailboxGuid $ serialNumber $ userPassword $
        msExchSMTPReceiveBindings $ msExchServerBindings $ msExchSmtpSmartHost $ msExchSmtpSmartHostType $
        routingList $ msExchSmtpSendEnabled $ homeMTA $ msExchSourceBridgeheadServersDN $ deliveryMechanism $
        msExchSmtpSendPort $ msExchMinAdminVersion $ msExchVersion $ msExchMessageJournalRecipient $
        heuristics ) )
objectclass ( 1.3.6.1.4.1.55555.2.3 NAME 'msExchRoutingSMTPConnector' SUP adEntry STRUCTURAL )
)";

// The literal opens with a line break on purpose: it is appended straight after the entry for
// carol in users.ldif, and LDIF needs a blank line between records. Each entry pairs the
// structural adEntry, which allows mail and objectCategory, with the auxiliary directoryAccount,
// which allows sAMAccountName and userAccountControl. In Active Directory's flags 514 is 512 + 2,
// a normal account that is disabled (fred), and 66048 is 65536 + 512, an enabled one whose
// password does not expire (erin). Erin has no mail and gina no sAMAccountName, so a reader meets
// entries lacking either.
inline constexpr char kActiveDirectoryEntries[] = R"(
dn: ou=staff,dc=corp,dc=example
objectClass: organizationalUnit
ou: staff

dn: cn=Dan Dawson,ou=staff,dc=corp,dc=example
objectClass: adEntry
objectClass: directoryAccount
cn: Dan Dawson
objectCategory: user
sAMAccountName: dan
userPrincipalName: dan@corp.example
mail: dan@corp.example
otherMailbox: dan.other@corp.example
description: Engineer
telephoneNumber: +1 555 0200
physicalDeliveryOfficeName: Room 4
mobile: +1 555 0299
title: Lead
department: R&D
company: Corp
proxyAddresses: SMTP:dan@corp.example
proxyAddresses: smtp:d.dawson@corp.example
proxyAddresses: X400:c=US;a= ;p=Corp;o=Exchange;s=Dawson;
proxyAddresses: sip:dan.voice@corp.example
userAccountControl: 512
msExchMailboxGuid: 6f9619ff-8b86-d011-b42d-00c04fc964ff
userPassword: dan-pw

dn: cn=Erin Empty,ou=staff,dc=corp,dc=example
objectClass: adEntry
objectClass: directoryAccount
cn: Erin Empty
objectCategory: user
sAMAccountName: erin
otherMailbox: erin.other@corp.example
userAccountControl: 66048
msExchMailboxGuid: 7f9619ff-8b86-d011-b42d-00c04fc964ff

dn: cn=Fred Frozen,ou=staff,dc=corp,dc=example
objectClass: adEntry
objectClass: directoryAccount
cn: Fred Frozen
objectCategory: user
sAMAccountName: fred
mail: fred@corp.example
userAccountControl: 514
msExchMailboxGuid: 8f9619ff-8b86-d011-b42d-00c04fc964ff
userPassword: fred-pw

dn: cn=Gina Partner,ou=staff,dc=corp,dc=example
objectClass: adEntry
objectClass: directoryAccount
cn: Gina Partner
objectCategory: contact
mail: gina@partner.example
proxyAddresses: SMTP:gina@partner.example
proxyAddresses: smtp:g@partner.example

dn: cn=Sales Team,ou=staff,dc=corp,dc=example
objectClass: adEntry
objectClass: directoryAccount
cn: Sales Team
objectCategory: group
sAMAccountName: sales
mail: sales@corp.example
proxyAddresses: SMTP:sales@corp.example

dn: cn=Printer,ou=staff,dc=corp,dc=example
objectClass: adEntry
objectClass: directoryAccount
cn: Printer
objectCategory: computer
sAMAccountName: printer$
mail: printer@corp.example
)";

// Every parent stands before its children, from cn=Configuration down to cn=Connections; keep that
// order when adding entries. The leading line break separates the first record from the printer
// entry before it. The receive connector gives its bindings as address and port, once for IPv4 and
// once for IPv6, while virtual server 1 writes ":25:" with an empty address, so both notations are
// present. Nothing lies below cn=Connections; a connector can be put there with the schema's
// msExchRoutingSMTPConnector class, through extraEntries or Ldap.
inline constexpr char kExchangeEntries[] = R"(
dn: cn=Configuration,dc=corp,dc=example
objectClass: adEntry
cn: Configuration

dn: cn=Services,cn=Configuration,dc=corp,dc=example
objectClass: adEntry
cn: Services

dn: cn=Microsoft Exchange,cn=Services,cn=Configuration,dc=corp,dc=example
objectClass: adEntry
cn: Microsoft Exchange

dn: cn=Corp Org,cn=Microsoft Exchange,cn=Services,cn=Configuration,dc=corp,dc=example
objectClass: adEntry
cn: Corp Org
objectCategory: msExchOrganizationContainer
heuristics: 0

dn: cn=Administrative Groups,cn=Corp Org,cn=Microsoft Exchange,cn=Services,cn=Configuration,dc=corp,dc=example
objectClass: adEntry
cn: Administrative Groups

dn: cn=First Group,cn=Administrative Groups,cn=Corp Org,cn=Microsoft Exchange,cn=Services,cn=Configuration,dc=corp,dc=example
objectClass: adEntry
cn: First Group

dn: cn=Servers,cn=First Group,cn=Administrative Groups,cn=Corp Org,cn=Microsoft Exchange,cn=Services,cn=Configuration,dc=corp,dc=example
objectClass: adEntry
cn: Servers

dn: cn=EX1,cn=Servers,cn=First Group,cn=Administrative Groups,cn=Corp Org,cn=Microsoft Exchange,cn=Services,cn=Configuration,dc=corp,dc=example
objectClass: adEntry
cn: EX1
objectCategory: msExchExchangeServer
serialNumber: Version 8.1 (Build 30240.5)

dn: cn=Protocols,cn=EX1,cn=Servers,cn=First Group,cn=Administrative Groups,cn=Corp Org,cn=Microsoft Exchange,cn=Services,cn=Configuration,dc=corp,dc=example
objectClass: adEntry
cn: Protocols

dn: cn=SMTP Receive Connectors,cn=Protocols,cn=EX1,cn=Servers,cn=First Group,cn=Administrative Groups,cn=Corp Org,cn=Microsoft Exchange,cn=Services,cn=Configuration,dc=corp,dc=example
objectClass: adEntry
cn: SMTP Receive Connectors

dn: cn=Default EX1,cn=SMTP Receive Connectors,cn=Protocols,cn=EX1,cn=Servers,cn=First Group,cn=Administrative Groups,cn=Corp Org,cn=Microsoft Exchange,cn=Services,cn=Configuration,dc=corp,dc=example
objectClass: adEntry
cn: Default EX1
msExchSMTPReceiveBindings: 0.0.0.0:25
msExchSMTPReceiveBindings: [::]:25

dn: cn=SMTP,cn=Protocols,cn=EX1,cn=Servers,cn=First Group,cn=Administrative Groups,cn=Corp Org,cn=Microsoft Exchange,cn=Services,cn=Configuration,dc=corp,dc=example
objectClass: adEntry
cn: SMTP

dn: cn=1,cn=SMTP,cn=Protocols,cn=EX1,cn=Servers,cn=First Group,cn=Administrative Groups,cn=Corp Org,cn=Microsoft Exchange,cn=Services,cn=Configuration,dc=corp,dc=example
objectClass: adEntry
cn: 1
msExchServerBindings: :25:
msExchSmtpSmartHost: relay.corp.example
msExchSmtpSmartHostType: 2

dn: cn=Microsoft MTA,cn=EX1,cn=Servers,cn=First Group,cn=Administrative Groups,cn=Corp Org,cn=Microsoft Exchange,cn=Services,cn=Configuration,dc=corp,dc=example
objectClass: adEntry
cn: Microsoft MTA
objectCategory: mTA

dn: cn=InformationStore,cn=EX1,cn=Servers,cn=First Group,cn=Administrative Groups,cn=Corp Org,cn=Microsoft Exchange,cn=Services,cn=Configuration,dc=corp,dc=example
objectClass: adEntry
cn: InformationStore

dn: cn=Mailbox Database 1,cn=InformationStore,cn=EX1,cn=Servers,cn=First Group,cn=Administrative Groups,cn=Corp Org,cn=Microsoft Exchange,cn=Services,cn=Configuration,dc=corp,dc=example
objectClass: adEntry
cn: Mailbox Database 1
objectCategory: msExchPrivateMDB

dn: cn=Mailbox Database 2,cn=InformationStore,cn=EX1,cn=Servers,cn=First Group,cn=Administrative Groups,cn=Corp Org,cn=Microsoft Exchange,cn=Services,cn=Configuration,dc=corp,dc=example
objectClass: adEntry
cn: Mailbox Database 2
objectCategory: msExchPrivateMDB

dn: cn=Routing Groups,cn=First Group,cn=Administrative Groups,cn=Corp Org,cn=Microsoft Exchange,cn=Services,cn=Configuration,dc=corp,dc=example
objectClass: adEntry
cn: Routing Groups

dn: cn=Exchange Routing Group (DWBGZMFD01QNBJR),cn=Routing Groups,cn=First Group,cn=Administrative Groups,cn=Corp Org,cn=Microsoft Exchange,cn=Services,cn=Configuration,dc=corp,dc=example
objectClass: adEntry
cn: Exchange Routing Group (DWBGZMFD01QNBJR)

dn: cn=Connections,cn=Exchange Routing Group (DWBGZMFD01QNBJR),cn=Routing Groups,cn=First Group,cn=Administrative Groups,cn=Corp Org,cn=Microsoft Exchange,cn=Services,cn=Configuration,dc=corp,dc=example
objectClass: adEntry
cn: Connections
objectCategory: msExchConnectors
)";

// One object stands for one server run: fill extraEntries first, call Start once, and use the
// ports, CertFile and Ldap only after it has returned an empty string. Start goes from certificate
// to schema, configuration, offline loading of both databases and finally the server process, and
// leaves at the first step that fails.
class SlapdServer {
public:
    static constexpr const char* kSlapd = "/usr/sbin/slapd";
    // Start puts this into the suffix, the root DSE and the slapadd call, but the LDIF texts spell
    // the name out. Changing it here alone would leave their entries outside the database's
    // suffix.
    static constexpr const char* kBase = "dc=corp,dc=example";
    // No entry has this name: it is the rootdn of the first database, which signs in with rootpw
    // and is not bound by the access rules there.
    static constexpr const char* kAdmin = "cn=admin,dc=corp,dc=example";
    // Written in clear into slapd.conf as the rootpw of both databases, though each has a rootdn
    // of its own.
    static constexpr const char* kAdminPassword = "adminpw";
    // Beside one good user (dora), an account name that leads out of any
    // folder ("../../../x") and a common name holding a line feed and a
    // settings line ("Eve Evil\nspamreview=User").
    static constexpr const char* kHostileBase = "dc=hostile,dc=example";

    // Empty when it started, else the reason.
    std::string Start()
    {
        // Ends with '/', so the file names below are appended to it directly.
        const std::string dir = folder.Path();
        ToolResult cert = RunTool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                   dir + "key.pem", "-out", dir + "cert.pem"});
        if (cert.exitCode != 0)
            return "openssl: " + cert.output;
        // directoryAccount is auxiliary so that it can be added to entries of different structural
        // classes, inetOrgPerson as well as adEntry. Only sAMAccountName has a substring rule
        // here; a filter with a wildcard on proxyAddresses has no rule to match by.
        // defaultNamingContext is in no class's list and is declared for the root DSE alone. The
        // Exchange schema goes into the same file, so the configuration needs just one include for
        // both.
        folder.Write("ad.schema", R"(attributetype ( 1.3.6.1.4.1.55555.1.1 NAME 'sAMAccountName'
  EQUALITY caseIgnoreMatch SUBSTR caseIgnoreSubstringsMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
attributetype ( 1.3.6.1.4.1.55555.1.2 NAME 'proxyAddresses'
  EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )
attributetype ( 1.3.6.1.4.1.55555.1.3 NAME 'userAccountControl'
  EQUALITY integerMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 SINGLE-VALUE )
attributetype ( 1.3.6.1.4.1.55555.1.4 NAME 'userPrincipalName'
  EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
attributetype ( 1.3.6.1.4.1.55555.1.5 NAME 'defaultNamingContext'
  EQUALITY distinguishedNameMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.12 SINGLE-VALUE )
attributetype ( 1.3.6.1.4.1.55555.1.6 NAME 'telephoneOffice'
  EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )
objectclass ( 1.3.6.1.4.1.55555.2.1 NAME 'directoryAccount' SUP top AUXILIARY
  MAY ( sAMAccountName $ proxyAddresses $ userAccountControl $ userPrincipalName $ telephoneOffice ) )
)" + std::string(kExchangeSchema));
        // An empty dn names the root DSE, where a client of Active Directory looks for the base to
        // search. It names kBase only, so a client that follows it does not come upon the hostile
        // entries.
        folder.Write("rootdse.ldif", std::string("dn:\ndefaultNamingContext: ") + kBase + "\n");
        // Order matters in this file. Everything after a "database" line belongs to that database,
        // so the sssvlv overlay (sorting and paged views on the server) covers the first one only.
        // slapd uses the first "access to" clause that matches, so the userPassword rule must
        // precede the general one, or any signed-in user could read the passwords of others.
        // Anonymous clients get "auth" alone: they can bind but find nothing in a search.
        // ad.schema comes after the three standard schemas.
        folder.Write("slapd.conf",
                     "include /etc/ldap/schema/core.schema\n"
                     "include /etc/ldap/schema/cosine.schema\n"
                     "include /etc/ldap/schema/inetorgperson.schema\n"
                     "include " + dir + "ad.schema\n"
                     "modulepath /usr/lib/ldap\nmoduleload back_mdb\nmoduleload sssvlv\n"
                     "pidfile " + dir + "slapd.pid\nargsfile " + dir + "slapd.args\n"
                     "TLSCertificateFile " + dir + "cert.pem\nTLSCertificateKeyFile " + dir + "key.pem\n"
                     "rootDSE " + dir + "rootdse.ldif\n"
                     "database mdb\nmaxsize 104857600\nsuffix \"" + kBase + "\"\nrootdn \"" + kAdmin + "\"\n"
                     "rootpw " + kAdminPassword + "\ndirectory " + dir + "db\n"
                     "access to attrs=userPassword by anonymous auth by self read by * none\n"
                     "access to * by users read by anonymous auth\n"
                     "overlay sssvlv\nsssvlv-max 64\nsssvlv-maxperconn 64\n"
                     "database mdb\nmaxsize 10485760\nsuffix \"" + kHostileBase + "\"\n"
                     "rootdn \"cn=admin," + kHostileBase + "\"\nrootpw " + kAdminPassword + "\n"
                     "directory " + dir + "hostile\n"
                     "access to * by users read by anonymous auth\n");
        // The mdb backend does not create its directory. Writing an empty file makes the folder,
        // as Write creates the parents of what it writes; the same holds for the next line.
        folder.Write("db/.keep", "");
        folder.Write("hostile/.keep", "");
        // The parts are joined with nothing between them, and the Exchange entries end in a single
        // line break, so extraEntries must itself begin with an empty line or its first dn would
        // run into the record before. The people vary deliberately in form: alice's mail carries
        // an "SMTP:" prefix and one of her proxy addresses ends in a space, which an editor that
        // trims lines would remove; bob is disabled (514); carol is a plain person with no account
        // name and no mail.
        folder.Write("users.ldif", std::string(R"(dn: dc=corp,dc=example
objectClass: top
objectClass: dcObject
objectClass: organization
o: corp
dc: corp

dn: ou=people,dc=corp,dc=example
objectClass: organizationalUnit
ou: people

dn: cn=Alice Archer,ou=people,dc=corp,dc=example
objectClass: inetOrgPerson
objectClass: directoryAccount
cn: Alice Archer
sn: Archer
sAMAccountName: alice
userPrincipalName: alice@corp.example
mail: SMTP:alice@corp.example
description: Sales lead
telephoneNumber: +1 555 0100
proxyAddresses: SMTP:alice@corp.example
proxyAddresses: smtp:a.archer@corp.example 
proxyAddresses: X400:c=US;a= ;p=Corp;o=Exchange;s=Archer;
proxyAddresses: sip:alice.voice@corp.example
userAccountControl: 512
userPassword: alice-pw

dn: cn=Bob Baker,ou=people,dc=corp,dc=example
objectClass: inetOrgPerson
objectClass: directoryAccount
cn: Bob Baker
sn: Baker
sAMAccountName: bob
mail: bob@corp.example
proxyAddresses: SMTP:BOB@corp.example
proxyAddresses: smtp:bob.b@corp.example
userAccountControl: 514
userPassword: bob-pw

dn: cn=carol,ou=people,dc=corp,dc=example
objectClass: person
cn: carol
sn: Carol
userPassword: carol-pw
)") + kActiveDirectoryEntries + kExchangeEntries + extraEntries);
        // The double colon after cn marks a base64 value. LDIF needs that form for text with a
        // line feed, since in a plain line the value would end there. Eve's entry is named by uid,
        // which keeps the line feed out of her DN.
        folder.Write("hostile.ldif", std::string(R"(dn: dc=hostile,dc=example
objectClass: top
objectClass: dcObject
objectClass: organization
o: hostile
dc: hostile

dn: cn=Dora Good,dc=hostile,dc=example
objectClass: inetOrgPerson
objectClass: directoryAccount
cn: Dora Good
sn: Good
sAMAccountName: dora
mail: dora@corp.example

dn: cn=Xavier Out,dc=hostile,dc=example
objectClass: inetOrgPerson
objectClass: directoryAccount
cn: Xavier Out
sn: Out
sAMAccountName: ../../../x
mail: x@corp.example

dn: uid=eve,dc=hostile,dc=example
objectClass: inetOrgPerson
objectClass: directoryAccount
uid: eve
cn:: RXZlIEV2aWwKc3BhbXJldmlldz1Vc2Vy
sn: Evil
sAMAccountName: eve
mail: eve@corp.example
)"));
        // Each suffix is its own database and slapadd fills one per run, so each has its own LDIF
        // file.
        const std::pair<const char*, const char*> loads[] = {{kBase, "users.ldif"}, {kHostileBase, "hostile.ldif"}};
        for (const auto& [base, ldif] : loads) {
            // Loading is done offline, while no slapd has these databases open. -q skips
            // consistency checks for speed and can leave a database unusable after an error, which
            // is why a failed load ends Start instead of going on. -b selects the database by its
            // suffix.
            ToolResult load = RunTool({"/usr/sbin/slapadd", "-q", "-f", dir + "slapd.conf", "-b", base, "-l", dir + ldif});
            if (load.exitCode != 0)
                return "slapadd: " + load.output;
        }
        // The ports are picked after the openssl and slapadd steps, so little time passes before
        // slapd binds them.
        std::vector<int> ports = FreeLoopbackPorts(2);
        if (ports.size() != 2)
            return "no free loopback port";
        // Both ports stay 0 when Start ends before this point.
        port = ports[0];
        ldapsPort = ports[1];
        // slapd takes all its listeners as one argument, separated by a space. StartTLS is asked
        // for on the first port, while the second speaks TLS from the first byte.
        std::string urls = "ldap://127.0.0.1:" + std::to_string(port) + "/ ldaps://127.0.0.1:" +
                           std::to_string(ldapsPort) + "/";
        std::string error;
        // Giving -d, even with 0, keeps slapd in the foreground. Without it slapd would detach,
        // and the process started here would end while the real server ran on outside the
        // fixture's control.
        if (!process.Start({kSlapd, "-f", dir + "slapd.conf", "-h", urls, "-d", "0"}, port, 15000, error))
            return error;
        return {};
    }

    // As the certificate is self-signed, a client can be given this same file as the authority to
    // trust. It exists once Start has got past openssl and goes away with the folder.
    std::string CertFile() const { return folder.Path("cert.pem"); }

    // Entries (LDIF below kBase) loaded beside the fixture's own at Start.
    std::string extraEntries;

    // Runs an LDAP tool (ldapsearch, ldapadd, ldapmodify, ldapdelete) on
    // this server as the administrator over plain LDAP; extra follows the
    // connection options; input, when given, is the LDIF it reads.
    ToolResult Ldap(const std::string& tool, std::vector<std::string> extra, const std::string& input = {}) const
    {
        // The bind is a simple one (-x) as the first database's rootdn. In the hostile database
        // that name is just another signed-in user, so the tools can read there but not write.
        std::vector<std::string> arguments = {tool, "-x", "-H", "ldap://127.0.0.1:" + std::to_string(port), "-D",
                                              kAdmin, "-w", kAdminPassword};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // An empty input adds no -f at all. Each call with input overwrites the same input.ldif,
        // so the file holds the latest text only.
        if (!input.empty())
            arguments.insert(arguments.end(), {"-f", folder.Write("input.ldif", input)});
        return RunTool(arguments);
    }

    // Declared before process, and so destroyed after it: the process object is gone before the
    // folder with the server's configuration and databases is deleted.
    TempFolder folder;
    ServerProcess process;
    int port = 0;
    int ldapsPort = 0;
};

// Shares one server among the tests of a suite.
class SlapdTest : public ::testing::Test {
protected:
    // GoogleTest calls this once before the first test of a suite. The tests then share one
    // directory, so what one of them changes is seen by those after it. Start follows directly on
    // construction, which leaves no moment to set extraEntries; a suite that needs them has to
    // make its own server.
    static void SetUpTestSuite()
    {
        // Leaving server null is the sign by which SetUp skips each test.
        if (!ProgramAvailable(SlapdServer::kSlapd))
            return;
        server = new SlapdServer;
        // The reason is kept, not asserted here, so that every test reports it in SetUp: a slapd
        // that is installed but does not start makes the tests fail, not skip.
        startError = new std::string(server->Start());
    }
    // Also right when nothing was started, as deleting a null pointer does nothing. The pointers
    // are cleared because they are shared by all suites built on this class, and the next one must
    // not find a deleted server.
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
        delete startError;
        startError = nullptr;
    }
    // A derived fixture with a SetUp of its own has to call this one, or its tests would run with
    // a null or unstarted server.
    void SetUp() override
    {
        // This check must come first: without a server startError is null too, and GTEST_SKIP
        // returns before the next line reads it.
        if (!server)
            GTEST_SKIP() << "slapd is not installed";
        ASSERT_TRUE(startError->empty()) << *startError;
    }

    // Static because the suite's set-up and tear-down run without a test object, while GoogleTest
    // makes a new object for each test; inline lets the header define them.
    static inline SlapdServer* server = nullptr;
    static inline std::string* startError = nullptr;
};
