// Greylisting of RCPT through the server's real session, driven by swaks
// from 127.0.0.1 (and 127.0.0.2) with the greylist's clock in the test's
// hand: the first attempt and one within the delay deferred with 451, the
// pass one second after it, every reason a recipient skips the greylist
// with its log line, the schedule, and the octets of the address that
// identify a client.
#include "smtp_server_fixture.h"

#include "net/ip_location.h"

#include <ctime>

namespace {

// Tuesday 15 December 2026, 22:00:00 UTC.
constexpr time_t kStart = 1797372000;
time_t greyNow = kStart;
time_t GreyNow()
{
    return greyNow;
}

class SMTPRcptGreylist : public SMTPServerSuite {
protected:
    void SetUp() override
    {
        // A greylist of its own for each test: the last one is dropped.
        Configure("");
        server->recipients.greylist.clock = GreyNow;
        greyNow = kStart;
    }
    void TearDown() override
    {
        if (server) {
            server->ipLocation = nullptr;
            server->recipients.greylist.clock = nullptr;
            server->recipients.greylist.path.clear();
        }
        Configure("");
    }

    // Configures greylisting with a delay of a minute, 127.0.0.1 not on the
    // relay list, and these further lines. A new greylist starts empty.
    void ConfigureGrey(const std::string& smtpLines, const std::string& spamLines)
    {
        static int made = 0;
        server->recipients.greylist.path = folder->Path("greylist-" + std::to_string(++made) + ".dat");
        Configure("AllowedRelayIP=10.9.9.9\nSecureAuth=0\n" + smtpLines +
                  "[SpamBlocker]\nGreylist=1\nGreyBlockFor=1\n" + spamLines);
        ASSERT_NE(server->recipients.greylist.greylist, nullptr);
        server->Lines().lines.clear();
    }

    // The reply swaks got to RCPT TO:<bob@local.test> from ann@remote.test.
    std::string RcptReply(std::vector<std::string> options = {})
    {
        std::vector<std::string> argv = {"--from", "ann@remote.test", "--to", "bob@local.test", "--quit-after",
                                         "RCPT"};
        argv.insert(argv.end(), options.begin(), options.end());
        const ToolResult run = Swaks(argv);
        const size_t at = run.output.find("RCPT TO:<bob@local.test>");
        if (at == std::string::npos)
            return "no RCPT: " + run.output;
        const size_t code = run.output.find_first_of("0123456789", run.output.find('\n', at));
        return code == std::string::npos ? run.output : run.output.substr(code, 3);
    }
};

constexpr char kDeferredLine[] =
    "Sender ann@remote.test tried to send an email to recipient bob@local.test, disallowed: Greylisting temporarily "
    "failed triplet 127.0.0.1,ann@remote.test,bob@local.test ()";

TEST_F(SMTPRcptGreylist, DeferredUntilTheDelayHasPassed)
{
    ConfigureGrey("", "");
    EXPECT_EQ(RcptReply(), "451");
    EXPECT_TRUE(server->Lines().Has(kDeferredLine));
    greyNow = kStart + 60;  // exactly the delay: still deferred
    EXPECT_EQ(RcptReply(), "451");
    greyNow = kStart + 61;
    server->Lines().lines.clear();
    EXPECT_EQ(RcptReply(), "250");
    EXPECT_TRUE(server->Lines().Has("Greylisting allowed triplet 127.0.0.1,ann@remote.test,bob@local.test"));
    greyNow = kStart + 3600;
    EXPECT_EQ(RcptReply(), "250");
    // Only inbound recipients are greylisted.
    const std::vector<std::string> replies =
        Dialogue({"MAIL FROM:<ann@remote.test>\r\n", "RCPT TO:<carl@local.test>\r\n", "RCPT TO:<eve@far.test>\r\n",
                  "VRFY <dora@local.test>\r\n"});
    ASSERT_EQ(replies.size(), 5u);
    EXPECT_EQ(replies[2], "451 4.7.1 Please try again later\r\n");
    EXPECT_EQ(replies[3], "550 5.7.1 <eve@far.test> Relay operation rejected\r\n");
    // VRFY is never greylisted, and leaves no triplet.
    EXPECT_EQ(replies[4], "250 Recipient <dora@local.test> Ok\r\n");
    EXPECT_EQ(server->recipients.greylist.greylist->Lookup("127.0.0.1", nullptr, "dora@local.test"), nullptr);
}

TEST_F(SMTPRcptGreylist, ReasonsToSkip)
{
    TempFolder ranges;
    CIPLocation location;
    ASSERT_EQ(location.ImportCSV(
                  ranges.Write("ranges.csv", "\"2130706432\",\"2147483647\",\"x\",\"0\",\"US\",\"USA\",\"UNITED STATES\"\n")
                      .c_str()),
              kLocatorOk);
    server->ipLocation = &location;
    struct Case {
        const char* smtpLines;
        const char* spamLines;
        std::vector<std::string> swaks;
        const char* reply;
        const char* logLine;  // null: skipped without a line
    };
    const std::vector<Case> cases = {
        {"", "GreyWhiteIP=127.0.0.1\n", {}, "250", "Greylisting skipping IP 127.0.0.1 (whitelisted)"},
        {"", "GreylistByLocation=1\nGreylistLocation=DE,FR\n", {}, "250",
         "Greylisting skipping IP 127.0.0.1 (us) (not in country list)"},
        {"", "GreylistByLocation=1\nGreylistLocation=DE,US\n", {}, "451", nullptr},
        // The spam blocker's allowed senders stand for the server's own
        // unless it has some: then only GreyWhiteList lets them pass.
        {"AllowedFrom=someone@else.test\n", "GreyWhiteList=1\nAllowedFrom=ann@remote.test\n", {}, "250",
         "Greylisting skipping allowed sender ann@remote.test (whitelisted)"},
        {"AllowedFrom=someone@else.test\n", "GreyWhiteList=0\nAllowedFrom=ann@remote.test\n", {}, "451", nullptr},
        {"", "AllowedFrom=ann@remote.test\n", {}, "250", nullptr},
        {"", "GreyDontCheckRcpt=1\nIgnoreRecipients=bob@local.test\n", {}, "250",
         "Greylisting skipping recipient bob@local.test (not checking recipient for spam)"},
        {"", "GreyDontCheckRcptMatches=*@local.test\n", {}, "250",
         "Greylisting skipping recipient bob@local.test (recipient excluded from greylisting)"},
        {"", "", {"--auth", "PLAIN", "--auth-user", "ann", "--auth-password", "Ann-Secret-1"}, "250", nullptr},
        {"AllowedRelayIP=127.0.0.1\n", "", {}, "250", nullptr},
        {"AllowedIP=127.0.0.1\n", "", {}, "250", nullptr},
        {"", "", {}, "451", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.smtpLines) + c.spamLines);
        // A new greylist each time, so that the triplet is new.
        Configure("");
        ConfigureGrey(c.smtpLines, c.spamLines);
        EXPECT_EQ(RcptReply(c.swaks), c.reply);
        if (c.logLine) {
            EXPECT_TRUE(server->Lines().Has(c.logLine)) << c.logLine;
            continue;
        }
        for (const std::string& line : server->Lines().lines)
            EXPECT_EQ(line.find("Greylisting skipping"), std::string::npos) << line;
    }
}

TEST_F(SMTPRcptGreylist, ScheduleAndOctets)
{
    // Outside the scheduled hour nothing is deferred or kept.
    tm local = {};
    const time_t tomorrow = kStart + 86400;
    localtime_r(&tomorrow, &local);
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    ConfigureGrey("", std::string("GreyScheduleGrey=") + kDays[local.tm_wday] + std::to_string(local.tm_hour) + "\n");
    EXPECT_EQ(RcptReply(), "250");
    EXPECT_TRUE(server->Lines().Has(
        "Greylisting allowed triplet 127.0.0.1,ann@remote.test,bob@local.test (not currently scheduled)"));
    EXPECT_EQ(server->recipients.greylist.greylist->Lookup("127.0.0.1", "ann@remote.test", "bob@local.test"),
              nullptr);
    greyNow = tomorrow;
    EXPECT_EQ(RcptReply(), "451");

    // With three octets, 127.0.0.1 and 127.0.0.2 are one client.
    struct Case {
        int octets;
        const char* second;
    };
    for (const Case& c : {Case{3, "250"}, Case{4, "451"}}) {
        SCOPED_TRACE(c.octets);
        Configure("");
        greyNow = kStart;
        ConfigureGrey("", "GreyOctets=" + std::to_string(c.octets) + "\n");
        EXPECT_EQ(RcptReply(), "451");
        greyNow = kStart + 61;
        EXPECT_EQ(RcptReply({"--local-interface", "127.0.0.2"}), c.second);
    }
}

}  // namespace
