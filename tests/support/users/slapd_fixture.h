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

class SlapdServer {
public:
    static constexpr const char* kSlapd = "/usr/sbin/slapd";
    static constexpr const char* kBase = "dc=corp,dc=example";
    static constexpr const char* kAdmin = "cn=admin,dc=corp,dc=example";
    static constexpr const char* kAdminPassword = "adminpw";
    // Beside one good user (dora), an account name that leads out of any
    // folder ("../../../x") and a common name holding a line feed and a
    // settings line ("Eve Evil\nspamreview=User").
    static constexpr const char* kHostileBase = "dc=hostile,dc=example";

    // Empty when it started, else the reason.
    std::string Start()
    {
        const std::string dir = folder.Path();
        ToolResult cert = RunTool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                   dir + "key.pem", "-out", dir + "cert.pem"});
        if (cert.exitCode != 0)
            return "openssl: " + cert.output;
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
)");
        folder.Write("rootdse.ldif", std::string("dn:\ndefaultNamingContext: ") + kBase + "\n");
        folder.Write("slapd.conf",
                     "include /etc/ldap/schema/core.schema\n"
                     "include /etc/ldap/schema/cosine.schema\n"
                     "include /etc/ldap/schema/inetorgperson.schema\n"
                     "include " + dir + "ad.schema\n"
                     "modulepath /usr/lib/ldap\nmoduleload back_mdb\n"
                     "pidfile " + dir + "slapd.pid\nargsfile " + dir + "slapd.args\n"
                     "TLSCertificateFile " + dir + "cert.pem\nTLSCertificateKeyFile " + dir + "key.pem\n"
                     "rootDSE " + dir + "rootdse.ldif\n"
                     "database mdb\nmaxsize 10485760\nsuffix \"" + kBase + "\"\nrootdn \"" + kAdmin + "\"\n"
                     "rootpw " + kAdminPassword + "\ndirectory " + dir + "db\n"
                     "access to attrs=userPassword by anonymous auth by self read by * none\n"
                     "access to * by users read by anonymous auth\n"
                     "database mdb\nmaxsize 10485760\nsuffix \"" + kHostileBase + "\"\n"
                     "rootdn \"cn=admin," + kHostileBase + "\"\nrootpw " + kAdminPassword + "\n"
                     "directory " + dir + "hostile\n"
                     "access to * by users read by anonymous auth\n");
        folder.Write("db/.keep", "");
        folder.Write("hostile/.keep", "");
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
)"));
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
        const std::pair<const char*, const char*> loads[] = {{kBase, "users.ldif"}, {kHostileBase, "hostile.ldif"}};
        for (const auto& [base, ldif] : loads) {
            ToolResult load = RunTool({"/usr/sbin/slapadd", "-f", dir + "slapd.conf", "-b", base, "-l", dir + ldif});
            if (load.exitCode != 0)
                return "slapadd: " + load.output;
        }
        std::vector<int> ports = FreeLoopbackPorts(2);
        if (ports.size() != 2)
            return "no free loopback port";
        port = ports[0];
        ldapsPort = ports[1];
        std::string urls = "ldap://127.0.0.1:" + std::to_string(port) + "/ ldaps://127.0.0.1:" +
                           std::to_string(ldapsPort) + "/";
        std::string error;
        if (!process.Start({kSlapd, "-f", dir + "slapd.conf", "-h", urls, "-d", "0"}, port, 15000, error))
            return error;
        return {};
    }

    std::string CertFile() const { return folder.Path("cert.pem"); }

    TempFolder folder;
    ServerProcess process;
    int port = 0;
    int ldapsPort = 0;
};

// Shares one server among the tests of a suite.
class SlapdTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!ProgramAvailable(SlapdServer::kSlapd))
            return;
        server = new SlapdServer;
        startError = new std::string(server->Start());
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
        delete startError;
        startError = nullptr;
    }
    void SetUp() override
    {
        if (!server)
            GTEST_SKIP() << "slapd is not installed";
        ASSERT_TRUE(startError->empty()) << *startError;
    }

    static inline SlapdServer* server = nullptr;
    static inline std::string* startError = nullptr;
};
