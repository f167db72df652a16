// The directory and Exchange inspection tool through the real program,
// against slapd: the users listed and the Exchange servers described in
// its log, the password in neither.
#include "tests/app/quarn_in_folder.h"
#include "tests/support/users/slapd_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Gives every run a fresh folder with its own configuration and log, while the directory server
// comes from the base fixture.
class AdsiToolTest : public SlapdTest {
protected:
    // Runs -adsi command against the server; the tool's log.
    std::string Run(const std::string& command, std::vector<std::string> extra, int expectedExit)
    {
        TempFolder folder;
        std::filesystem::copy_file(QuarnDescriptorFile(), folder.Path("quarn.cfgml"));
        // The server's certificate is named as the CA file, and the port is put into the arguments
        // below, because both belong to the running fixture.
        folder.Write("quarn.cfg", "[Users]\nUserImportLdapCAFile=" + server->CertFile() + "\n");
        std::vector<std::string> arguments = {"-adsi", command, "-m", "127.0.0.1:" + std::to_string(server->port),
                                              "-a", SlapdServer::kAdmin, "-p", SlapdServer::kAdminPassword};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        ToolResult run = RunQuarnIn(folder, arguments);
        EXPECT_EQ(run.exitCode, expectedExit) << run.output;
        const std::string log = folder.Read("logs/adsi.log");
        // Checked here rather than in the test, so that each run is covered, the failing one
        // included. The password was passed with -p, so the tool did have it to leak.
        EXPECT_EQ(log.find(SlapdServer::kAdminPassword), std::string::npos) << log;
        return log;
    }
};

TEST_F(AdsiToolTest, ListUsersAndExchangeInfoReadTheDirectory)
{
    std::string log = Run("listusers", {}, 0);
    for (const char* line : {"dan(<dan@corp.example> \"Dan Dawson\") DN cn=Dan Dawson,ou=staff,dc=corp,dc=example",
                             "Gina Partner(<gina@partner.example> \"Gina Partner\") DN",
                             "listusers Success: Success"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // Listed users start with their name and an opening parenthesis, as "dan(" above, so this
    // looks for an entry and not for the mere word.
    EXPECT_EQ(log.find("fred("), std::string::npos) << log;

    // The unbalanced parentheses make the filter invalid; the tool must exit with 1 and also leave
    // the error in its log.
    log = Run("listusers", {"-f", "((broken"}, 1);
    EXPECT_NE(log.find("listusers ADSI Error Search failure -5 0x80070057"), std::string::npos) << log;

    log = Run("exchangeinfo", {"-i", "0"}, 0);
    for (const char* line :
         {"Exchange Instance [0][SELECTED]: 'EX1' (cn=EX1,cn=Servers,cn=First Group,cn=Administrative Groups,",
          "\tExchange version: 'Version 8.1 (Build 30240.5)' 3", "\tExchange smarthost: '' 0",
          "\tExchange bindings: 0.0.0.0:25,[::]:25",
          "\tExchange journal:  0"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

}  // namespace
