// The real quarn's SMTP server seen from outside addresses, in a network
// namespace of the test's own where loopback also carries 198.18.0.5,
// 198.18.0.6 and 10.0.0.5: three failed logins from a public address close
// the session and block the address for the hour (at HELO or EHLO of its
// next sessions), never from the private 10.0.0.5; and STARTTLS works out of
// the box with the machine's self-signed certificate.
#include "tests/support/net/dns_namespace_run.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

// Runs inside the namespace once quarn is started: waits until its SMTP
// port takes connections, then prints one line per check.
constexpr char kScenario[] = R"SH(
ip addr add 198.18.0.5/32 dev lo
ip addr add 198.18.0.6/32 dev lo
ip addr add 10.0.0.5/32 dev lo
./quarn > quarn.out 2>&1 &
pid=$!
python3 - > scenario.txt <<'PY'
import base64, socket, ssl, time
def connect(source):
    deadline = time.monotonic() + 45
    while True:
        try:
            s = socket.create_connection(('127.0.0.1', 2525), timeout=20, source_address=(source, 0))
            return s, s.makefile('rb')
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)
def reply(f):
    text = b''
    while True:
        line = f.readline()
        if not line:
            return (text + b'<closed>').decode()
        text += line
        if line[3:4] != b'-':
            return text.decode().strip()
def session(source, *lines):
    s, f = connect(source)
    out = [reply(f)[:3]]
    for line in lines:
        try:
            s.sendall(line.encode() + b'\r\n')
            out.append(reply(f))
        except OSError:
            out.append('<closed>')
    s.close()
    return ' | '.join(out)
wrong = 'AUTH PLAIN ' + base64.b64encode(b'\0relay\0nope').decode()
print(session('198.18.0.5', 'EHLO client.test', wrong, wrong, wrong, 'NOOP').split(' | ', 2)[2])
print(session('198.18.0.5', 'EHLO client.test'))
print(session('198.18.0.5', 'HELO client.test'))
print(session('198.18.0.5', 'EHLO bad name'))
print(session('198.18.0.6', 'HELO client.test'))
print(session('10.0.0.5', wrong, wrong, wrong, wrong, 'NOOP').replace('501 Authentication rejected', 'R'))
print(session('10.0.0.5', 'HELO client.test'))
s, f = connect('10.0.0.5')
reply(f)
s.sendall(b'EHLO client.test\r\n')
print('STARTTLS offered' if '250-STARTTLS' in reply(f) else 'no STARTTLS')
s.sendall(b'STARTTLS\r\n')
reply(f)
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
t = context.wrap_socket(s)
tf = t.makefile('rb')
t.sendall(b'EHLO client.test\r\n')
print(reply(tf).splitlines()[-1])
t.sendall(b'QUIT\r\n')
print(reply(tf))
PY
kill $pid
wait $pid || true
)SH";

TEST(SMTPPublicAddress, FailedLoginsBlockPublicAddressesOnly)
{
    TempFolder folder;
    std::filesystem::create_symlink(QuarnProgram(), folder.Path("quarn"));
    std::filesystem::copy_file(QuarnDescriptorFile(), folder.Path("quarn.cfgml"));
    folder.Write("quarn.cfg", "[Default]\nLogLevel=Debug\n[SMTPServer]\nPort=2525\nMaxAuths=3\nSecureAuth=0\n"
                              "AuthenticationUsers=relay:Relay-Pw-9\nDomains=local.test\nDomainPrimary=local.test\n");
    ProgramRun run;
    std::string skip = RunInDnsNamespace(
        folder, [](const std::string& pidFile) { return DnsmasqZoneArguments("127.0.0.1", 53, true, pidFile); },
        kScenario, run);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    ASSERT_EQ(run.exitCode, 0) << run.output << run.error << folder.Read("quarn.out");
    std::istringstream lines(folder.Read("scenario.txt"));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);)
        got.push_back(line);
    const std::vector<std::string> want = {
        "501 Authentication rejected | 501 Authentication rejected | 501 Authentication rejected | <closed>",
        "220 | <closed>",
        "220 | <closed>",
        "220 | 501 Syntax error in parameters or arguments",
        "220 | 250 local.test",
        "220 | R | R | R | R | 250 Ok",
        "220 | 250 local.test",
        "STARTTLS offered",
        "250 AUTH PLAIN LOGIN",
        "221 ESMTP server closing connection",
    };
    EXPECT_EQ(got, want) << folder.Read("quarn.out");
    const std::string log = folder.Read("logs/SMTP Server.log");
    EXPECT_NE(log.find("198.18.0.5 Too many failed authentication attempts: connection closed and IP temporarily blocked"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Client 198.18.0.5 temporarily blocked"), std::string::npos);
    EXPECT_EQ(log.find("10.0.0.5 Too many"), std::string::npos);
}

// MAIL from outside addresses, once quarn is started: one line per session,
// the replies after the greeting joined by " | ".
constexpr char kSenderScenario[] = R"SH(
for address in 198.18.0.5 198.18.0.6 198.18.0.7 192.168.1.10; do ip addr add $address/32 dev lo; done
./quarn > quarn.out 2>&1 &
pid=$!
python3 - > scenario.txt <<'PY'
import socket, time
def connect(source):
    deadline = time.monotonic() + 45
    while True:
        try:
            s = socket.create_connection(('127.0.0.1', 2525), timeout=20, source_address=(source, 0))
            return s, s.makefile('rb')
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)
def reply(f):
    text = b''
    while True:
        line = f.readline()
        if not line:
            return (text + b'<closed>').decode()
        text += line
        if line[3:4] != b'-':
            return text.decode().strip().replace('\r\n', ' / ')
def session(source, *lines):
    s, f = connect(source)
    out = []
    reply(f)
    for line in lines:
        try:
            s.sendall(line.encode() + b'\r\n')
            out.append(reply(f))
        except OSError:
            out.append('<closed>')
    s.close()
    return ' | '.join(out)
print(session('198.18.0.5', 'HELO client.test', 'MAIL FROM:<bob@remote.test>', 'MAIL FROM:<bob@remote.test>'))
print(session('198.18.0.7', 'HELO client.test', 'MAIL FROM:<ann@spammer.test>', 'MAIL FROM:<someone@example.test>',
              'MAIL FROM:<bob@remote.test> SIZE=1000'))
print(session('198.18.0.6', 'HELO client.test', 'MAIL FROM:<a@spam.test>', 'MAIL FROM:<b@spam.test>', 'NOOP'))
print(session('198.18.0.6', 'HELO client.test'))
print(session('192.168.1.10', 'HELO client.test', 'MAIL FROM:<a@spam.test>', 'MAIL FROM:<b@spam.test>',
              'MAIL FROM:<c@spam.test>', 'MAIL FROM:<someone@example.test>'))
PY
kill $pid
wait $pid || true
)SH";

TEST(SMTPPublicAddress, SendersFromOutsideAddresses)
{
    TempFolder folder;
    std::filesystem::create_symlink(QuarnProgram(), folder.Path("quarn"));
    std::filesystem::copy_file(QuarnDescriptorFile(), folder.Path("quarn.cfgml"));
    folder.Write("quarn.cfg", "[Default]\nLogLevel=Debug\n[SMTPServer]\nPort=2525\nDomains=local.test\n"
                              "DomainPrimary=local.test\nDisallowedFrom=*@spam.test\nMaxSendersAction=Block\n"
                              "DNSLReject=zone.test\nRHSLReject=dbl.test\nSPFEnable=1\nSPFFailAction=Reject\n");
    ProgramRun run;
    std::string skip = RunInDnsNamespace(
        folder,
        [](const std::string& pidFile) {
            std::vector<std::string> argv = DnsmasqZoneArguments("127.0.0.1", 53, true, pidFile);
            argv.push_back("--host-record=5.0.18.198.zone.test,127.0.0.2");
            argv.push_back("--host-record=spammer.test.dbl.test,127.0.0.2");
            return argv;
        },
        kSenderScenario, run);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    ASSERT_EQ(run.exitCode, 0) << run.output << run.error << folder.Read("quarn.out");
    std::istringstream lines(folder.Read("scenario.txt"));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);)
        got.push_back(line);
    const std::vector<std::string> want = {
        "250 local.test | 554 Service unavailable; IP [198.18.0.5] blocked using zone.test | "
        "554 Service unavailable; IP [198.18.0.5] blocked using zone.test",
        "250 local.test | 554 Service unavailable; sender domain [spammer.test] blocked using dbl.test | "
        "550 5.7.1 SPF SMTP Sender: check failed for IP 198.18.0.7 | "
        "250 Sender <bob@remote.test> and extensions (SIZE=1000) Ok",
        "250 local.test | 553 Sender not allowed | 553 Sender not allowed | <closed>",
        "<closed>",
        "250 local.test | 553 Sender not allowed | 553 Sender not allowed | 553 Sender not allowed | "
        "250 Sender <someone@example.test> Ok",
    };
    EXPECT_EQ(got, want) << folder.Read("quarn.out");
    const std::string log = folder.Read("logs/SMTP Server.log");
    EXPECT_NE(log.find("198.18.0.6 Too many sender attempts: connection closed and IP temporarily blocked"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("192.168.1.10 Too many"), std::string::npos);
    EXPECT_NE(log.find("DNSL rejected IP '198.18.0.5'"), std::string::npos);
}

}  // namespace
