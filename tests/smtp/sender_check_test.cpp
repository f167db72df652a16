// The sender checks of a session (SPF, DNSL, RHSL) on a small session
// fixture: the block-list zones of tests/support/net/dnsbl_zones.h served by
// dnsmasq on loopback (once for the suite), SPF records scripted. Which
// checks run in which phase, what each result does to the run, the log
// lines, the replies and counters of rejections, the meta values the spam
// blocker reads, and the clients and senders that are not checked.
#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "message/email.h"
#include "smtp/sender_check_list.h"
#include "smtp/sender_check_session.h"
#include "smtp/sender_check_settings.h"
#include "smtp/spf_check.h"
#include "tests/smtp/sender_check_test_session.h"
#include "tests/smtp/spf_scripted_lookup.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/net/dnsbl_zones.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/server_process.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The tests fill a session with settings, scripted SPF records and block-list zones, then drive
// the check list by hand: BuildChecks makes the checks the settings ask for, Reset arms those of a
// phase, Run is repeated while it answers pending, and WriteResults puts the outcome into a
// message. Settings must be in place before Mail, and a data phase needs the message set and its
// own Reset first. Lookups at the block-list server take real time, so runs are repeated in a
// bounded wait, while timeouts are brought about by moving the session's clock. The server is
// shared by the suite; session, checks and reply are new for each test.
constexpr int kWeight = 1, kMark = 2, kBlock = 3, kReject = 4, kAllow = 5;

std::string Text(const CStr& text)
{
    // A CStr without data must have length 0 here, as the empty literal stands in for it.
    // Otherwise the length decides, not a terminating zero.
    return std::string(text.data ? text.data : "", text.length);
}

std::string Meta(CEmail& email, const char* name)
{
    const char* value = email.metaValues.Get(name);
    return value ? value : "(none)";
}

// GoogleTest makes a new object of this class for each test, so changed settings do not leak into
// the next one. What must outlive a test is static.
class SenderCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The suite takes ownership as a plain pointer and frees it in TearDownTestSuite. If the
        // start fails the pointer is null and startError keeps the reason for SetUp to report.
        server = StartBlockListServer(port, startError).release();
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp skipped the test, so the socket is closed only
        // if SilentServer opened one.
        if (silent >= 0)
            close(silent);
    }
    void SetUp() override
    {
        // This has to come before the server assertion: without dnsmasq the server is null as
        // well, and the test should be skipped rather than fail.
        if (!ProgramAvailable(kDnsmasqPath))
            GTEST_SKIP() << "dnsmasq is not installed";
        ASSERT_NE(server, nullptr) << startError;
    }

    // Zones with action on the DNSL (or RHSL) list, asking the test server.
    void Zones(bool rhsl, const char* zones, int action, int serverPort = 0)
    {
        // AddZones makes the list if there is none and otherwise adds to it, so a test that wants
        // a list with new zones alone resets it first.
        session.settings.AddZones(rhsl, zones, action);
        CDNSBlockList* list = rhsl ? session.settings.rhsl.get() : session.settings.dnsl.get();
        ASSERT_NE(list, nullptr);
        // Port 0 stands for the suite's own server; SilentServer's port is passed to get a lookup
        // that cannot finish.
        list->SetServers({"127.0.0.1"}, serverPort ? serverPort : port);
    }
    // A server on loopback that takes every question and answers none,
    // until the test ends: its port.
    int SilentServer()
    {
        // The socket is bound but not read. Questions therefore queue up in the kernel without a
        // port-unreachable error coming back, and the asking side can end by its timeout alone.
        silent = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The address was bound with port 0, so the kernel chose a free port, which has to be
        // asked for here.
        socklen_t length = sizeof address;
        getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    // The prefix of the key names the kind of lookup: spf: here, a: and aaaa: where tests script
    // addresses. A second call for a domain replaces its record.
    void SPF(const char* domain, const char* record) { session.spfAnswers.answers[std::string("spf:") + domain] = record; }

    // A new message: MAIL resets both phases.
    void Mail()
    {
        // The checks are built anew from the current settings, so a changed setting takes effect
        // with the next Mail. The reply is not cleared here; tests that expect an empty one clear
        // it themselves.
        session.BuildChecks(checks);
        checks.Reset(kCheckPhaseMail | kCheckPhaseData, session.clock);
    }
    // Runs phase until no check is pending (bounded); the run's answer.
    int RunPhase(int phase)
    {
        int rc = kCheckPending;
        // The answer is stored from inside the condition, so the last one survives the wait. If
        // the time runs out, it is still kCheckPending and the caller's comparison fails.
        WaitUntil([&] { return (rc = checks.Run(session, phase, reply)) != kCheckPending; });
        return rc;
    }
    std::unique_ptr<CEmail> Message(const std::string& head)
    {
        auto email = std::make_unique<CEmail>();
        // head must end its last line with CRLF, because the Subject field is joined directly to
        // it.
        AttachRaw(*email, head + "Subject: test\r\n\r\nbody\r\n");
        return email;
    }
    const CSenderCheck& Check(int kind)
    {
        // With -1 the check is found whatever its phase. Where two checks of one kind exist, as
        // SPF for the envelope sender and for From, a test names the phase itself.
        const CSenderCheck* found = checks.Find(kind, -1);
        EXPECT_NE(found, nullptr);
        return *found;
    }

    SenderCheckTestSession session;
    CSenderCheckList checks;
    CStr reply;
    int silent = -1;  // SilentServer's socket
    static inline ServerProcess* server = nullptr;
    static inline int port = 0;
    static inline std::string startError;
};

TEST_F(SenderCheckTest, WithoutHeaderAddressesEveryCheckRunsAtMailAndItsResultsGoIntoTheMessage)
{
    Zones(false, "zone.test", kBlock);
    Zones(true, "dbl.test", kWeight);
    session.settings.spfEnable = true;
    SPF("spammer.test", "v=spf1 ?all");
    Mail();
    // One check for each of DNSL, RHSL and SPF. Neither header addresses nor the From check are
    // switched on, so nothing is left for the data phase.
    ASSERT_EQ(checks.Checks().size(), 3u);
    EXPECT_FALSE(checks.HasActive(kCheckPhaseData));
    EXPECT_EQ(RunPhase(kCheckPhaseMail), kCheckAccepted) << "block and weight do not stop the message";
    EXPECT_EQ(Text(Check(kSenderCheckDNSL).action), "block");
    EXPECT_EQ(Text(Check(kSenderCheckRHSL).action), "weight");
    EXPECT_EQ(Text(Check(kSenderCheckSPF).resultText), "Neutral");
    for (const char* line : {"DNSL checking IP 192.0.2.1", "RHSL checking sender spammer.test",
                             "SPF checking sender someone@spammer.test",
                             "SPF SMTP Sender check accepted sender 'someone@spammer.test': Neutral"})
        EXPECT_TRUE(session.log.Has(line)) << line;
    // With no active check the data phase is accepted without undoing what the mail phase found.
    EXPECT_EQ(RunPhase(kCheckPhaseData), kCheckAccepted);
    EXPECT_EQ(session.blockedIPs + session.blockedSenders, 0);

    auto email = Message("From: someone@spammer.test\r\n");
    checks.WriteResults(*email);
    EXPECT_EQ(Meta(*email, "DNSL"), "zone.test");
    EXPECT_EQ(Meta(*email, "DNSLaction"), "block");
    EXPECT_EQ(Meta(*email, "RHSL"), "dbl.test");
    EXPECT_EQ(Meta(*email, "RHSLaction"), "weight");
    EXPECT_EQ(Meta(*email, "spf"), "Neutral");
    EXPECT_EQ(Meta(*email, "spfaction"), "none");
    // The listing has the block action and so stands under DNSL; a listing that allows is written
    // under DNSWL instead.
    EXPECT_EQ(Meta(*email, "DNSWL"), "(none)");

    // A new message starts over; without the settings the checks go.
    session.settings.dnsl.reset();
    session.settings.rhsl.reset();
    session.settings.spfEnable = false;
    Mail();
    EXPECT_TRUE(checks.Checks().empty());
}

TEST_F(SenderCheckTest, AClientBehindAHeaderRelayIsCheckedByItsReceivedAddressWhenTheDataAreComplete)
{
    Zones(false, "zone.test", kReject);
    session.settings.spfEnable = true;
    session.settings.spfFailAction = kSPFActionReject;
    session.settings.ipMime = true;
    const char* relays[] = {"203.0.113.9"};
    // The client matches this relay list, so its own address says nothing about the sender and the
    // checks must take the one in the Received field.
    session.settings.ipMimeList = std::make_unique<CIPPatternList>(1, relays);
    session.client = "203.0.113.9";
    SPF("spammer.test", "v=spf1 -all");
    Mail();
    // The lists wait for the header address and have no part in the mail phase. SPF belongs to
    // both phases, yet looks nothing up in the first, as the empty list of questions shows.
    EXPECT_EQ(Check(kSenderCheckDNSL).phases, kCheckPhaseData);
    EXPECT_EQ(Check(kSenderCheckSPF).phases, kCheckPhaseMail | kCheckPhaseData);
    EXPECT_EQ(RunPhase(kCheckPhaseMail), kCheckAccepted) << "no address before the data";
    EXPECT_TRUE(session.spfAnswers.asked.empty());

    session.message = Message("Received: from inner (inner [192.0.2.1]) by 203.0.113.9; Tue, 3 Jun 2008 10:00:00 +0000\r\n");
    checks.Reset(kCheckPhaseData, session.clock);
    EXPECT_EQ(RunPhase(kCheckPhaseData), kCheckRejected);
    // SPF answered first and failed the envelope sender for the Received
    // address; the reply is the DNSL's, the first check in order.
    EXPECT_TRUE(session.log.Has("SPF SMTP Sender check rejected sender 'someone@spammer.test': [192.0.2.1]: Failed, rejected"));
    EXPECT_TRUE(session.log.Has("DNSL rejected IP '192.0.2.1' (zone.test)"));
    EXPECT_EQ(Text(reply), "554 Service unavailable; IP [192.0.2.1] blocked using zone.test\r\n");
    // Both rejections are counted although the client is given a single reply.
    EXPECT_EQ(session.blockedIPs, 1);
    EXPECT_EQ(session.blockedSenders, 1);
}

TEST_F(SenderCheckTest, AnAllowEndsTheRunAndMarksTheMessage)
{
    Zones(false, "allow.test", kAllow);
    Zones(true, "dbl.test", kReject);
    Mail();
    // The sender's domain is listed in dbl.test with the reject action, so the run would end in a
    // rejection if the allow did not take precedence.
    EXPECT_EQ(RunPhase(kCheckPhaseMail), kCheckAllowed);
    EXPECT_TRUE(session.log.Has("DNSL whitelisted IP '192.0.2.1' (allow.test)"));
    auto email = Message("From: someone@spammer.test\r\n");
    checks.WriteResults(*email);
    EXPECT_EQ(Meta(*email, "DNSWL"), "allow.test");
    EXPECT_EQ(Meta(*email, "DNSWLaction"), "allow");
    EXPECT_EQ(Meta(*email, "DNSL"), "(none)");
    // The allow also becomes a header field of the message, besides the meta values.
    EXPECT_NE(Serialised(*email).find("X-DNSWL: allow.test\r\n"), std::string::npos);
}

TEST_F(SenderCheckTest, RejectionsReplyAndCount)
{
    struct Case {
        const char* what;
        bool rhsl;
        const char* sender;
        const char* reply;
        const char* logLine;
    } const cases[] = {
        {"DNSL", false, "someone@clean.test", "554 Service unavailable; IP [192.0.2.1] blocked using zone.test\r\n",
         "DNSL rejected IP '192.0.2.1' (zone.test)"},
        {"RHSL", true, "someone@spammer.test",
         "554 Service unavailable; sender domain [spammer.test] blocked using dbl.test\r\n",
         "RHSL rejected sender domain 'spammer.test' (dbl.test)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both lists are dropped so that the zones of the row before do not take part in this one.
        session.settings.dnsl.reset();
        session.settings.rhsl.reset();
        Zones(c.rhsl, c.rhsl ? "dbl.test" : "zone.test", kReject);
        session.sender.Parse(c.sender);
        session.blockedIPs = session.blockedSenders = 0;
        // An empty list keeps the results of the row before out of this one.
        checks = CSenderCheckList();
        Mail();
        EXPECT_EQ(RunPhase(kCheckPhaseMail), kCheckRejected);
        EXPECT_EQ(Text(reply), c.reply);
        EXPECT_TRUE(session.log.Has(c.logLine));
        // An address listing counts as a blocked IP, a domain listing as a blocked sender.
        EXPECT_EQ(c.rhsl ? session.blockedSenders : session.blockedIPs, 1);
    }

    // SPF: each action on a fail and a soft fail; a record that gives no
    // verdict (PermError) is accepted under every action.
    struct SPFCase {
        // The PermError rows hold terms that cannot be evaluated: an include of a domain without a
        // record, an unknown word, an argument to all, a prefix length with a leading zero, and an
        // IPv6 prefix on ip4. The last row differs: foo=bar is an unknown modifier, which is
        // ignored, so -all still fails the sender.
        const char* record;
        int action;
        int result;
        const char* text;
        // A blocked sender is accepted for now and marked block for later; a rejected one has none
        // here, since the reply already settles it.
        const char* checkAction;
    } const spfCases[] = {
        {"v=spf1 -all", kSPFActionAccept, kCheckAccepted, "Failed, ignored", "none"},
        {"v=spf1 -all", kSPFActionBlock, kCheckAccepted, "Failed, blocked", "block"},
        {"v=spf1 -all", kSPFActionReject, kCheckRejected, "Failed, rejected", "none"},
        {"v=spf1 ~all", kSPFActionAccept, kCheckAccepted, "Soft Fail, accepted", "none"},
        {"v=spf1 ~all", kSPFActionBlock, kCheckAccepted, "Soft Fail, blocked", "block"},
        {"v=spf1 ~all", kSPFActionReject, kCheckRejected, "Soft Fail, rejected", "none"},
        {"v=spf1 +all", kSPFActionReject, kCheckAccepted, "Pass", "none"},
        {"v=spf1 ?include:nothing.test", kSPFActionReject, kCheckAccepted, "PermError", "none"},
        {"v=spf1 moo", kSPFActionReject, kCheckAccepted, "PermError", "none"},
        {"v=spf1 -all:foobar", kSPFActionReject, kCheckAccepted, "PermError", "none"},
        {"v=spf1 -ip4:192.0.2.1/033", kSPFActionReject, kCheckAccepted, "PermError", "none"},
        {"v=spf1 -ip4:192.0.2.1//32", kSPFActionReject, kCheckAccepted, "PermError", "none"},
        {"v=spf1 -all foo=bar", kSPFActionReject, kCheckRejected, "Failed, rejected", "none"},
    };
    session.settings.dnsl.reset();
    session.settings.rhsl.reset();
    session.settings.spfEnable = true;
    for (const SPFCase& c : spfCases) {
        SCOPED_TRACE(std::string(c.record) + " " + std::to_string(c.action));
        // One action serves both results, so a row's record alone decides whether a fail or a soft
        // fail is tested.
        session.settings.spfFailAction = session.settings.spfSoftFailAction = c.action;
        SPF("spammer.test", c.record);
        // Without this an accepted row would still show the reply of an earlier rejection.
        reply.Set(0, nullptr);
        Mail();
        EXPECT_EQ(RunPhase(kCheckPhaseMail), c.result);
        EXPECT_EQ(Text(Check(kSenderCheckSPF).resultText), c.text);
        EXPECT_EQ(Text(Check(kSenderCheckSPF).action), c.checkAction);
        EXPECT_EQ(Text(reply), c.result == kCheckRejected ? "550 5.7.1 SPF SMTP Sender: check failed for IP 192.0.2.1\r\n" : "");
    }

    // A DNS server that fails during the check: the sender is asked to try
    // again later where a fail is rejected, and accepted otherwise.
    session.spfAnswers.failing.insert("a:fails.test");
    // exists asks for an A record, the lookup scripted to fail. It stands before -all, so the
    // evaluation ends in a temporary error and does not reach the fail.
    SPF("spammer.test", "v=spf1 exists:fails.test -all");
    for (int action : {kSPFActionAccept, kSPFActionBlock, kSPFActionReject}) {
        SCOPED_TRACE(action);
        session.settings.spfFailAction = session.settings.spfSoftFailAction = action;
        session.blockedSenders = 0;
        reply.Set(0, nullptr);
        Mail();
        const bool deferred = action == kSPFActionReject;
        // A deferral is reported as kCheckRejected too, because the message is not taken; what
        // sets it apart is the 451 reply and the counter left at 0.
        EXPECT_EQ(RunPhase(kCheckPhaseMail), deferred ? kCheckRejected : kCheckAccepted);
        EXPECT_EQ(Text(Check(kSenderCheckSPF).resultText), deferred ? "TempError, deferred" : "TempError, accepted");
        EXPECT_EQ(Text(reply), deferred ? "451 4.4.3 SPF SMTP Sender: temporary DNS error checking IP 192.0.2.1\r\n" : "");
        EXPECT_EQ(session.blockedSenders, 0);
    }

    // A domain's explanation makes the reply three lines.
    session.settings.spfFailAction = kSPFActionReject;
    SPF("spammer.test", "v=spf1 -all");
    Mail();
    EXPECT_EQ(RunPhase(kCheckPhaseMail), kCheckRejected);
    CSenderCheck& spf = *checks.Find(kSenderCheckSPF, -1);
    // The record has no explanation of its own, so the check is put back to pending, its SPF state
    // is filled by hand, and a single Poll composes the reply.
    spf.result = kCheckPending;
    spf.spf->Clear();
    spf.spf->ip.AppendSz("192.0.2.1");
    spf.spf->sender.AppendSz("someone@spammer.test");
    spf.spf->explanation.AppendSz("Not our server");
    reply.Set(0, nullptr);
    checks.Poll(session, spf, reply);
    // In an SMTP reply of several lines the code is followed by a hyphen on all but the last. The
    // domain in the second line comes from the sender set above.
    EXPECT_EQ(Text(reply), "550-5.7.1 SPF SMTP Sender: check failed for IP 192.0.2.1\r\n"
                           "550-5.7.1 The domain spammer.test explains:\r\n"
                           "550 5.7.1 Not our server\r\n");
}

// An IPv6 client is checked by the IPv6 terms of the record and named in
// the reply.
TEST_F(SenderCheckTest, AnIPv6ClientIsCheckedByItsAddress)
{
    session.settings.spfEnable = true;
    session.settings.spfFailAction = kSPFActionReject;
    session.client = "2001:db8::5";
    struct Case {
        const char* record;
        int result;
        const char* text;
    } const cases[] = {
        {"v=spf1 ip4:0.0.0.0/0 -ip6:2001:db8::/32", kCheckRejected, "Failed, rejected"},
        {"v=spf1 a//64 -all", kCheckAccepted, "Pass"},
        {"v=spf1 a -all", kCheckRejected, "Failed, rejected"},
    };
    // The a term looks up AAAA records for an IPv6 client, so the address is scripted under that
    // prefix.
    session.spfAnswers.answers["aaaa:spammer.test"] = "2001:db8::1";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        SPF("spammer.test", c.record);
        reply.Set(0, nullptr);
        Mail();
        EXPECT_EQ(RunPhase(kCheckPhaseMail), c.result);
        EXPECT_EQ(Text(Check(kSenderCheckSPF).resultText), c.text);
        EXPECT_EQ(Text(reply), c.result == kCheckRejected ? "550 5.7.1 SPF SMTP Sender: check failed for IP 2001:db8::5\r\n" : "");
    }
}

TEST_F(SenderCheckTest, TheFromAddressIsCheckedWhenTheDataAreComplete)
{
    session.settings.spfEnable = true;
    session.settings.spfMimeFrom = true;
    session.settings.spfFailAction = kSPFActionReject;
    SPF("spammer.test", "v=spf1 +all");
    SPF("forged.test", "v=spf1 -all");
    Mail();
    // Both are SPF checks: one for the envelope sender at MAIL, one for the From address once the
    // data are there.
    ASSERT_EQ(checks.Checks().size(), 2u);
    EXPECT_EQ(RunPhase(kCheckPhaseMail), kCheckAccepted);
    session.message = Message("From: Boss <boss@forged.test>\r\n");
    // Resetting the data phase alone leaves the envelope sender's Pass in place, which the last
    // line of the test relies on.
    checks.Reset(kCheckPhaseData, session.clock);
    EXPECT_EQ(RunPhase(kCheckPhaseData), kCheckRejected);
    EXPECT_EQ(Text(reply), "550 5.7.1 SPF MIME From: check failed for IP 192.0.2.1\r\n");
    EXPECT_TRUE(session.log.Has("SPF checking From boss@forged.test"));
    EXPECT_EQ(Text(checks.Find(kSenderCheckSPF, kCheckPhaseMail)->resultText), "Pass") << "phase 1 results stay";
}

TEST_F(SenderCheckTest, SkippedClientsAndSendersAreNotLookedUp)
{
    Zones(false, "zone.test", kReject);
    Zones(true, "dbl.test", kReject);
    session.settings.spfEnable = true;
    session.settings.spfFailAction = kSPFActionReject;
    SPF("spammer.test", "v=spf1 -all");
    SPF("gmail.com", "v=spf1 -all");
    struct Case {
        const char* what;
        // Changes the row's session before the checks are built, since settings and client decide
        // what is built and started.
        std::function<void(SenderCheckTestSession&)> make;
        const char* logLine;
        // Whether the two lists, and SPF, still run. An explicitly allowed client or sender is
        // spared the lists but not SPF, while authentication spares it both.
        bool listsRun;
        bool spfRuns;
    } const cases[] = {
        {"a private client", [](SenderCheckTestSession& s) { s.client = "10.1.2.3"; },
         "Not checking DNSL as client 10.1.2.3 is a LAN IP address", false, false},
        {"a client allowed to relay", [](SenderCheckTestSession& s) { s.relayIPs.insert(s.client); },
         "Not checking DNSL as client 192.0.2.1 as is allowed to relay", false, false},
        {"an explicitly allowed client", [](SenderCheckTestSession& s) { s.explicitlyAllowed = true; },
         "Not checking RHSL as client 192.0.2.1 is on the AllowedIP list", false, true},
        {"an authenticated session", [](SenderCheckTestSession& s) { s.authenticated = true; },
         "Not SPF checking IP 192.0.2.1: client has authenticated", false, false},
        {"an allowed sender", [](SenderCheckTestSession& s) { s.senderAllowed = true; }, "DNSL accepted IP 192.0.2.1", false, true},
        {"a sender excluded from SPF",
         [](SenderCheckTestSession& s) {
             s.settings.spfSkipAddresses = std::make_unique<CWildList>(1, 0);
             s.settings.spfSkipAddresses->AddCopy("*@spammer.test");
         },
         "Not SPF checking sender someone@spammer.test: '*@spammer.test' excluded from spf checks", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // What a row changes is not undone, so each works on a session of its own.
        SenderCheckTestSession fresh;
        // The lists, already pointed at the test server, are lent to the row by swapping and go
        // back at its end; without the second swap the next row would have none.
        std::swap(fresh.settings.dnsl, session.settings.dnsl);
        std::swap(fresh.settings.rhsl, session.settings.rhsl);
        fresh.settings.spfEnable = true;
        fresh.settings.spfFailAction = kSPFActionReject;
        fresh.spfAnswers.answers = session.spfAnswers.answers;
        c.make(fresh);
        CSenderCheckList list;
        fresh.BuildChecks(list);
        list.Reset(kCheckPhaseMail, fresh.clock);
        CStr answer;
        int rc = kCheckPending;
        WaitUntil([&] { return (rc = list.Run(fresh, kCheckPhaseMail, answer)) != kCheckPending; });
        EXPECT_TRUE(fresh.log.Has(c.logLine)) << c.logLine;
        // The client, the sender's domain and the SPF record would each cause a rejection, so an
        // accepted run means that no check was carried out.
        EXPECT_EQ(rc, c.listsRun || c.spfRuns ? kCheckRejected : kCheckAccepted);
        for (const auto& check : list.Checks())
            EXPECT_EQ(check->active, check->kind == kSenderCheckSPF ? c.spfRuns : c.listsRun) << CheckKindName(check->kind);
        // The scripted lookup notes its questions, which shows that a skipped SPF check asked
        // nothing at all.
        EXPECT_EQ(fresh.spfAnswers.asked.empty(), !c.spfRuns);
        std::swap(fresh.settings.dnsl, session.settings.dnsl);
        std::swap(fresh.settings.rhsl, session.settings.rhsl);
    }

    // A sender at a well-known domain gets no RHSL lookup.
    session.sender.Parse("someone@gmail.com");
    session.settings.spfEnable = false;
    Mail();
    CStr answer;
    // One pass is enough, because whether a check is skipped is settled when it starts. The DNSL
    // lookup may still be under way and its answer does not matter here.
    checks.Run(session, kCheckPhaseMail, answer);
    EXPECT_FALSE(Check(kSenderCheckRHSL).active);
    EXPECT_TRUE(session.log.Has("RHSL accepted sender gmail.com"));
}

// SPF answers held back (kDnsWaiting) while held is set.
class HeldSPFLookup : public ScriptedSPFLookup {
public:
    bool held = true;
    int LookupSPF(const char* domain, CStr& text) override
    {
        // While held, the question does not reach the scripted lookup, so text stays untouched and
        // nothing is noted as asked.
        return held ? kDnsWaiting : ScriptedSPFLookup::LookupSPF(domain, text);
    }
};

// The session's command step runs the checks once a pass with a reply of
// that pass: a check that rejected in an earlier pass, while another was
// still pending, still gives its reply when the last one answers. Checks
// that reject give the reply of the first of them in order.
TEST_F(SenderCheckTest, ARejectionInAnEarlierPassIsStillReplied)
{
    auto runPass = [this](CStr& passReply) {
        // Clearing the reply imitates a new pass of the session, so text from an earlier pass
        // cannot be mistaken for this one's.
        passReply.Set(0, nullptr);
        return checks.Run(session, kCheckPhaseMail, passReply);
    };
    CStr passReply;

    // SPF fails at once while the DNSL server never answers.
    Zones(false, "zone.test", kReject, SilentServer());
    session.settings.spfEnable = true;
    session.settings.spfFailAction = kSPFActionReject;
    SPF("spammer.test", "v=spf1 -all");
    Mail();
    EXPECT_EQ(runPass(passReply), kCheckPending) << "the checks start";
    EXPECT_EQ(runPass(passReply), kCheckPending);
    // SPF has its verdict, but the run stays pending as long as the DNSL check does.
    EXPECT_EQ(Check(kSenderCheckSPF).result, kCheckRejected);
    // Moving the clock just past the limit ends the lookup without a real wait.
    session.clock += CSenderCheckSettings::kListTimeout + 1;
    EXPECT_EQ(runPass(passReply), kCheckRejected);
    // The timed-out list raises no objection, so the rejection and its reply are SPF's.
    EXPECT_EQ(Check(kSenderCheckDNSL).result, kCheckTimedOut);
    EXPECT_EQ(Text(passReply), "550 5.7.1 SPF SMTP Sender: check failed for IP 192.0.2.1\r\n");

    // The DNSL listing comes while SPF waits; SPF then fails too, and the
    // DNSL reply, first in order, is the one given.
    session.settings.dnsl.reset();
    // The new list asks the suite's dnsmasq in place of the silent server, so this time the
    // listing does arrive.
    Zones(false, "zone.test", kReject);
    HeldSPFLookup held;
    held.answers = session.spfAnswers.answers;
    // The settings hold a plain pointer to a local object, which is why the last line of the test
    // points them back at the session's own lookup.
    session.settings.spfLookup = &held;
    checks = CSenderCheckList();
    Mail();
    // The DNSL answer comes from a real server and takes an unknown number of passes; SPF cannot
    // finish meanwhile, which fixes the order of the two answers.
    WaitUntil([&] {
        runPass(passReply);
        return Check(kSenderCheckDNSL).result != kCheckPending;
    });
    ASSERT_EQ(Check(kSenderCheckDNSL).result, kCheckRejected);
    EXPECT_EQ(Check(kSenderCheckSPF).result, kCheckPending);
    held.held = false;
    // SPF is answered from memory once released, so this single pass completes the run.
    EXPECT_EQ(runPass(passReply), kCheckRejected);
    EXPECT_EQ(Check(kSenderCheckSPF).result, kCheckRejected);
    EXPECT_EQ(Text(passReply), "554 Service unavailable; IP [192.0.2.1] blocked using zone.test\r\n");
    session.settings.spfLookup = &session.spfAnswers;
}

TEST_F(SenderCheckTest, ATimedOutListingIsNoResult)
{
    Zones(false, "zone.test", kReject, SilentServer());
    Mail();
    // The first pass starts the lookup and the second finds it unanswered; both happen before the
    // clock moves.
    EXPECT_EQ(checks.Run(session, kCheckPhaseMail, reply), kCheckPending);
    EXPECT_EQ(checks.Run(session, kCheckPhaseMail, reply), kCheckPending);
    session.clock += CSenderCheckSettings::kListTimeout + 1;
    // The client is listed with the reject action, yet without an answer the message is accepted.
    EXPECT_EQ(RunPhase(kCheckPhaseMail), kCheckAccepted);
    EXPECT_EQ(Check(kSenderCheckDNSL).result, kCheckTimedOut);
    auto email = Message("From: a@b.test\r\n");
    checks.WriteResults(*email);
    // A timeout leaves no trace in the meta values either, so it cannot be taken for a listing.
    EXPECT_EQ(Meta(*email, "DNSL"), "(none)");
}

}  // namespace

namespace {

TEST(SenderCheckSettingsTest, TheSectionsKeysGiveTheListsAndTheSPFSettings)
{
    CXMLDocument descriptor;
    ASSERT_TRUE(LoadShippedDescriptor(descriptor));
    CConfig config;
    // The zone lists are written with a comma, a comma and a blank, and a bar, so the counts and
    // names below also test how they are split.
    config.LoadText("[SMTPServer]\nIPMime=1\nIPMimeList=203.0.113.9,198.51.100.*\nSPFEnable=1\nSPFMimeFrom=1\nSPFDebug=1\n"
                    "SPFFailAction=Reject\nSPFSoftFailAction=Block\nSPFSkipIPList=192.0.2.*\n"
                    "SPFSkipAddr=*@example.test\nDNSLBlock=zone.test, mark.test\nDNSLAllow=allow.test\n"
                    "RHSLReject=dbl.test|one.test\n");
    LinesLog log("smtpin", kLogDebug);
    CSenderCheckSettings settings;
    // The third argument says whether the spam blocker's section applies; the second call below
    // passes false.
    settings.Configure(config, descriptor.root, true, &log);
    EXPECT_TRUE(settings.UsesHeaderIP("198.51.100.20"));
    EXPECT_FALSE(settings.UsesHeaderIP("192.0.2.1"));
    EXPECT_TRUE(settings.spfEnable);
    EXPECT_TRUE(settings.spfMimeFrom);
    // SPFDebug=1 gives SPF a log with a name of its own.
    ASSERT_NE(settings.spfLog, nullptr);
    EXPECT_STREQ(settings.spfLog->GetName(), "spf");
    EXPECT_EQ(settings.spfFailAction, kSPFActionReject);
    EXPECT_EQ(settings.spfSoftFailAction, kSPFActionBlock);
    ASSERT_NE(settings.spfSkipIPs, nullptr);
    // Find gives an index, so 0 is a match as well; the same holds for FindMatchSz below, which
    // also ignores upper and lower case.
    EXPECT_GE(settings.spfSkipIPs->Find("192.0.2.77"), 0);
    ASSERT_NE(settings.spfSkipAddresses, nullptr);
    EXPECT_GE(settings.spfSkipAddresses->FindMatchSz("Someone@Example.test"), 0);
    ASSERT_NE(settings.dnsl, nullptr);
    // The two block zones come first and the allow zone after them, in one list, so index 1 is
    // mark.test with its blank removed and index 2 has the allow action.
    ASSERT_EQ(settings.dnsl->IPZones().size(), 3u);
    EXPECT_EQ(settings.dnsl->IPZones()[1]->name, "mark.test");
    EXPECT_EQ(settings.dnsl->IPZones()[2]->action, kAllow);
    EXPECT_EQ(settings.dnsl->GetTimeout(), CSenderCheckSettings::kListTimeout);
    ASSERT_NE(settings.rhsl, nullptr);
    ASSERT_EQ(settings.rhsl->NameZones().size(), 2u);
    EXPECT_EQ(settings.rhsl->NameZones()[1]->action, kReject);
    for (const char* line : {"Using IP from MIME headers for IPs 203.0.113.9,198.51.100.*",
                             "Not SPF checking IPs 192.0.2.*", "Not SPF checking addresses *@example.test"})
        EXPECT_TRUE(log.Has(line)) << line;

    // Without the spam blocker's section only the header relays are read.
    settings.Configure(config, descriptor.root, false, nullptr);
    // The same object is configured a second time, so the checks that follow also show that the
    // earlier lists, log and SPF settings were cleared.
    EXPECT_TRUE(settings.UsesHeaderIP("203.0.113.9"));
    EXPECT_FALSE(settings.spfEnable);
    EXPECT_EQ(settings.spfLog, nullptr);
    EXPECT_EQ(settings.spfSkipIPs, nullptr);
    EXPECT_EQ(settings.dnsl, nullptr);
    EXPECT_EQ(settings.rhsl, nullptr);
}

}  // namespace
