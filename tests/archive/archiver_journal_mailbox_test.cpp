// EXCHANGEJOURNALENABLE through the administration server: without Exchange
// it says so; with Exchange (forced present) the journal recipient of every
// mailbox database in a slapd holding an Exchange organisation is set to the
// mailbox asked for, and once envelope journaling names one, that
// recipient's address is looked up instead.
#include "archiver_admin_fixture.h"
#include "core/config/config.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/users/slapd_fixture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

constexpr char kStore[] = "cn=InformationStore,cn=EX1,cn=Servers,cn=First Group,cn=Administrative Groups,"
                          "cn=Corp Org,cn=Microsoft Exchange,cn=Services,cn=Configuration,dc=corp,dc=example";

class ArchiverJournalMailboxTest : public ArchiverAdminTest {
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

    // Serves an Archiver that reaches the slapd; Exchange counts as present
    // when forced.
    void ServeForSlapd(bool forced)
    {
        std::unique_ptr<TestArchiver> component = QueryingArchiver();
        if (server)
            component->directorySecurity.caFile = server->CertFile();
        Serve(std::move(component));
        CXMLDocument descriptor;
        ASSERT_TRUE(LoadShippedDescriptor(descriptor));
        CConfig config;
        ASSERT_EQ(config.LoadText(forced ? "[Default]\nExchangeForcePresent=1\n" : "[Default]\n"), 0);
        app->ServiceSettings(&config, descriptor.root);
    }
    std::vector<std::string> Parameters(const std::string& mailbox) const
    {
        return {"machine=127.0.0.1:" + std::to_string(server->port), std::string("admin=") + SlapdServer::kAdmin,
                std::string("adminpass=") + SlapdServer::kAdminPassword, "exchangejournalmailbox=" + mailbox};
    }
    std::string Values(const std::string& dn, const std::string& attribute) const
    {
        ToolResult read = server->Ldap("ldapsearch", {"-LLL", "-o", "ldif-wrap=no", "-s", "base", "-b", dn,
                                                      "(objectClass=*)", attribute});
        std::string values;
        std::istringstream lines(read.output);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(attribute + ": ", 0) == 0)
                values += (values.empty() ? "" : "|") + line.substr(attribute.size() + 2);
        return values;
    }

    static inline SlapdServer* server = nullptr;
    static inline std::string* startError = nullptr;
};

}  // namespace

TEST_F(ArchiverJournalMailboxTest, WithoutExchangeNothingIsAsked)
{
    ServeForSlapd(false);
    const AdminAnswer answer = Ask("exchangejournalenable", {"machine=127.0.0.1:1", "exchangejournalmailbox=x"});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "Exchange not detected on this machine");
}

TEST_F(ArchiverJournalMailboxTest, TheJournalMailboxIsSetThenLookedUp)
{
    if (!server)
        GTEST_SKIP() << "slapd is not installed";
    ASSERT_TRUE(startError->empty()) << *startError;
    ServeForSlapd(true);
    const std::string journal = "cn=Dan Dawson,ou=staff,dc=corp,dc=example";
    const AdminAnswer set = Ask("EXCHANGEJOURNALENABLE", Parameters(journal));
    EXPECT_EQ(set.status, 200);
    EXPECT_EQ(set.body, "Success");
    for (const char* database : {"cn=Mailbox Database 1,", "cn=Mailbox Database 2,"})
        EXPECT_EQ(Values(database + std::string(kStore), "msExchMessageJournalRecipient"), journal) << database;

    // Envelope journaling now names a recipient: its address is looked up.
    const AdminAnswer again = Ask("EXCHANGEJOURNALENABLE", Parameters("cn=Other,dc=corp,dc=example"));
    EXPECT_EQ(again.body, "Success");
    EXPECT_EQ(Values(std::string("cn=Mailbox Database 1,") + kStore, "msExchMessageJournalRecipient"), journal);
    bool used = false;
    for (const std::string& line : archiver->Lines().lines)
        used = used || line == "Using journal mailbox from exchange dan@corp.example DN (" + journal + ")";
    EXPECT_TRUE(used);

    // A directory that refuses the login: the failure is the answer.
    std::vector<std::string> refused = Parameters(journal);
    refused[2] = "adminpass=wrong";
    const AdminAnswer failed = Ask("EXCHANGEJOURNALENABLE", refused);
    EXPECT_EQ(failed.status, 200);
    EXPECT_EQ(failed.body.rfind("Couldn't get journal mailbox from Exchange (", 0), 0u) << failed.body;
}
