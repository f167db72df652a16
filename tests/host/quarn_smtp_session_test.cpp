// The real quarn's SMTP server against python3 sockets: commands that come
// together in one packet are each answered in order, and the service's end
// tells an open session so with 421 before the process goes.
#include "quarn_admin_fixture.h"

#include "tests/support/python_lines.h"

namespace {

class QuarnSMTPSession : public QuarnAdmin {};

// Sends the joined commands after the greeting in one packet and prints the
// replies up to the one to QUIT (all of them as hex). With a process id
// instead, says EHLO, ends that process with SIGTERM and prints what comes
// before the connection closes.
constexpr char kSessionScript[] = R"PY(
import os, re, signal, socket, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=30)
f = s.makefile('rb')
f.readline()
out = b''
if sys.argv[2] == 'term':
    s.sendall(b'EHLO client.test\r\n')
    while not f.readline().startswith(b'250 '):
        pass
    os.kill(int(sys.argv[3]), signal.SIGTERM)
    out = f.read()
else:
    s.sendall(bytes.fromhex(sys.argv[2]))
    while not re.search(rb'(^|\n)221 ', out):
        line = f.readline()
        if not line:
            break
        out += line
print(out.hex() or '-')
)PY";

TEST_F(QuarnSMTPSession, JoinedCommandsAreAnsweredInOrder)
{
    StartWithSMTPServer();
    const std::string joined = "EHLO client.test\r\nNOOP\r\nRSET\r\nMAIL FROM:<x@remote.test>\r\n"
                               "RCPT TO:<ann@local.test>\r\nDATA\r\nSubject: joined\r\n\r\nbody\r\n.\r\nQUIT\r\n";
    const std::vector<std::string> printed = PythonLines(kSessionScript, {std::to_string(smtpPort), HexOfBytes(joined)});
    ASSERT_EQ(printed.size(), 1u);
    const std::string replies = BytesOfHex(printed[0]);
    std::vector<std::string> codes;
    for (size_t at = 0; at < replies.size(); at = replies.find('\n', at) + 1) {
        if (replies.compare(at + 3, 1, " ") == 0)
            codes.push_back(replies.substr(at, 3));
        if (replies.find('\n', at) == std::string::npos)
            break;
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"250", "250", "250", "250", "250", "354", "250", "221"})) << replies;
    EXPECT_EQ(Stop(), 0);
}

TEST_F(QuarnSMTPSession, TheServicesEndClosesAnOpenSessionWith421)
{
    StartWithSMTPServer("DomainPrimary=local.test\n");
    const pid_t pid = child->Pid();
    ASSERT_GT(pid, 0);
    const std::vector<std::string> printed =
        PythonLines(kSessionScript, {std::to_string(smtpPort), "term", std::to_string(pid)});
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(BytesOfHex(printed[0]), "421 4.3.2 local.test Service shutting down, closing transmission channel\r\n");
    EXPECT_EQ(Stop(), 0);
}

}  // namespace
