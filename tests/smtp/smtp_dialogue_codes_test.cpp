// The SMTP dialogue's reply codes by the standard's rules for command
// order and syntax, one connection per case: AUTH once and outside a
// transaction, one MAIL per transaction, the EHLO domain, STARTTLS without
// parameters, the MAIL parameters, the postmaster without a domain.
#include "smtp_server_fixture.h"

namespace {

class SMTPDialogueCodes : public SMTPServerSuite {};

TEST_F(SMTPDialogueCodes, EachCommandSequenceGetsItsCode)
{
    Configure("SecureAuth=0\nAuthenticationUsers=relay:Relay-Pw-9\n");
    const std::string login = "AUTH PLAIN " + Base64Of(std::string("\0relay\0Relay-Pw-9", 17)) + "\r\n";
    const std::string mail = "MAIL FROM:<x@remote.test>\r\n";
    const std::string rcpt = "RCPT TO:<ann@local.test>\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> sends;
        std::vector<std::string> codes;  // of the replies to the sends
    };
    const std::vector<Case> cases = {
        {"AUTH after AUTH", {"EHLO client.test\r\n", login, login}, {"250", "235", "503"}},
        {"AUTH in a transaction", {"EHLO client.test\r\n", mail, login, rcpt}, {"250", "250", "503", "250"}},
        {"EHLO without a domain", {"EHLO\r\n", "EHLO \r\n", "EHLO client.test\r\n"}, {"501", "501", "250"}},
        {"STARTTLS with a parameter", {"EHLO client.test\r\n", "STARTTLS now\r\n", "NOOP\r\n"}, {"250", "501", "250"}},
        {"a second MAIL", {"EHLO client.test\r\n", mail, rcpt, mail, "RSET\r\n", mail, "DATA\r\n"},
         {"250", "250", "250", "503", "250", "250", "503"}},
        {"EHLO ends the transaction", {"EHLO client.test\r\n", mail, rcpt, "EHLO client.test\r\n", "DATA\r\n", mail},
         {"250", "250", "250", "250", "503", "250"}},
        {"an unclosed path", {"EHLO client.test\r\n", "MAIL FROM:<a@x\r\n", mail}, {"250", "501", "250"}},
        {"MAIL parameters",
         {"EHLO client.test\r\n", "MAIL FROM:<x@remote.test> XYZ=1\r\n", "MAIL FROM:<x@remote.test> BODY=BINARYMIME\r\n",
          "MAIL FROM:<x@remote.test> body=8bitmime SIZE=100 AUTH=<>\r\n"},
         {"250", "555", "501", "250"}},
        {"the postmaster without a domain", {"EHLO client.test\r\n", mail, "RCPT TO:<postmaster>\r\n",
                                             "RCPT TO:<Postmaster>\r\n"},
         {"250", "250", "250", "250"}},
    };
    std::vector<std::vector<std::string>> sends;
    for (const Case& c : cases)
        sends.push_back(c.sends);
    const auto answers = Dialogues(sends);
    ASSERT_EQ(answers.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<std::string> codes;
        for (size_t j = 1; j < answers[i].size(); ++j)
            codes.push_back(answers[i][j].substr(0, 3));
        std::string replies;
        for (const std::string& reply : answers[i])
            replies += reply;
        EXPECT_EQ(codes, cases[i].codes) << cases[i].name << "\n" << replies;
    }
}

// Opens a transaction, says STARTTLS, and under TLS says EHLO again and
// names a recipient; prints the reply to RCPT.
constexpr char kTransactionOverStartTLSScript[] = R"PY(
import socket, ssl, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=20)
f = s.makefile('rb')
def reply(f):
    while True:
        line = f.readline()
        if line[3:4] != b'-':
            return line
reply(f)
for command in (b'EHLO client.test\r\n', b'MAIL FROM:<x@remote.test>\r\n', b'STARTTLS\r\n'):
    s.sendall(command)
    reply(f)
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
t = context.wrap_socket(s)
g = t.makefile('rb')
t.sendall(b'EHLO client.test\r\n')
reply(g)
t.sendall(b'RCPT TO:<ann@local.test>\r\n')
print(reply(g).decode().strip())
)PY";

// What the client said before STARTTLS counts no more, its transaction too.
TEST_F(SMTPDialogueCodes, StartTLSDiscardsAnOpenTransaction)
{
    Configure("");
    EXPECT_EQ(PythonLines(kTransactionOverStartTLSScript, {std::to_string(port)}),
              (std::vector<std::string>{"503 No sender specified"}));
}

}  // namespace
