// The SMTP server's size limit when a process keeps only smaller messages
// (the Archiver, by its store's file limit): EHLO's SIZE, MAIL FROM's SIZE=
// and the data itself are held to the smaller of MaxMessageSize and the
// process's limit, and a message over it is refused with 552 before the
// process would refuse it.
#include "smtp_server_fixture.h"
#include "tests/support/mailcore/process_flow.h"

#include <gtest/gtest.h>

namespace {

// A process that keeps messages up to a set size.
class SizeKeepingProcess : public CEmailProcess {
public:
    SizeKeepingProcess() : CEmailProcess("Keeper", "keeper") {}
    int64_t LargestMessageKept() override { return limit; }
    int64_t limit = 0;
};

class SMTPKeptSize : public SMTPServerSuite {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(flow.SetUp(""));
        keeper = flow.Add(std::make_unique<SizeKeepingProcess>());
        server->ConnectStores(*flow.stores, flow.processor.get());
    }
    void TearDown() override { serving.reset(); }

    ProcessFlow flow;
    SizeKeepingProcess* keeper = nullptr;
};

}  // namespace

TEST_F(SMTPKeptSize, TheSmallerOfTheServersAndTheProcesssLimitIsAdvertisedAndHeld)
{
    struct Case {
        const char* lines;  // MaxMessageSize in KB
        int64_t kept;       // the process's limit; 0 none
        int64_t limit;      // what SIZE says and MAIL FROM holds
    } cases[] = {
        {"MaxMessageSize=1024\n", 0, 1048576},
        {"MaxMessageSize=1024\n", 1000000, 1000000},
        {"MaxMessageSize=1024\n", 2000000, 1048576},
        {"", 268435456 - 26 - 65536, 268435456 - 26 - 65536},
    };
    for (const Case& c : cases) {
        keeper->limit = c.kept;
        Configure(std::string("AllowAuthentication=0\n") + c.lines);
        const std::string at = std::to_string(c.limit);
        const std::string over = std::to_string(c.limit + 1);
        const std::vector<std::string> replies =
            Dialogue({"EHLO client.test\r\n", "MAIL FROM:<bob@remote.test> SIZE=" + at + "\r\n", "RSET\r\n",
                      "MAIL FROM:<bob@remote.test> SIZE=" + over + "\r\n"});
        ASSERT_EQ(replies.size(), 5u) << c.lines << c.kept;
        EXPECT_EQ(replies[1], "250-local.test\r\n250-HELP\r\n250-8BITMIME\r\n250 SIZE " + at + "\r\n") << c.kept;
        EXPECT_EQ(replies[2], "250 Sender <bob@remote.test> and extensions (SIZE=" + at + ") Ok\r\n") << c.kept;
        EXPECT_EQ(replies[4], "552 Message size exceeds fixed maximum message size: " + at + " bytes\r\n")
            << c.kept;
    }
}

TEST_F(SMTPKeptSize, DataJustOverTheProcesssLimitIsRefusedWith552)
{
    keeper->limit = 2000;
    Configure("AllowAuthentication=0\nMaxMessageSize=1024\n");
    const std::string body = "Subject: big\r\n\r\n" + std::string(2100, 'x') + "\r\n.\r\n";
    const std::vector<std::string> replies = Dialogue(
        {"EHLO client.test\r\n", "MAIL FROM:<bob@remote.test>\r\n", "RCPT TO:<ann@local.test>\r\n", "DATA\r\n", body});
    ASSERT_EQ(replies.size(), 6u);
    EXPECT_EQ(replies[5].substr(0, 4), "552 ") << replies[5];
    EXPECT_NE(replies[5].find("2000 bytes"), std::string::npos) << replies[5];
}
