// The SMTP server's dialogue against python3 sockets and swaks: the
// greeting forms, HELO and EHLO, HELP, the prefix commands, backspaces,
// unknown commands, RSET and DATA, QUIT and the close that comes with its
// answer, the line-length bound and the duration a session may last.
#include "smtp_server_fixture.h"

#include "net/local_host.h"
#include "net/public_host.h"
#include "net/socket_set.h"

#include <cstdio>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fstream>
#include <regex>

namespace {

class SMTPDialogue : public SMTPServerSuite {};

const char kDateTime[] = "(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                         "\\d{4} \\d\\d:\\d\\d:\\d\\d\r\n";

TEST_F(SMTPDialogue, GreetingForms)
{
    struct Case {
        const char* lines;
        const char* publicAddress;
        std::string greeting;  // a regular expression
    };
    const Case cases[] = {
        {"", nullptr, std::string("220 local\\.test ESMTP server ready ") + kDateTime},
        {"GreetWithVersion=1\n", nullptr,
         std::string("220 local\\.test ESMTP server \\(Tarnwick SMTP Server v1\\.0\\.0 \\) ready ") + kDateTime},
        {"GreetSpecial=Mail for the archive\n", nullptr, "220 Mail for the archive \r\n"},
        {"", "198.51.100.7", std::string("220 \\[198\\.51\\.100\\.7\\] ESMTP server ready ") + kDateTime},
    };
    for (const Case& c : cases) {
        CPublicHost known;
        if (c.publicAddress) {
            known.address.Set(static_cast<int32_t>(strlen(c.publicAddress)), c.publicAddress);
            server->SetPublicHost(&known);
        }
        Configure(c.lines);
        server->SetPublicHost(nullptr);
        std::vector<std::string> replies = Dialogue({"QUIT\r\n", "NOOP\r\n"});
        ASSERT_EQ(replies.size(), 3u);
        EXPECT_TRUE(std::regex_match(replies[0], std::regex(c.greeting))) << HexOfBytes(replies[0]);
        const char* goodbye = strstr(c.lines, "GreetWithVersion") ? "221 Tarnwick SMTP Server ESMTP server closing connection\r\n"
                                                                 : "221 ESMTP server closing connection\r\n";
        EXPECT_EQ(replies[1], goodbye);
        EXPECT_EQ(replies[2], "<closed>");
    }
}

// With no local domain the server names itself by the machine's name in its
// greeting and its HELO and EHLO replies, never by an empty word.
TEST_F(SMTPDialogue, WithoutADomainTheMachineNameIsGiven)
{
    CStr machine;
    GetLocalFQDN(machine);
    const std::string name = machine.length > 0 ? machine.data : "localhost";
    Configure("Domains=\nDomainPrimary=\n");
    std::vector<std::string> replies = Dialogue({"HELO client.test\r\n", "EHLO client.test\r\n", "QUIT\r\n"});
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[0].rfind("220 " + name + " ESMTP server ready ", 0), 0u) << replies[0];
    EXPECT_EQ(replies[1], "250 " + name + "\r\n");
    EXPECT_EQ(replies[2].rfind("250-" + name + "\r\n", 0), 0u) << replies[2];
}

TEST_F(SMTPDialogue, CommandsAsRealClientsTypeThem)
{
    Configure("GoodbyeSpecial=Farewell\n");
    const std::string helpMail =
        "214-Usage:  MAIL FROM:<sender>\r\n214-\r\n214-Tells the receiver who the sender of the message is.  Any error\r\n"
        "214 messages will be sent to this address.\r\n";
    const std::string generalHelp =
        "214-This SMTP server is a part of the Tarnwick SMTP Server E-mail system.  For\r\n"
        "214-information about Tarnwick SMTP Server server, please see http://www.tarnwick.com/\r\n";
    struct Case {
        std::vector<std::string> sends;
        std::vector<std::string> replies;  // a reply ending in "*" is matched by its beginning
    };
    const std::vector<Case> cases = {
        {{"HELO\r\n"}, {"250 local.test\r\n"}},
        {{"HELOX\r\n"}, {"250 local.test\r\n"}},
        {{"HELO client.test\r\n"}, {"250 local.test\r\n"}},
        {{"helo [10.1.2.3]\r\n"}, {"250 local.test\r\n"}},
        {{"HELO bad name\r\n"}, {"501 Syntax error in parameters or arguments\r\n"}},
        {{"HELO ann@client\r\n"}, {"501 Syntax error in parameters or arguments\r\n"}},
        {{"EHLO bad name\r\n"}, {"501 Syntax error in parameters or arguments\r\n"}},
        {{"noop\r\n", "NOOPS\r\n"}, {"250 Ok\r\n", "250 Ok\r\n"}},
        {{"NOPP\b\bOP\r\n"}, {"250 Ok\r\n"}},
        {{"XYZ abc\r\n"}, {"500 Command Unknown: 'XYZ abc'\r\n"}},
        {{"HELP\r\n", "HELP m\r\n"}, {generalHelp + "*", generalHelp + "*"}},
        {{"HELP mail\r\n", "help MAILBOX\r\n"}, {helpMail, helpMail}},
        {{"HELP xyz\r\n"}, {"214 No help is currently available for that command.\r\n"}},
        {{"HELP STARTTLS\r\n"}, {"214-Usage: STARTTLS\r\n214 \r\n"}},
        {{"EXPN staff\r\n", "SIZE 10\r\n"}, {"502 Command is locally disabled\r\n", "500 Command Unknown 'SIZE'\r\n"}},
        {{"RSET\r\n", "DATA\r\n"},
         {"250 Ok resetting state\r\n", "503 Bad sequence of commands (specify MAIL first)\r\n"}},
        {{"QUIT\r\n", "NOOP\r\n"}, {"221 Farewell ESMTP server closing connection\r\n", "<closed>"}},
    };
    std::vector<std::vector<std::string>> sends;
    for (const Case& c : cases)
        sends.push_back(c.sends);
    auto answers = Dialogues(sends);
    ASSERT_EQ(answers.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        ASSERT_EQ(answers[i].size(), cases[i].replies.size() + 1) << cases[i].sends[0];
        for (size_t j = 0; j < cases[i].replies.size(); ++j) {
            const std::string& want = cases[i].replies[j];
            const std::string& got = answers[i][j + 1];
            if (!want.empty() && want.back() == '*')
                EXPECT_EQ(got.substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << cases[i].sends[j];
            else
                EXPECT_EQ(got, want) << cases[i].sends[j];
        }
    }
}

TEST_F(SMTPDialogue, EhloAdvertisesByTlsAndSettings)
{
    struct Case {
        const char* lines;
        std::string plain;  // EHLO's reply without TLS
    };
    const Case cases[] = {
        // PLAIN and LOGIN only under TLS (secureauth), STARTTLS offered;
        // AUTH only with a mechanism to name.
        {"", "250-local.test\r\n250-HELP\r\n250-8BITMIME\r\n250-SIZE 268435456\r\n250 STARTTLS\r\n"},
        {"SecureAuth=0\nAuthMethods=PLAIN+LOGIN+CRAMMD5\nMaxMessageSize=1024\n",
         "250-local.test\r\n250-HELP\r\n250-8BITMIME\r\n250-SIZE 1048576\r\n250-STARTTLS\r\n"
         "250 AUTH PLAIN CRAM-MD5 LOGIN\r\n"},
        {"StartTLS=0\n", "250-local.test\r\n250-HELP\r\n250-8BITMIME\r\n250 SIZE 268435456\r\n"},
        {"StartTLS=0\nAuthMethods=CRAMMD5\n",
         "250-local.test\r\n250-HELP\r\n250-8BITMIME\r\n250-SIZE 268435456\r\n250 AUTH CRAM-MD5\r\n"},
        {"AllowAuthentication=0\n", "250-local.test\r\n250-HELP\r\n250-8BITMIME\r\n250 SIZE 268435456\r\n"},
    };
    for (const Case& c : cases) {
        Configure(c.lines);
        std::vector<std::string> replies = Dialogue({"EHLO client.test\r\n"});
        ASSERT_EQ(replies.size(), 2u);
        EXPECT_EQ(replies[1], c.plain) << c.lines;
    }
    // Under TLS (swaks over STARTTLS) PLAIN and LOGIN are offered, and
    // STARTTLS no more.
    Configure("");
    ToolResult run = Swaks({"--tls", "--quit-after", "EHLO"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("<~  250 AUTH PLAIN LOGIN"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("<~  250-STARTTLS"), std::string::npos) << run.output;
}

TEST_F(SMTPDialogue, OverlongLinesAreRefusedAndTheThirdCloses)
{
    Configure("");
    const std::string longLine = std::string(5000, 'A') + "\r\n";
    // Sent in pieces: the first 4096 bytes fill the limit before the end.
    auto answers = Dialogues({{longLine, "NOOP\r\n", longLine, longLine, "NOOP\r\n"}});
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(answers[0].size(), 6u);
    EXPECT_EQ(answers[0][1], "500 5.5.2 Line too long\r\n");
    EXPECT_EQ(answers[0][2], "250 Ok\r\n");
    EXPECT_EQ(answers[0][3], "500 5.5.2 Line too long\r\n");
    EXPECT_EQ(answers[0][4], "500 5.5.2 Line too long\r\n");
    EXPECT_EQ(answers[0][5], "<closed>");
}

namespace {

// A field of /proc/self/status in KB (VmRSS, VmHWM); -1 when missing.
long StatusKB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, field.size(), field) == 0)
            return std::stol(line.substr(field.size()));
    }
    return -1;
}

// Sends a line of 96 MB (three times the bound below) without a line end,
// in pieces of 1 MB, then ends it and sends NOOP; prints the replies after
// the greeting as hex.
constexpr char kEndlessLineScript[] = R"PY(
import socket, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=60)
f = s.makefile('rb')
f.readline()
piece = b'A' * 1048576
for _ in range(96):
    s.sendall(piece)
s.sendall(b'\r\nNOOP\r\n')
print((f.readline() + f.readline()).hex())
)PY";

TEST_F(SMTPDialogue, AnEndlessLineHoldsNoMemory)
{
    Configure("");
    // The high-water mark starts again from the resident set now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long idle = StatusKB("VmRSS:");
    ASSERT_GT(idle, 0);
    std::vector<std::string> lines = PythonLines(kEndlessLineScript, {std::to_string(port)});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(BytesOfHex(lines[0]), "500 5.5.2 Line too long\r\n250 Ok\r\n");
    const long peak = StatusKB("VmHWM:");
    EXPECT_LT(peak - idle, 32 * 1024) << "idle " << idle << " KB, peak " << peak << " KB";
}

}  // namespace

// python3's smtplib sends NOOP every 0.3 s until the server closes, at most
// 45 s; prints the NOOPs answered, the seconds from before the connection to
// the close, and "closed" when the server closed it (else "open").
constexpr char kNoopUntilClosedScript[] = R"PY(
import smtplib, sys, time
start = time.monotonic()
client = smtplib.SMTP('127.0.0.1', int(sys.argv[1]), timeout=60)
client.ehlo('client.test')
answered = 0
closed = False
while not closed and time.monotonic() - start < 45:
    try:
        code, _ = client.noop()
    except (smtplib.SMTPServerDisconnected, OSError):
        code = None
    closed = code != 250
    answered += not closed
    if not closed:
        time.sleep(0.3)
print(answered, round(time.monotonic() - start, 1), 'closed' if closed else 'open')
)PY";

TEST_F(SMTPDialogue, ASessionIsClosedOnceItHasLastedTheDuration)
{
    // Every NOOP answered keeps the state well within its time-out; the
    // duration ends the session all the same, never before it has lasted
    // the duration, and long before the script gives up.
    Configure("Timeout=60\nDuration=2\n");
    std::vector<std::string> lines = PythonLines(kNoopUntilClosedScript, {std::to_string(port)});
    ASSERT_EQ(lines.size(), 1u);
    int answered = 0;
    double seconds = 0;
    char how[8] = {};
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "%d %lf %7s", &answered, &seconds, how), 3) << lines[0];
    EXPECT_GE(answered, 1) << lines[0];
    EXPECT_GE(seconds, 2.0) << lines[0];
    EXPECT_STREQ(how, "closed") << lines[0];
    Configure("");
}

TEST_F(SMTPDialogue, TheConnectionClosesInThePassThatAnswersQuit)
{
    // The server's passes run here, one at a time. The pass that sends the
    // 221 closes the connection too, so that the close does not wait for
    // whatever work the loop does before its next pass.
    Configure("");
    serving.reset();
    const int client = ConnectLoopbackRaw(port);
    ASSERT_GE(client, 0);
    // Runs passes until the client has something to read; what came.
    auto passUntilAnswered = [&] {
        std::string text;
        char buffer[512];
        for (int pass = 0; pass < 5000 && text.empty(); ++pass) {
            CSocketSet set;
            server->PrepareSelect(&set);
            set.Wait(5);
            server->Poll(&set);
            ssize_t got;
            while ((got = recv(client, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
                text.append(buffer, static_cast<size_t>(got));
        }
        return text;
    };
    EXPECT_EQ(passUntilAnswered().compare(0, 4, "220 "), 0);
    ASSERT_EQ(send(client, "QUIT\r\n", 6, MSG_NOSIGNAL), 6);
    std::string answer = passUntilAnswered();
    // No pass runs any more: the end of the stream must come by itself.
    pollfd end{client, POLLIN, 0};
    char buffer[512];
    ssize_t got = 1;
    while (got > 0 && poll(&end, 1, 10000) == 1)
        if ((got = recv(client, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<size_t>(got));
    EXPECT_EQ(answer, "221 ESMTP server closing connection\r\n");
    EXPECT_EQ(got, 0) << "the connection was not closed with the answer";
    close(client);
    Configure("");
}

}  // namespace
