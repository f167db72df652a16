// Who may connect to the SMTP server: the allowed-only, disallowed and
// always-allowed lists, each logged, and the relay list that the relay's
// smart host extends.
#include "smtp_server_fixture.h"

namespace {

class SMTPAdmission : public SMTPServerSuite {};

TEST_F(SMTPAdmission, ListsDecideAndAreLogged)
{
    struct Case {
        std::string lines;
        bool admitted;
        std::string logged;
        std::string listLine;
    };
    const Case cases[] = {
        {"AllowedIP=10.0.0.*\n", false, "Connection from client '127.0.0.1' refused.",
         "ONLY Allowing connections from 10.0.0.*"},
        // Refused for not being allowed: the plain line, though a disallowed list exists.
        {"AllowedIP=10.0.0.*\nDisallowedIP=192.0.2.1\n", false, "Connection from client '127.0.0.1' refused.",
         "Disallowing connections from 192.0.2.1"},
        {"DisallowedIP=10.0.0.1, 127.0.0.*\n", false,
         "Connection from client '127.0.0.1' refused, blocked by '127.0.0.*'.",
         "Disallowing connections from 10.0.0.1, 127.0.0.*"},
        {"DisallowedIP=127.0.0.*\n[SpamBlocker]\nAlwaysAllowedIP=127.0.0.1\n", true,
         "Allowing connections (override disallowed) from 127.0.0.1", "Disallowing connections from 127.0.0.*"},
        {"AllowedIP=127.0.0.1\n", true, "ONLY Allowing connections from 127.0.0.1",
         "ONLY Allowing connections from 127.0.0.1"},
    };
    for (const Case& c : cases) {
        server->Lines().lines.clear();
        Configure(c.lines);
        std::vector<std::string> replies = Dialogue({"NOOP\r\n"});
        ASSERT_EQ(replies.size(), 2u) << c.lines;
        if (c.admitted) {
            EXPECT_EQ(replies[0].substr(0, 4), "220 ") << c.lines;
            EXPECT_EQ(replies[1], "250 Ok\r\n") << c.lines;
        } else {
            EXPECT_EQ(replies[0], "<closed>") << c.lines;
        }
        // The refusal is logged on the server's thread: the next dialogue
        // (served after it) makes sure it is written.
        Dialogue({});
        EXPECT_TRUE(server->Lines().Has(c.logged)) << c.lines << c.logged;
        EXPECT_TRUE(server->Lines().Has(c.listLine)) << c.lines << c.listLine;
    }
}

TEST_F(SMTPAdmission, DottedSmartHostMayRelay)
{
    struct Case {
        std::string lines;
        std::string logged;
        const char* smartHost;
        bool relays;
    };
    const Case cases[] = {
        {"AllowedRelayIP=10.1.1.1\n[SMTPSender]\nHost=192.0.2.9\n", "Allowing relay from 10.1.1.1,192.0.2.9",
         "192.0.2.9", true},
        {"AllowedRelayIP=192.0.2.9\n[SMTPSender]\nHost=192.0.2.9\n", "Allowing relay from 192.0.2.9", "192.0.2.9",
         true},
        {"AllowedRelayIP=10.1.1.1\n[SMTPSender]\nHost=smart.example\n", "Allowing relay from 10.1.1.1", "192.0.2.9",
         false},
    };
    for (const Case& c : cases) {
        server->Lines().lines.clear();
        Configure(c.lines);
        EXPECT_TRUE(server->Lines().Has(c.logged)) << c.lines;
        int explicitly = 0;
        EXPECT_EQ(server->relayFilter.Check(c.smartHost, &explicitly) == 1 && explicitly == 1, c.relays) << c.lines;
    }
}

}  // namespace
