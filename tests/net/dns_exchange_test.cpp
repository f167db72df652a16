// DNS exchanges with real servers on loopback: dnsmasq for the ordinary
// answers of every lookup kind, the odd python3 server for truncation,
// missing recursion, forged replies, looping names and error codes.
#include "dns_test_servers.h"
#include "tests/support/net/loopback_port.h"
#include "platform/thread.h"
#include "net/dns_answer.h"
#include "net/dns_exchange.h"
#include "net/dns_result.h"
#include "net/dns_wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One question and what must come of it. The kind selects how the answer is read, qtype is what is
// asked on the wire, and several kinds share the TXT type.
struct AnswerCase {
    int kind;
    int qtype;
    const char* name;
    int result;                      // of ParseDNSAnswer
    std::vector<std::string> items;  // the text's comma-separated items, in any order
};

// Splits at commas and sorts, so that a server may return its records in any order. Empty pieces
// are kept: ",5:mx.real.test." gives an empty item and the MX item, and an empty text gives one
// empty item.
std::vector<std::string> SortedItems(const std::string& text)
{
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        // At the last item comma is npos, and the resulting huge length makes substr take the rest
        // of the text.
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    std::sort(items.begin(), items.end());
    return items;
}

CDNSTarget TargetAt(int port)
{
    CDNSTarget target;
    target.server = "127.0.0.1";
    target.port = port;
    target.timeoutSeconds = 5;
    return target;
}

// Asks, reads the answer and checks it against the case.
void Check(const CDNSTarget& target, const AnswerCase& c)
{
    SCOPED_TRACE(c.name);
    CStr reply;
    // The query itself has to succeed even in cases that expect an error. A reply with an error
    // code is still a reply, and ParseDNSAnswer is what turns it into a result such as
    // kDnsNameError.
    ASSERT_EQ(DNSQuery(target, 0, c.qtype, c.name, 1, reply), kDnsOk);
    CStr text;
    uint32_t ttl = 0;
    ASSERT_EQ(ParseDNSAnswer(c.kind, reinterpret_cast<const unsigned char*>(reply.data), reply.length, text, &ttl),
              c.result);
    // Error cases end here, as they have no items to compare.
    if (c.result != kDnsOk)
        return;
    std::vector<std::string> expected = c.items;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SortedItems(std::string(text.data ? text.data : "", text.length)), expected);
}

// The number of questions the odd server has seen for name.
int SeenCount(const CDNSTarget& target, const std::string& name)
{
    // Asks the server for a TXT record under the count prefix and reads the number from its text.
    // A failed query or answer gives -1, which no expected count equals.
    CStr reply;
    CStr text;
    uint32_t ttl = 0;
    if (DNSQuery(target, 0, kDnsTypeTXT, ("count." + name).c_str(), 1, reply) != kDnsOk ||
        ParseDNSAnswer(kDnsKindTXT, reinterpret_cast<const unsigned char*>(reply.data), reply.length, text, &ttl) !=
            kDnsOk)
        return -1;
    return std::atoi(text.data);
}

class DnsExchange : public ::testing::Test {
protected:
    // GTEST_SKIP leaves only this helper and not the test that called it, which is why the tests
    // check IsSkipped right after starting a server.
    void StartDnsmasq()
    {
        if (!ProgramAvailable(kDnsmasqPath))
            GTEST_SKIP() << "dnsmasq is not installed";
        std::string error;
        ASSERT_TRUE(server.StartDnsmasq(error)) << error;
    }
    void StartOdd()
    {
        if (!ProgramAvailable(kDebianPython))
            GTEST_SKIP() << "python3 is not installed";
        std::string error;
        ASSERT_TRUE(server.StartOddServer(error)) << error;
    }

    DnsTestServer server;
};

TEST_F(DnsExchange, EveryKindReadsTheAnswersOfARealServer)
{
    StartDnsmasq();
    if (IsSkipped())
        return;
    // MX items are written as preference, colon and host with its final dot; addresses carry no
    // dot at the end. The last two rows differ in kind: one name does not exist, the other exists
    // but has no MX record.
    const AnswerCase cases[] = {
        {kDnsKindMX, kDnsTypeMX, "example.test", kDnsOk,
         {"10:mail-a.example.test.", "20:mail-b.example.test.", "5:127.0.0.1."}},
        // The CNAME comes first, so the first MX item carries a comma.
        {kDnsKindMX, kDnsTypeMX, "alias.example.test", kDnsOk,
         {"", "10:mail-a.example.test.", "20:mail-b.example.test.", "5:127.0.0.1."}},
        {kDnsKindA, kDnsTypeA, "mail-a.example.test", kDnsOk, {"127.0.0.21"}},
        {kDnsKindPTR, kDnsTypePTR, "21.0.0.127.in-addr.arpa", kDnsOk, {"mail-a.example.test."}},
        {kDnsKindSPF, kDnsTypeTXT, "example.test", kDnsOk, {"v=spf1 ip4:127.0.0.21 -all"}},
        {kDnsKindDKIMKey, kDnsTypeTXT, "sel._domainkey.example.test", kDnsOk, {"v=DKIM1; k=rsa; p=MIGfMA0"}},
        {kDnsKindA, kDnsTypeA, "nothere.example.test", kDnsNameError, {}},
        {kDnsKindMX, kDnsTypeMX, "mail-a.example.test", kDnsEmptyResponse, {}},
    };
    CDNSTarget target = TargetAt(server.Port());
    for (const AnswerCase& c : cases)
        Check(target, c);
}

TEST_F(DnsExchange, AnAnswerTooLongForUDPComesOverTCP)
{
    StartDnsmasq();
    if (IsSkipped())
        return;
    CStr reply;
    // 800 characters do not fit into the 512 bytes of a classic UDP reply, so the full text can
    // arrive only if the query moves on to TCP.
    ASSERT_EQ(DNSQuery(TargetAt(server.Port()), 0, kDnsTypeTXT, "big.example.test", 1, reply), kDnsOk);
    CStr text;
    uint32_t ttl = 0;
    ASSERT_EQ(ParseDNSAnswer(kDnsKindTXT, reinterpret_cast<const unsigned char*>(reply.data), reply.length, text, &ttl),
              kDnsOk);
    // A single TXT string holds at most 255 bytes, so this length also shows that at least four
    // strings were joined without separators.
    EXPECT_EQ(text.length, 800);
    EXPECT_EQ(ttl, 300u);
}

TEST_F(DnsExchange, OddAnswersAreReadOrRefused)
{
    StartOdd();
    if (IsSkipped())
        return;
    // The odd server's replies split into readable ones and refused ones. Text sent in parts is
    // joined for both SPF and DKIM kinds, and the looping name must end in kDnsBadResponse instead
    // of being followed forever. SERVFAIL and REFUSED give the same result, while FORMERR counts
    // as a bad response.
    const AnswerCase cases[] = {
        {kDnsKindMX, kDnsTypeMX, "truncated.test", kDnsOk, {"10:mx.truncated.test."}},
        {kDnsKindMX, kDnsTypeMX, "cname.test", kDnsOk, {"", "5:mx.real.test."}},
        {kDnsKindA, kDnsTypeA, "spoofed.test", kDnsOk, {"127.0.0.7"}},
        {kDnsKindSPF, kDnsTypeTXT, "split.test", kDnsOk, {"v=spf1 a -all and more"}},
        {kDnsKindDKIMKey, kDnsTypeTXT, "split.test", kDnsOk, {"v=spf1 a -all and more"}},
        {kDnsKindPTR, kDnsTypePTR, "9.0.0.127.in-addr.arpa", kDnsOk, {"first.test.", "second.test."}},
        {kDnsKindMX, kDnsTypeMX, "loop.test", kDnsBadResponse, {}},
        {kDnsKindA, kDnsTypeA, "servfail.test", kDnsServerFailure, {}},
        {kDnsKindA, kDnsTypeA, "refused.test", kDnsServerFailure, {}},
        {kDnsKindA, kDnsTypeA, "formerr.test", kDnsBadResponse, {}},
        {kDnsKindA, kDnsTypeA, "unknown.test", kDnsNameError, {}},
    };
    CDNSTarget target = TargetAt(server.Port());
    for (const AnswerCase& c : cases)
        Check(target, c);
    // Has to come after the loop, since the number covers the questions the loop has sent.
    EXPECT_EQ(SeenCount(target, "truncated.test"), 4) << "three truncated UDP replies, then TCP";
}

TEST_F(DnsExchange, ARecursiveQueryRefusesRepliesWithoutRecursion)
{
    StartOdd();
    if (IsSkipped())
        return;
    CDNSTarget target = TargetAt(server.Port());
    CStr reply;
    // The fifth argument asks for recursion. Replies that do not offer it are passed over, and
    // after three attempts, confirmed by the count below, the query fails.
    EXPECT_EQ(DNSQuery(target, 0, kDnsTypeA, "norecursion.test", 1, reply), kDnsFailure);
    EXPECT_EQ(SeenCount(target, "norecursion.test"), 3);
    // Without recursion desired (the walk from the root) the same reply counts.
    EXPECT_EQ(DNSQuery(target, 0, kDnsTypeA, "norecursion.test", 0, reply), kDnsOk);
}

TEST_F(DnsExchange, ASilentServerOrAStoppedWorkerEndsTheExchange)
{
    StartOdd();
    if (IsSkipped())
        return;
    CDNSTarget target = TargetAt(server.Port());
    // The long timeout makes the stop request the only quick way out; if it were ignored, the test
    // would hang noticeably.
    target.timeoutSeconds = 60;
    CThread worker("ThreadLookup");
    // The stop is requested before the query begins, so the exchange has to notice a request that
    // is already pending.
    worker.RequestStop();
    target.worker = &worker;
    CStr reply;
    EXPECT_EQ(DNSQuery(target, 0, kDnsTypeA, "silent.test", 1, reply), kDnsFailure)
        << "a stop request ends a 60-second wait";

    // Nobody listens at a port that was just free.
    CDNSTarget nowhere = TargetAt(server.Port());
    nowhere.timeoutSeconds = 1;
    int closedPort = 0;
    // Holds the port for the length of the query, so no other process can start listening on it
    // meanwhile. It is released after the check.
    int held = HoldRefusingLoopbackPort(&closedPort);
    ASSERT_GE(held, 0);
    nowhere.port = closedPort;
    EXPECT_EQ(DNSQuery(nowhere, 0, kDnsTypeA, "example.test", 1, reply), kDnsFailure);
    close(held);

    CDNSTarget unnamed = TargetAt(server.Port());
    unnamed.server = "";
    EXPECT_EQ(DNSQuery(unnamed, 0, kDnsTypeA, "example.test", 1, reply), kDnsFailure);
    // A DNS label may have at most 63 characters, so 64 are invalid. The target still carries the
    // stopped worker, yet the result is kDnsInvalid and not kDnsFailure, so the bad name takes
    // precedence over the stop.
    EXPECT_EQ(DNSQuery(target, 0, kDnsTypeA, std::string(64, 'x').c_str(), 1, reply), kDnsInvalid);
}

TEST_F(DnsExchange, ExchangesOnManyThreadsAtOnceEachGetTheirOwnReply)
{
    // Every exchange has a socket of its own on a port the system picks; two
    // sockets must never share a port, or the reply to one reaches the other
    // and the first waits in vain.
    StartDnsmasq();
    if (IsSkipped())
        return;
    CDNSTarget target = TargetAt(server.Port());
    // With one attempt and a short timeout a lost reply becomes a failure at once; retries would
    // hide replies that went to the wrong socket.
    target.timeoutSeconds = 1;
    target.udpAttempts = 1;
    std::atomic<int> failed{0};
    std::vector<std::unique_ptr<CThread>> threads;
    // Eight threads with 1000 queries each make 8000 exchanges, enough overlap for a shared port
    // to show up.
    for (int t = 0; t < 8; ++t) {
        threads.push_back(std::make_unique<CThread>("Asker"));
        // The threads share the target and the atomic counter by reference, so both must live
        // until the joins below are done. The reply is local to each exchange.
        threads.back()->StartBody([&target, &failed](std::stop_token) {
            for (int i = 0; i < 1000; ++i) {
                CStr reply;
                if (DNSQuery(target, 0, kDnsTypeA, "mail-a.example.test", 1, reply) != kDnsOk)
                    ++failed;
            }
        });
    }
    for (std::unique_ptr<CThread>& thread : threads)
        thread->Join();
    EXPECT_EQ(failed.load(), 0);
}

}  // namespace
