// STARTTLS and AUTH against real clients: swaks with PLAIN, LOGIN and
// CRAM-MD5 over STARTTLS, openssl s_client, and python3 sockets for what
// clients do not do on their own (cancelling, pipelining after STARTTLS).
// No response or password reaches the conversation log or the trace.
#include "smtp_server_fixture.h"

#include <fstream>
#include <sstream>

namespace {

class SMTPAuth : public SMTPServerSuite {};

TEST_F(SMTPAuth, MechanismsOverStartTLSWithSwaks)
{
    auto log = std::make_unique<LinesLog>("SMTPIn", kLogGeneral);
    LinesLog* conversation = log.get();
    server->conversationLog = std::move(log);
    Configure("SMTPLogging=1\nLogIPs=127.0.0.1\nAuthMethods=PLAIN+LOGIN+CRAMMD5\n"
              "AuthenticationUsers=relay:Relay-Pw-9\n");
    struct Case {
        const char* mechanism;
        const char* user;
        const char* password;
        bool accepted;
    };
    const Case cases[] = {
        {"PLAIN", "ann", "Ann-Secret-1", true},   {"LOGIN", "ann", "Ann-Secret-1", true},
        {"CRAM-MD5", "ann", "Ann-Secret-1", true}, {"PLAIN", "relay", "Relay-Pw-9", true},
        {"LOGIN", "relay", "Relay-Pw-9", true},    {"PLAIN", "ann", "Wrong-Pw-1", false},
        {"CRAM-MD5", "ann", "Wrong-Pw-1", false},
    };
    for (const Case& c : cases) {
        ToolResult run = Swaks({"--tls", "--auth", c.mechanism, "--auth-user", c.user, "--auth-password",
                                c.password, "--quit-after", "AUTH"});
        const bool accepted = run.output.find("<~  235 Authentication successful") != std::string::npos;
        EXPECT_EQ(accepted, c.accepted) << c.mechanism << " " << c.user << "\n" << run.output;
        if (!c.accepted)
            EXPECT_NE(run.output.find("<~* 535 5.7.8 Authentication rejected"), std::string::npos) << run.output;
    }
    // Nothing of a response reaches the conversation log or the trace.
    serving.reset();
    server->conversationLog.release();
    std::unique_ptr<LinesLog> kept(conversation);
    EXPECT_FALSE(kept->lines.empty());
    std::string traces;
    for (const auto& entry : std::filesystem::directory_iterator(folder->Path("logs"))) {
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        traces += text.str();
    }
    EXPECT_NE(traces.find("AUTH PLAIN"), std::string::npos);
    for (const std::string& secret : {std::string("Ann-Secret-1"), std::string("Relay-Pw-9"),
                                      Base64Of(std::string("\0ann\0Ann-Secret-1", 17)), Base64Of("Ann-Secret-1"),
                                      Base64Of("Relay-Pw-9"), Base64Of("ann")}) {
        for (const std::string& line : kept->lines)
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        EXPECT_EQ(traces.find(secret), std::string::npos) << secret;
    }
}

TEST_F(SMTPAuth, ExchangesOverPlainSockets)
{
    Configure("SecureAuth=0\nMaxAuths=3\nAuthenticationUsers=relay:Relay-Pw-9\n");
    const std::string plain = Base64Of(std::string("\0relay\0Relay-Pw-9", 17));
    const std::string wrong = Base64Of(std::string("\0relay\0nope", 11));
    auto answers = Dialogues({
        {"AUTH LOGIN\r\n", "*\r\n"},
        {"AUTH PLAIN " + plain + "\r\n", "NOOP\r\n"},
        {"AUTH PLAIN\r\n", plain + "\r\n"},
        {"AUTH\r\n", "AUTH XYZ\r\n", "AUTH CRAM-MD5\r\n"},
        // An initial response longer than a command line (within three).
        {"AUTH PLAIN " + std::string(5000, 'A') + "\r\n", "NOOP\r\n"},
        // From this machine's address failures never close the session.
        {"AUTH PLAIN " + wrong + "\r\n", "AUTH PLAIN " + wrong + "\r\n", "AUTH PLAIN " + wrong + "\r\n",
         "AUTH PLAIN " + wrong + "\r\n", "NOOP\r\n"},
    });
    ASSERT_EQ(answers.size(), 6u);
    EXPECT_EQ(answers[0], (std::vector<std::string>{answers[0][0], "334 VXNlcm5hbWU6\r\n",
                                                    "501 5.5.4 Authentication cancelled\r\n"}));
    EXPECT_EQ(answers[1][1], "235 Authentication successful\r\n");
    EXPECT_EQ(answers[1][2], "250 Ok\r\n");
    EXPECT_EQ(answers[2][1].substr(0, 4), "334 ");
    EXPECT_EQ(answers[2][2], "235 Authentication successful\r\n");
    EXPECT_EQ(answers[3][1], "504 Invalid authentication type\r\n");
    EXPECT_EQ(answers[3][2], "504 Unrecognized authentication type\r\n");
    // Not among the mechanisms offered (PLAIN and LOGIN by default).
    EXPECT_EQ(answers[3][3], "504 Unrecognized authentication type\r\n");
    EXPECT_EQ(answers[4], (std::vector<std::string>{answers[4][0], "535 5.7.8 Authentication rejected\r\n", "250 Ok\r\n"}));
    ASSERT_EQ(answers[5].size(), 6u);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(answers[5][i], "535 5.7.8 Authentication rejected\r\n") << i;
    EXPECT_EQ(answers[5][5], "250 Ok\r\n");

    // secureauth: PLAIN and LOGIN wait for TLS.
    Configure("AuthenticationUsers=relay:Relay-Pw-9\n");
    auto refused = Dialogue({"AUTH PLAIN " + plain + "\r\n", "AUTH LOGIN\r\n"});
    ASSERT_EQ(refused.size(), 3u);
    EXPECT_EQ(refused[1], "504 Disallowed authentication type\r\n");
    EXPECT_EQ(refused[2], "504 Disallowed authentication type\r\n");
}

// Runs STARTTLS with the given plain-text bytes after it in one packet,
// then QUIT under TLS; prints the replies after the handshake as hex.
constexpr char kStartTLSScript[] = R"PY(
import socket, ssl, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=20)
f = s.makefile('rb')
f.readline()
s.sendall(b'EHLO client.test\r\n')
while not f.readline().startswith(b'250 '):
    pass
s.sendall(bytes.fromhex(sys.argv[2]))
print(f.readline().decode().strip())
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
t = context.wrap_socket(s)
t.sendall(b'QUIT\r\n')
rest = b''
while True:
    data = t.recv(65536)
    if not data:
        break
    rest += data
print(rest.hex())
)PY";

TEST_F(SMTPAuth, StartTLSDropsWhatCameBeforeTheHandshake)
{
    Configure("");
    std::vector<std::string> lines = PythonLines(kStartTLSScript, {std::to_string(port), HexOfBytes("STARTTLS\r\nNOOP\r\n")});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "220 Begin TLS");
    EXPECT_EQ(BytesOfHex(lines[1]), "221 ESMTP server closing connection\r\n");

    // openssl's own STARTTLS (it says EHLO before it); then QUIT under TLS.
    ToolResult run = RunTool({"/bin/sh", "-c",
                              "printf 'QUIT\\r\\n' | openssl s_client -quiet -starttls smtp -connect 127.0.0.1:" +
                                  std::to_string(port) + " 2>/dev/null"},
                             30000);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "221 ESMTP server closing connection\r\n");
}

}  // namespace
