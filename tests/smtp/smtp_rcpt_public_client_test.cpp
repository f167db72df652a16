// RCPT and VRFY seen from a public client address: the suite runs itself
// again in a network namespace of its own where loopback also carries
// 198.18.0.5, and there its sessions from that address are held by the
// address-probe guard (delay mode, the server's clock driven by the test)
// or closed and blocked (close modes), while the private 127.0.0.1 never
// is, nor one whose count started again with a message it delivered; and a
// sender whose SPF record passes the client skips greylisting.
#include "smtp_server_fixture.h"
#include "spf_scripted_lookup.h"

#include "storage/email_store.h"

#include "tests/support/other_thread.h"
#include "tests/support/net/self_namespace_run.h"
#include "tests/support/net/quarn_program.h"
#include "tests/support/wait_until.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <unistd.h>

namespace {

constexpr char kInsideVariable[] = "QUARN_PUBLIC_CLIENT_NAMESPACE";
constexpr char kPublicClient[] = "198.18.0.5";
constexpr char kSPFClient[] = "198.18.0.6";  // never blocked by the probe guard's tests

bool Inside()
{
    return std::getenv(kInsideVariable) != nullptr;
}

TEST(SMTPPublicClient, InANamespaceOfItsOwn)
{
    if (Inside())
        GTEST_SKIP() << "the run inside the namespace";
    ProgramRun run;
    const std::string skip =
        RunSelfInNamespace({kPublicClient, kSPFClient}, "SMTPPublicClientInside.*", kInsideVariable, run);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    EXPECT_EQ(run.exitCode, 0) << run.output << run.error;
    EXPECT_NE(run.output.find("[  PASSED  ] 5 tests."), std::string::npos) << run.output << run.error;
}

// The server's clock while these tests run.
std::atomic<time_t> guardNow{1797372000};
time_t GuardNow()
{
    return guardNow.load();
}

// Per case a connection from the source address: the greeting, then per
// line the reply, waited for as long as it takes (a minute at most). A line
// marked "?" is one the server may hold until its clock moves on, which
// stands still meanwhile: a reply to it that has not come within a second
// is "held", and the script appends a line to the marker file (the test
// moves the clock on) and waits on for it. A held reply comes only after
// the move however slow the machine; one let through comes at once. Prints
// per case the replies joined by " | ", held ones prefixed "held ".
constexpr char kHeldScript[] = R"PY(
import select, socket, sys
port, source, marker = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def reply(s, buf, wait):
    # One whole reply (its last line has a blank after the code), or None
    # when none came within wait seconds.
    while True:
        lines = buf[0].split(b'\r\n')
        for i, line in enumerate(lines[:-1]):
            if line[3:4] != b'-':
                text = b'\r\n'.join(lines[:i + 1])
                buf[0] = b'\r\n'.join(lines[i + 1:])
                return text.decode()
        if not select.select([s], [], [], wait)[0]:
            return None
        data = s.recv(65536)
        if not data:
            text, buf[0] = buf[0], b''
            return (text + b'<closed>').decode()
        buf[0] += data
for case in sys.argv[4:]:
    s = socket.create_connection(('127.0.0.1', port), timeout=60, source_address=(source, 0))
    buf = [b'']
    out = [(reply(s, buf, 60) or '<none>')[:3]]
    for line in case.split('|'):
        try:
            mayHold = line.startswith('?')
            s.sendall(line[mayHold:].encode() + b'\r\n')
            answer = reply(s, buf, 1.0 if mayHold else 60)
            if answer is None and mayHold:
                with open(marker, 'a') as m:
                    m.write('held\n')
                answer = 'held ' + (reply(s, buf, 60) or '<none>')
            out.append(answer or '<none>')
        except OSError:
            out.append('<closed>')
    s.close()
    print(' | '.join(out))
)PY";

// The SPF answers of these tests: one object for the whole run, since a
// connection the server keeps for later clients holds the SPF checks it made
// with the lookup it was given.
ScriptedSPFLookup& SPFAnswers()
{
    static ScriptedSPFLookup lookup;
    return lookup;
}

class SMTPPublicClientInside : public SMTPServerSuite {
protected:
    void SetUp() override
    {
        if (!Inside())
            GTEST_SKIP() << "runs inside the namespace of SMTPPublicClient.InANamespaceOfItsOwn";
        server->SetClock(GuardNow);
    }
    void TearDown() override
    {
        if (server)
            server->SetClock(SystemSeconds);
    }

    // One session of the SPF client with the server configured by lines and
    // its SPF records from records ("spf:" and the domain); the replies joined.
    std::string SPFSession(const std::string& lines, const std::map<std::string, std::string>& records,
                           const std::string& dialogue)
    {
        ScriptedSPFLookup& lookup = SPFAnswers();
        lookup = ScriptedSPFLookup();
        lookup.answers = records;
        CSPFLookup* resolver = server->senderChecks.spfLookup;
        Configure(lines);
        server->senderChecks.spfLookup = &lookup;
        server->Lines().lines.clear();
        const std::vector<std::string> replies = Sessions(kSPFClient, {dialogue}, 0);
        server->senderChecks.spfLookup = resolver;
        return replies.size() == 1 ? replies[0] : "(" + std::to_string(replies.size()) + " sessions)";
    }

    // Runs the cases from source; each time the script finds a reply held,
    // the server's clock moves on by advance seconds.
    std::vector<std::string> Sessions(const char* source, const std::vector<std::string>& cases, time_t advance)
    {
        const std::string marker = folder->Path("held.txt");
        std::remove(marker.c_str());
        std::vector<std::string> arguments = {std::to_string(port), source, marker};
        arguments.insert(arguments.end(), cases.begin(), cases.end());
        std::vector<std::string> lines;
        std::atomic<bool> done{false};
        RunOnThreads(2, "ProbeClient", [&](int index) {
            if (index == 0) {
                lines = PythonLines(kHeldScript, arguments);
                done = true;
                return;
            }
            size_t seen = 0;
            while (!done) {
                WaitUntil([&] { return done || TempFolder::ReadPath(marker).size() / 5 > seen; }, 30000);
                const size_t held = TempFolder::ReadPath(marker).size() / 5;
                for (; seen < held; ++seen)
                    guardNow += advance;
            }
        });
        return lines;
    }
};

TEST_F(SMTPPublicClientInside, ProbeGuardDelayModeHoldsPastTheCount)
{
    Configure("AddressProbeGuard=Delay\nAddressProbeGuardAddresses=2\nAddressProbeGuardDelay=10\n"
              "AllowedRelayIP=127.0.0.1\n");
    const std::string ok = "250 Recipient <bob@local.test> Ok";
    const std::string verify = "VRFY <bob@local.test>";
    const std::vector<std::string> held = Sessions(
        kPublicClient, {verify + "|" + verify + "|" + verify + "|?" + verify + "|?" + verify + "|NOOP"}, 11);
    ASSERT_EQ(held.size(), 1u);
    // Two counted freely, the third at once, then each after the delay;
    // other commands are never held.
    EXPECT_EQ(held[0], "220 | " + ok + " | " + ok + " | " + ok + " | held " + ok + " | held " + ok + " | 250 Ok");

    // Never held: each reply comes while the clock stands.
    const std::vector<std::string> local =
        Sessions("127.0.0.1", {verify + "|" + verify + "|" + verify + "|" + verify + "|" + verify}, 11);
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0], "220 | " + ok + " | " + ok + " | " + ok + " | " + ok + " | " + ok);
}

TEST_F(SMTPPublicClientInside, ProbeGuardCloseModesEndTheSession)
{
    struct Case {
        const char* mode;
        const char* source;
        const char* logLine;  // null: stays open
        bool blockedAfter;
    };
    const Case cases[] = {
        {"Close", kPublicClient, "198.18.0.5 too many (4) invalid recipient probes: connection closed", false},
        {"Block", kPublicClient,
         "198.18.0.5 too many (4) invalid recipient probes: connection closed and IP temporarily blocked", true},
        {"Block", "127.0.0.1", nullptr, false},
    };
    const std::string refused = "550 Invalid Recipient: <nobody@local.test>";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.source);
        Configure(std::string("AddressProbeGuard=") + c.mode +
                  "\nAddressProbeGuardAddresses=3\nUsers=bob@local.test\nAllowedRelayIP=127.0.0.1\n");
        server->Lines().lines.clear();
        // Refused recipients count, accepted ones do not.
        const std::string probe = "VRFY nobody@local.test";
        const std::vector<std::string> replies =
            Sessions(c.source, {probe + "|VRFY bob@local.test|" + probe + "|" + probe + "|" + probe + "|NOOP",
                                "HELO client.test"},
                     0);
        ASSERT_EQ(replies.size(), 2u);
        const std::string accepted = "250 Recipient <bob@local.test> Ok";
        if (c.logLine) {
            EXPECT_EQ(replies[0], "220 | " + refused + " | " + accepted + " | " + refused + " | " + refused + " | " +
                                      refused + " | <closed>");
            EXPECT_TRUE(server->Lines().Has(c.logLine));
        } else {
            EXPECT_EQ(replies[0], "220 | " + refused + " | " + accepted + " | " + refused + " | " + refused + " | " +
                                      refused + " | 250 Ok");
        }
        EXPECT_EQ(replies[1].find("<closed>") != std::string::npos, c.blockedAfter) << replies[1];
    }
}

// A message received completely starts the count of refused recipients
// again: three refusals before it and three after leave the session open.
TEST_F(SMTPPublicClientInside, ProbeCountStartsAgainAfterAMessage)
{
    CEmailStore recv;
    CEmailStore in;
    ASSERT_EQ(recv.Open("Recv Store", folder->Path("recv").c_str(), false, -1), 0);
    ASSERT_EQ(in.Open("In Store", folder->Path("in").c_str(), false, -1), 0);
    server->recvStore = &recv;
    server->inStore = &in;
    // Any block of the address by an earlier test has run out.
    guardNow += 2 * 3600;
    Configure("AddressProbeGuard=Close\nAddressProbeGuardAddresses=3\nUsers=bob@local.test\n");
    const std::string probes = "VRFY nobody@local.test|VRFY nobody@local.test|VRFY nobody@local.test";
    const std::vector<std::string> replies =
        Sessions(kPublicClient,
                 {"HELO client.test|" + probes +
                  "|MAIL FROM:<x@remote.test>|RCPT TO:<bob@local.test>|DATA|Subject: t\r\n\r\nhi\r\n.|" + probes +
                  "|NOOP|VRFY nobody@local.test|NOOP"},
                 0);
    serving.reset();
    server->recvStore = nullptr;
    server->inStore = nullptr;
    ASSERT_EQ(replies.size(), 1u);
    const std::string refused = "550 Invalid Recipient: <nobody@local.test>";
    const std::string three = refused + " | " + refused + " | " + refused;
    EXPECT_NE(replies[0].find("| 250 Message received: "), std::string::npos) << replies[0];
    const size_t after = replies[0].find("| 250 Message received: ");
    ASSERT_NE(after, std::string::npos);
    // The fourth refusal after the message closes the session.
    EXPECT_NE(replies[0].find(" | " + three + " | 250 Ok | " + refused + " | <closed>", after), std::string::npos)
        << replies[0];
}

// The SPF check of MAIL passed the client: its recipients skip greylisting;
// a sender without a record is deferred.
TEST_F(SMTPPublicClientInside, SPFPassSkipsGreylisting)
{
    server->recipients.greylist.path = folder->Path("spf-greylist.dat");
    const std::string replies =
        SPFSession("AllowedRelayIP=127.0.0.1\nSPFEnable=1\n[SpamBlocker]\nGreylist=1\n",
                   {{"spf:remote.test", std::string("v=spf1 ip4:") + kSPFClient + " -all"}},
                   "HELO client.test|MAIL FROM:<ann@remote.test>|RCPT TO:<bob@local.test>|RSET|"
                   "MAIL FROM:<x@other.test>|RCPT TO:<bob@local.test>");
    EXPECT_NE(replies.find("| 250 Sender <ann@remote.test> Ok | 250 Recipient <bob@local.test> Ok | "
                           "250 Ok resetting state | 250 Sender <x@other.test> Ok | 451 4.7.1 Please try again later"),
              std::string::npos)
        << replies;
    EXPECT_TRUE(server->Lines().Has("Greylisting skipping IP 198.18.0.6 (SPF pass)"));
    Configure("");
}

// Where an SPF fail is refused, a record that gives no verdict (malformed:
// PermError) is accepted, and a failing one is still refused.
TEST_F(SMTPPublicClientInside, SPFPermErrorIsAcceptedWhereAFailIsRefused)
{
    const std::string replies =
        SPFSession("SPFEnable=1\nSPFFailAction=Reject\n",
                   {{"spf:remote.test", "v=spf1 -all:foobar"},
                    {"spf:other.test", std::string("v=spf1 -ip4:") + kSPFClient + "/033"},
                    {"spf:failing.test", "v=spf1 -all"}},
                   "HELO client.test|MAIL FROM:<ann@remote.test>|RSET|MAIL FROM:<x@other.test>|RSET|"
                   "MAIL FROM:<y@failing.test>");
    EXPECT_NE(replies.find("| 250 Sender <ann@remote.test> Ok | 250 "), std::string::npos) << replies;
    EXPECT_NE(replies.find("| 250 Sender <x@other.test> Ok | 250 "), std::string::npos) << replies;
    EXPECT_NE(replies.find("| 550 5.7.1 SPF SMTP Sender: check failed for IP 198.18.0.6"), std::string::npos)
        << replies;
    Configure("");
}

}  // namespace
