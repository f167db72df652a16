// The real quarn's SMTP server seen from outside addresses, in a network
// namespace of the test's own where loopback also carries the clients'
// addresses (198.18/15 counts as public, 10/8 and 192.168/16 as private):
// three failed logins from a public address, in one session or spread over
// several, close the session and block the address for the hour (its
// sessions are closed before the greeting, and one already open at its
// next command or response), never from a private one; STARTTLS works out of the box with the machine's self-signed
// certificate; and at MAIL the DNS lists and SPF of the namespace's dnsmasq
// reject senders, and refused senders close the session of a public client
// (blocking its address with MaxSendersAction=Block), never of 192.168.1.10.
// With DKIM verification on, a message heaped with signatures has the keys
// of only its first few looked up, and the next client is served.
#include "dkim_corpus.h"
#include "tests/support/net/dns_namespace_run.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

namespace {

// The start of every scenario, run inside the namespace after the client
// addresses were added to loopback: quarn is started and python3 gets
// connect(source), which waits until the SMTP port takes connections;
// reply(f), a whole reply with its lines joined by " / " ("<closed>" once
// the server closed); and session(source, *lines), the greeting's code and
// the reply to each line joined by " | ". The scenario prints one line per
// check into scenario.txt.
constexpr char kScenarioStart[] = R"SH(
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
            return text.decode().strip().replace('\r\n', ' / ')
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
)SH";

constexpr char kScenarioEnd[] = R"SH(PY
kill $pid
wait $pid || true
)SH";

struct ScenarioRun {
    std::string skip;  // why the scenario cannot run here; empty when it ran
    std::vector<std::string> lines;  // of scenario.txt
    std::string log;                 // the component log "SMTP Server"
    std::string conversation;        // the conversation log "SMTPIn"
    // The texts of the message files the program kept (with the client's
    // HELO name, from which the relay writes the Received: field), in no
    // particular order.
    std::vector<std::string> messages;
};

// The texts of the message files below folder. Files that go while it
// looks (dnsmasq, ending on its own, removes its pid file) are passed over.
std::vector<std::string> ReceivedMessages(const std::filesystem::path& folder)
{
    std::vector<std::string> texts;
    std::error_code error;
    for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
         !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
        std::error_code gone;
        if (!entry->is_regular_file(gone) || entry->is_symlink(gone) || entry->file_size(gone) > 1000000 || gone)
            continue;
        std::string text = TempFolder::ReadPath(entry->path());
        if (text.find("<twkml><type>email</type>") != std::string::npos)
            texts.push_back(text);
    }
    return texts;
}

// Runs the python3 body of a scenario with these client addresses on
// loopback, quarn configured with the [SMTPServer] lines, and dnsmasq
// serving the test zone and these extra records (dnsmasq arguments such as
// "--host-record=name,address").
ScenarioRun RunScenario(const char* addresses, const std::string& smtpLines, const std::vector<std::string>& records,
                        const char* body)
{
    TempFolder folder;
    std::filesystem::create_symlink(QuarnProgram(), folder.Path("quarn"));
    std::filesystem::copy_file(QuarnDescriptorFile(), folder.Path("quarn.cfgml"));
    folder.Write("quarn.cfg", "[Default]\nLogLevel=Debug\n[SMTPServer]\nPort=2525\nDomains=local.test\n"
                              "DomainPrimary=local.test\n" + smtpLines);
    const std::string script = std::string("for address in ") + addresses +
                               "; do ip addr add $address/32 dev lo; done" + kScenarioStart + body + kScenarioEnd;
    ProgramRun run;
    ScenarioRun result;
    result.skip = RunInDnsNamespace(
        folder,
        [&records](const std::string& pidFile) {
            std::vector<std::string> argv = DnsmasqZoneArguments("127.0.0.1", 53, true, pidFile);
            argv.insert(argv.end(), records.begin(), records.end());
            return argv;
        },
        script.c_str(), run);
    if (!result.skip.empty())
        return result;
    EXPECT_EQ(run.exitCode, 0) << run.output << run.error << folder.Read("quarn.out");
    std::istringstream lines(folder.Read("scenario.txt"));
    for (std::string line; std::getline(lines, line);)
        result.lines.push_back(line);
    result.log = folder.Read("logs/SMTP Server.log");
    result.conversation = folder.Read("logs/SMTPIn.log");
    result.messages = ReceivedMessages(folder.Path());
    if (result.lines.empty())
        ADD_FAILURE() << folder.Read("quarn.out");
    return result;
}

TEST(SMTPPublicAddress, FailedLoginsBlockPublicAddressesOnly)
{
    const ScenarioRun run = RunScenario("198.18.0.5 198.18.0.6 10.0.0.5",
                                        "MaxAuths=3\nSecureAuth=0\nAuthenticationUsers=relay:Relay-Pw-9\n", {}, R"PY(
wrong = 'AUTH PLAIN ' + base64.b64encode(b'\0relay\0nope').decode()
print(session('198.18.0.5', 'EHLO client.test', wrong, wrong, wrong, 'NOOP').split(' | ', 2)[2]
      .replace('535 5.7.8 Authentication rejected', 'R'))
print(session('198.18.0.5', 'EHLO client.test'))
print(session('198.18.0.5', 'HELO client.test'))
print(session('198.18.0.5', 'EHLO bad name'))
print(session('198.18.0.6', 'HELO client.test'))
print(session('10.0.0.5', wrong, wrong, wrong, wrong, 'NOOP').replace('535 5.7.8 Authentication rejected', 'R'))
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
print(reply(tf).split(' / ')[-1])
t.sendall(b'QUIT\r\n')
print(reply(tf))
)PY");
    if (!run.skip.empty())
        GTEST_SKIP() << run.skip;
    const std::vector<std::string> want = {
        "R | R | R | <closed>",
        "<cl | <closed>",
        "<cl | <closed>",
        "<cl | <closed>",
        "220 | 250 local.test",
        "220 | R | R | R | R | 250 Ok",
        "220 | 250 local.test",
        "STARTTLS offered",
        "250 AUTH PLAIN LOGIN",
        "221 ESMTP server closing connection",
    };
    EXPECT_EQ(run.lines, want);
    EXPECT_NE(run.log.find("198.18.0.5 Too many failed authentication attempts: connection closed and IP "
                           "temporarily blocked"),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("Client 198.18.0.5 temporarily blocked"), std::string::npos);
    EXPECT_EQ(run.log.find("10.0.0.5 Too many"), std::string::npos);
}

// Guesses spread over sessions, each with fewer than MaxAuths, block the
// address once its total reaches the limit: its new sessions are closed
// before the greeting whatever they would send (the right password too),
// one open before the block at its next command, one in the middle of an
// exchange at its next response. A private address is never blocked.
TEST(SMTPPublicAddress, FailedLoginsCountOverAnAddressesSessions)
{
    const ScenarioRun run = RunScenario("198.18.0.5 198.18.0.6 198.18.0.7 10.0.0.5",
                                        "MaxAuths=3\nSecureAuth=0\nAuthenticationUsers=relay:Relay-Pw-9\n", {}, R"PY(
wrong = 'AUTH PLAIN ' + base64.b64encode(b'\0relay\0nope').decode()
right = 'AUTH PLAIN ' + base64.b64encode(b'\0relay\0Relay-Pw-9').decode()
def guesses(source, *lines):
    return session(source, *lines).replace('535 5.7.8 Authentication rejected', 'R')
print(guesses('198.18.0.5', wrong, wrong, 'QUIT'))
print(guesses('198.18.0.5', wrong, 'NOOP'))
for line in [right, 'EHLO client.test', 'STARTTLS', 'MAIL FROM:<a@remote.test>', 'RCPT TO:<user@local.test>']:
    print(session('198.18.0.5', line))
a, af = connect('198.18.0.6')
reply(af)
a.sendall(b'EHLO client.test\r\n')
reply(af)
print(guesses('198.18.0.6', wrong, wrong, wrong))
a.sendall(b'MAIL FROM:<a@remote.test>\r\n')
print(reply(af))
b, bf = connect('198.18.0.7')
reply(bf)
b.sendall(b'AUTH LOGIN\r\n')
print(reply(bf))
print(guesses('198.18.0.7', wrong, wrong, wrong))
b.sendall(base64.b64encode(b'relay') + b'\r\n')
print(reply(bf))
print(guesses('10.0.0.5', wrong, wrong, 'QUIT'))
print(guesses('10.0.0.5', wrong, wrong, right, 'QUIT'))
)PY");
    if (!run.skip.empty())
        GTEST_SKIP() << run.skip;
    const std::vector<std::string> want = {
        "220 | R | R | 221 ESMTP server closing connection",
        "220 | R | <closed>",
        "<cl | <closed>",
        "<cl | <closed>",
        "<cl | <closed>",
        "<cl | <closed>",
        "<cl | <closed>",
        "220 | R | R | R",
        "<closed>",
        "334 VXNlcm5hbWU6",
        "220 | R | R | R",
        "<closed>",
        "220 | R | R | 221 ESMTP server closing connection",
        "220 | R | R | 235 Authentication successful | 221 ESMTP server closing connection",
    };
    EXPECT_EQ(run.lines, want);
    for (const char* address : {"198.18.0.5", "198.18.0.6", "198.18.0.7"}) {
        EXPECT_NE(run.log.find(std::string(address) + " Too many failed authentication attempts: connection closed "
                                                      "and IP temporarily blocked"),
                  std::string::npos)
            << address << "\n" << run.log;
    }
    EXPECT_EQ(run.log.find("10.0.0.5 Too many"), std::string::npos);
}

// MAIL from outside addresses: 198.18.0.5 is on the DNS list zone.test and
// spammer.test on the domain list dbl.test; example.test's SPF record
// allows 127.0.0.21 alone, victim.test's nobody. A quoted '@' in the local
// part leaves the sender's domain victim.test for SPF as for every check.
TEST(SMTPPublicAddress, SendersFromOutsideAddresses)
{
    const ScenarioRun run = RunScenario(
        "198.18.0.5 198.18.0.6 198.18.0.7 192.168.1.10",
        "DisallowedFrom=*@spam.test\nMaxSendersAction=Block\nDNSLReject=zone.test\nRHSLReject=dbl.test\n"
        "SPFEnable=1\nSPFFailAction=Reject\n",
        {"--host-record=5.0.18.198.zone.test,127.0.0.2", "--host-record=spammer.test.dbl.test,127.0.0.2",
         "--txt-record=victim.test,v=spf1 -all"},
        R"PY(
print(session('198.18.0.5', 'HELO client.test', 'MAIL FROM:<bob@remote.test>', 'MAIL FROM:<bob@remote.test>'))
print(session('198.18.0.7', 'HELO client.test', 'MAIL FROM:<ann@spammer.test>', 'MAIL FROM:<someone@example.test>',
              'MAIL FROM:<bob@remote.test> SIZE=1000'))
print(session('198.18.0.7', 'HELO client.test', 'MAIL FROM:<"x@y"@victim.test>', 'MAIL FROM:<"x\\"@y"@victim.test>',
              'MAIL FROM:<x@victim.test>'))
print(session('198.18.0.6', 'HELO client.test', 'MAIL FROM:<a@spam.test>', 'MAIL FROM:<b@spam.test>', 'NOOP'))
print(session('198.18.0.6', 'HELO client.test'))
print(session('192.168.1.10', 'HELO client.test', 'MAIL FROM:<a@spam.test>', 'MAIL FROM:<b@spam.test>',
              'MAIL FROM:<c@spam.test>', 'MAIL FROM:<someone@example.test>'))
)PY");
    if (!run.skip.empty())
        GTEST_SKIP() << run.skip;
    const std::vector<std::string> want = {
        "220 | 250 local.test | 554 Service unavailable; IP [198.18.0.5] blocked using zone.test | "
        "554 Service unavailable; IP [198.18.0.5] blocked using zone.test",
        "220 | 250 local.test | 554 Service unavailable; sender domain [spammer.test] blocked using dbl.test | "
        "550 5.7.1 SPF SMTP Sender: check failed for IP 198.18.0.7 | "
        "250 Sender <bob@remote.test> and extensions (SIZE=1000) Ok",
        "220 | 250 local.test | 550 5.7.1 SPF SMTP Sender: check failed for IP 198.18.0.7 | "
        "550 5.7.1 SPF SMTP Sender: check failed for IP 198.18.0.7 | "
        "550 5.7.1 SPF SMTP Sender: check failed for IP 198.18.0.7",
        "220 | 250 local.test | 553 Sender not allowed | 553 Sender not allowed | <closed>",
        "<cl | <closed>",
        "220 | 250 local.test | 553 Sender not allowed | 553 Sender not allowed | 553 Sender not allowed | "
        "250 Sender <someone@example.test> Ok",
    };
    EXPECT_EQ(run.lines, want);
    EXPECT_NE(run.log.find("198.18.0.6 Too many sender attempts: connection closed and IP temporarily blocked"),
              std::string::npos)
        << run.log;
    EXPECT_EQ(run.log.find("192.168.1.10 Too many"), std::string::npos);
    EXPECT_NE(run.log.find("DNSL rejected IP '198.18.0.5'"), std::string::npos);
    EXPECT_NE(run.log.find("SPF SMTP Sender check rejected sender '\"x@y\"@victim.test'"), std::string::npos);
}

// A bare LF inside HELO and MAIL lines: the refused HELO name is not kept,
// so a message after it names no HELO (the relay's Received: field then
// names the client's address) and one after a good HELO names that one;
// neither log gets a line that the client's text began.
TEST(SMTPPublicAddress, ARefusedHeloLeavesNoForgedLine)
{
    const ScenarioRun run = RunScenario("198.18.0.5", "SMTPLogging=1\n", {}, R"PY(
message = ['MAIL FROM:<sender@remote.test>', 'RCPT TO:<user@local.test>', 'DATA', 'Subject: hello\r\n\r\nbody\r\n.']
print(session('198.18.0.5', 'HELO x\nX-Injected: yes', *message))
print(session('198.18.0.5', 'HELO x\nX-Injected: yes', 'HELO good.test', 'MAIL FROM:<a\nX-Forged: b@remote.test>',
              *message))
)PY");
    if (!run.skip.empty())
        GTEST_SKIP() << run.skip;
    ASSERT_EQ(run.lines.size(), 2u);
    for (const std::string& line : run.lines) {
        EXPECT_EQ(line.rfind("220 | 501 Syntax error in parameters or arguments | ", 0), 0u) << line;
        EXPECT_NE(line.find("| 250 Message received: "), std::string::npos) << line;
    }
    EXPECT_NE(run.lines[1].find("| 250 local.test | 5"), std::string::npos) << run.lines[1];
    ASSERT_EQ(run.messages.size(), 2u) << run.log;
    const bool goodFirst = run.messages[0].find("<helo>good.test</helo>") != std::string::npos;
    const std::string& good = run.messages[goodFirst ? 0 : 1];
    const std::string& nameless = run.messages[goodFirst ? 1 : 0];
    EXPECT_NE(good.find("<helo>good.test</helo>"), std::string::npos) << good;
    EXPECT_EQ(nameless.find("<helo>"), std::string::npos) << nameless;
    for (const std::string& text : {nameless, good, run.log, run.conversation}) {
        EXPECT_EQ(text.find("\nX-Injected"), std::string::npos) << text;
        EXPECT_EQ(text.find("\nX-Forged"), std::string::npos) << text;
    }
    EXPECT_NE(run.conversation.find("->HELO x\\nX-Injected: yes\r\n"), std::string::npos) << run.conversation;
    EXPECT_NE(run.log.find("sent an invalid HELO line (x\\nX-Injected: yes)"), std::string::npos) << run.log;
}

// The key names under _domainkey that dnsmasq's query log asked for, each
// once.
std::set<std::string> AskedKeyNames(const std::string& log)
{
    std::set<std::string> names;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("query[TXT] ");
        const size_t end = line.find(" from ", at);
        if (at != std::string::npos && end != std::string::npos && line.find("._domainkey.", at) < end)
            names.insert(line.substr(at + 11, end - at - 11));
    }
    return names;
}

// Messages whose signatures name keys under distinct selectors, verified
// by the real program with the keys published by dnsmasq: only the first
// five signatures of each are verified and only their keys asked for; a
// header of 2,000 signatures is not verified at all. Each message gets the
// verdict its policy gives, and a plain message after them is received.
TEST(SMTPPublicAddress, OnlyTheFirstDKIMSignaturesHaveTheirKeysLookedUp)
{
    DKIMCorpus corpus;
    const std::string missing = corpus.Make();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    TempFolder mail;
    const std::string good = corpus.Message("good");
    const struct {
        const char* file;
        std::string text;
        int first, count;  // the numbers of its strangers
        size_t asked;      // of its strangers' key names, at most
        const char* reply;
    } cases[] = {
        // Refused as a syntax result, its header past its bound; refused as
        // no key, its valid signature past the fifth; verified, the third.
        {"flood.eml", AmongStrangers(good, 0, 2000, 10000), 10000, 2000, 5, "550 "},
        {"third.eml", AmongStrangers(good, 2, 298, 0), 0, 300, 4, "250 "},
        {"sixth.eml", AmongStrangers(good, 5, 100, 1000), 1000, 105, 5, "550 "},
    };
    std::string sends;
    for (const auto& c : cases)
        sends += "send('" + mail.Write(c.file, c.text) + "')\n";
    const std::string plain = "From: <someone@plain.test>\r\nSubject: plain\r\n\r\nbody\r\n";
    sends += "send('" + mail.Write("plain.eml", plain) + "')\n";
    std::vector<std::string> records = corpus.DnsmasqRecords();
    records.push_back("--log-queries");
    records.push_back("--log-facility=" + mail.Path("queries.log"));
    const std::string body = R"PY(
def send(path):
    text = open(path, 'rb').read().decode().replace('\r\n', '\n').replace('\n', '\r\n').rstrip('\r\n')
    out = session('198.18.0.5', 'EHLO client.test', 'MAIL FROM:<ann@sign.test>', 'RCPT TO:<user@local.test>',
                  'DATA', text + '\r\n.', 'QUIT').split(' | ')
    print(' | '.join(reply[:3] for reply in out[:-2]) + ' | ' + out[-2])
)PY" + sends;
    const ScenarioRun run = RunScenario("198.18.0.5",
                                        "DomainKeyEnable=1\nDomainKeyPolicySyntax=Reject\nDomainKeyPolicyNoKey=Reject\n"
                                        "[SpamBlocker]\nAlwaysAllowedIP=192.0.2.250\n",
                                        records, body.c_str());
    if (!run.skip.empty())
        GTEST_SKIP() << run.skip;
    ASSERT_EQ(run.lines.size(), 4u) << run.log;
    for (size_t i = 0; i < 4; ++i) {
        const std::string start = "220 | 250 | 250 | 250 | 354 | " + std::string(i < 3 ? cases[i].reply : "250 ");
        EXPECT_EQ(run.lines[i].rfind(start, 0), 0u) << run.lines[i];
    }
    const std::set<std::string> asked = AskedKeyNames(mail.Read("queries.log"));
    for (const auto& c : cases) {
        size_t strangers = 0;
        for (int n = c.first; n < c.first + c.count; ++n)
            strangers += asked.count("s" + std::to_string(n) + "._domainkey.flood" + std::to_string(n) + ".test");
        EXPECT_LE(strangers, c.asked) << c.file;
    }
    EXPECT_LE(asked.size(), 5u + 4u + 5u + 1u) << mail.Read("queries.log");
    EXPECT_TRUE(asked.count("sel._domainkey.sign.test")) << mail.Read("queries.log");
    ASSERT_EQ(run.messages.size(), 2u) << run.log;
    // The one with a valid third signature is kept verified, the plain one
    // as unsigned.
    const char verified[] = "<meta name=\"dk\" value=\"verified\" /><meta name=\"dkaction\" value=\"none\" />";
    const bool signedFirst = run.messages[0].find(verified) != std::string::npos;
    const std::string& kept = run.messages[signedFirst ? 0 : 1];
    EXPECT_NE(kept.find(verified), std::string::npos);
    EXPECT_NE(kept.find("<meta name=\"dkdomain\" value=\"sign.test\" />"), std::string::npos);
    EXPECT_NE(run.messages[signedFirst ? 1 : 0].find("<meta name=\"dkreason\" value=\"no signature\" />"),
              std::string::npos);
}

}  // namespace
