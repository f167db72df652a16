// Block lists against dnsmasq on loopback serving the test zones of
// tests/support/net/dnsbl_zones.h, and against a server that never answers.
#include "net/dnsbl_list.h"
#include "net/dnsbl_result.h"
#include "net/dnsbl_self_test.h"
#include "tests/support/net/scripted_lookup.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/foundation/sz_list_of.h"
#include "tests/support/net/dnsbl_zones.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/server_process.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// The tests rely on the order of these numbers: kMark wins over kWeight, and kBlock over kMark.
// The SURBL test also spells them out in its expected texts, such as ob.surbl.org/2.
constexpr int kWeight = 1;
constexpr int kMark = 2;
constexpr int kBlock = 3;
constexpr int kReject = 4;
constexpr int kAllow = 5;

// The entries cached over all workers of a block list: how many names it
// has asked.
int AskedNames(CDNSBlockList& list)
{
    // The shards are found by probing: made-up names are mapped with ShardFor until the set holds
    // as many different shards as GetShardCount reports. The probing must not add entries itself,
    // or the tests that expect a count of 0 would fail.
    std::set<CLookupThread*> shards;
    // The limit of 2000 names ends the loop even if some shard is never hit; its entries would
    // then be missing from the sum.
    for (int i = 0; i < 2000 && static_cast<int>(shards.size()) < list.GetShardCount(); ++i)
        shards.insert(list.ShardFor("name" + std::to_string(i) + ".test"));
    int count = 0;
    for (CLookupThread* shard : shards)
        count += shard->GetEntryCount();
    return count;
}

// Zones are added to those already in the list, so a test sets their order and mixes actions by
// calling this several times.
void AddZones(CDNSBlockList& list, std::initializer_list<const char*> zones, int action, int nameZones = 0)
{
    // The text list is freed on return, while the zones are used long after, so they cannot depend
    // on it.
    std::unique_ptr<CSZList> texts(NewSZList(zones));
    list.Configure(texts.get(), action, nameZones);
}

// One server process serves the whole suite, while each test builds block lists of its own, so no
// cached answer passes from one test to the next.
class BlockListTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The raw static pointer owns the server from here until TearDownTestSuite. When the start
        // fails it stays null, and startError keeps the reason for SetUp to show.
        server = StartBlockListServer(port, startError).release();
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        // Host names resolve through the block list itself, at the test server.
        installed = std::make_unique<InstalledLookup>(nullptr);
        // This check comes before the one on server, so that a missing dnsmasq skips the test
        // instead of failing it on the null pointer.
        if (!ProgramAvailable(kDnsmasqPath))
            GTEST_SKIP() << "dnsmasq is not installed";
        ASSERT_NE(server, nullptr) << startError;
    }

    std::unique_ptr<CDNSBlockList> NewList()
    {
        auto list = std::make_unique<CDNSBlockList>();
        list->SetServers({"127.0.0.1"}, port);
        // The list gets the address of the fixture's log. The tests hold their lists in the test
        // body, so the log outlives them.
        list->SetLog(&log);
        return list;
    }

    // Asks until the answer is no longer kBlockWaiting; the final code.
    static int IPEventually(CDNSBlockList& list, const char* address, CDNSBlockZone** zone,
                            const char* sender = nullptr)
    {
        int rc = kBlockWaiting;
        // The code is stored in rc at each try, so if WaitUntil gives up, kBlockWaiting is
        // returned and the caller's expectation fails. The two times are 0, which keeps the
        // lookup's own time-out from ending the wait. After the last try zone holds what that call
        // set.
        WaitUntil([&] { return (rc = list.LookupIP(0, 0, sender, address, zone, 25, 0)) != kBlockWaiting; });
        return rc;
    }
    static int NameEventually(CDNSBlockList& list, const char* name, CDNSBlockZone** zone)
    {
        int rc = kBlockWaiting;
        WaitUntil([&] { return (rc = list.LookupName(name, zone, 80, 0)) != kBlockWaiting; });
        return rc;
    }

    LinesLog log{"dnsbl", kLogDebug};
    std::unique_ptr<InstalledLookup> installed;
    static ServerProcess* server;
    static int port;
    static std::string startError;
};

ServerProcess* BlockListTest::server = nullptr;
int BlockListTest::port = 0;
std::string BlockListTest::startError;

TEST_F(BlockListTest, AnIPZoneAnswersWaitingFirstThenTheListing)
{
    auto list = NewList();
    AddZones(*list, {"zone.test"}, kBlock);
    CDNSBlockZone* zone = nullptr;
    // The first call cannot have an answer yet: it reports waiting, leaves zone null and does not
    // hold up the caller.
    EXPECT_EQ(list->LookupIP(0, 0, nullptr, "192.0.2.1", &zone, 25, 0), kBlockWaiting);
    EXPECT_EQ(zone, nullptr);
    EXPECT_EQ(IPEventually(*list, "192.0.2.1", &zone), kBlockListed);
    ASSERT_NE(zone, nullptr);
    EXPECT_EQ(zone->name, "zone.test");
    EXPECT_EQ(zone->action, kBlock);
    EXPECT_EQ(zone->ReportName(), "zone.test");
    // Cached: the next call answers at once.
    EXPECT_EQ(list->LookupIP(0, 0, nullptr, "192.0.2.1", &zone, 25, 0), kBlockListed);
    // zone still points to the zone found before, so the null check after this proves that a
    // lookup without a listing clears it.
    EXPECT_EQ(IPEventually(*list, "192.0.2.50", &zone), kBlockNotListed);
    EXPECT_EQ(zone, nullptr);
    EXPECT_EQ(IPEventually(*list, "0.0.0.0", &zone), kBlockFailed);
}

TEST_F(BlockListTest, TheMaskSaysWhichAnswerBitsList)
{
    struct Case {
        const char* zone;
        const char* address;
        int expected;
    } cases[] = {
        {"zone.test", "192.0.2.4", kBlockListed},     // 127.0.0.4, every bit counts
        {"zone.test:2", "192.0.2.4", kBlockNotListed},
        {"zone.test:4", "192.0.2.4", kBlockListed},
        {"zone.test:2", "192.0.2.3", kBlockListed},   // 127.0.0.3 has bit 2
        {"zone.test:2:9", "192.0.2.3", kBlockListed},
        {"zone.test:4", "192.0.2.3", kBlockNotListed},
        // Two records, 127.0.0.2 and 127.0.0.4: both count, whichever comes first.
        {"zone.test:4", "192.0.2.5", kBlockListed},
        {"zone.test:2", "192.0.2.5", kBlockListed},
        {"zone.test", "192.0.2.7", kBlockNotListed},  // 10.0.0.2 is outside 127/8
    };
    for (const Case& c : cases) {
        // A new list for each case keeps the zones and cached answers of the case before out of
        // this one.
        auto list = NewList();
        AddZones(*list, {c.zone}, kMark);
        CDNSBlockZone* zone = nullptr;
        EXPECT_EQ(IPEventually(*list, c.address, &zone), c.expected) << c.zone << " " << c.address;
    }
}

TEST_F(BlockListTest, ZoneTextsAreReadWhollyOrRefusedWithALogLine)
{
    auto list = NewList();
    AddZones(*list, {"off(zone.test)", "OFF(zone.test:2)", "zone.test:0", "zone.test:256", "zone.test:x", "zone.test:",
                     "zone.test:1:2:3", "zone.test:2:300", "zone.test:-2", "bad zone.test", "", ":2", "zone..test",
                     "zone.test:2 :3"},
             kBlock);
    // A refused text adds no zone at all, not even one with a default mask, and without zones the
    // list counts as not started.
    EXPECT_TRUE(list->IPZones().empty());
    EXPECT_TRUE(list->NameZones().empty());
    EXPECT_EQ(list->GetStrongestAction(), 0);
    EXPECT_EQ(list->IsStarted(), 0);
    EXPECT_EQ(log.lines.size(), 12u);  // every text but the two switched off
    EXPECT_TRUE(log.Has("DNS block list zone 'zone.test:256' refused: the mask is no number from 1 to 255"));

    // The blanks around the first text are dropped, and its two numbers become mask and number.
    // The name alone decides the rest: the second zone is marked as backscatter, and
    // multi.surbl.org goes to the name zones although the flag for them is 0.
    AddZones(*list, {" zone.test:2:7 ", "lists.backscatter.test", "multi.surbl.org"}, kMark);
    ASSERT_EQ(list->IPZones().size(), 2u);
    const CDNSBlockZone& first = *list->IPZones()[0];
    EXPECT_EQ(first.name, "zone.test");
    EXPECT_EQ(first.mask, 2);
    EXPECT_EQ(first.number, 7);
    EXPECT_EQ(first.backscatter, 0);
    EXPECT_EQ(list->IPZones()[1]->backscatter, 1);
    // A zone text without a mask gets 255, which lets every bit of the last number count.
    EXPECT_EQ(list->IPZones()[1]->mask, 255);
    ASSERT_EQ(list->NameZones().size(), 1u);
    EXPECT_EQ(list->GetStrongestAction(), kMark);
    EXPECT_EQ(list->IsStarted(), 1);
    list->RemoveAllZones();
    EXPECT_TRUE(list->IPZones().empty());
    // Removing the zones also resets the strongest action, so no action of a removed zone lingers.
    EXPECT_EQ(list->GetStrongestAction(), 0);
}

TEST_F(BlockListTest, BackscatterZonesAreAskedOnlyForNullSendersAndPostmasters)
{
    // A null sender and an empty one are treated alike, and postmaster is recognized in any mix of
    // case, with the domain ignored.
    struct Case {
        const char* sender;
        int expected;
    } cases[] = {
        {nullptr, kBlockListed},
        {"", kBlockListed},
        {"PostMaster@example.test", kBlockListed},
        {"user@example.test", kBlockNotListed},
    };
    for (const Case& c : cases) {
        auto list = NewList();
        AddZones(*list, {"backscatter.test"}, kBlock);
        CDNSBlockZone* zone = nullptr;
        // The null sender is replaced by a word for the message, since a null char pointer must
        // not be streamed.
        EXPECT_EQ(IPEventually(*list, "192.0.2.1", &zone, c.sender), c.expected) << (c.sender ? c.sender : "null");
        if (c.expected == kBlockNotListed) {
            // The count shows that the zone was left out before any question was made, rather than
            // asked and its answer dropped.
            EXPECT_EQ(AskedNames(*list), 0);
        }
    }
}

TEST_F(BlockListTest, TheStrongestActionWinsAndEndsTheWalk)
{
    // Mark, then block: both list the address; block is returned.
    auto list = NewList();
    // The order puts the winner in the middle: block.test must replace the earlier, weaker
    // mark.test, and the weaker zone.test after it must not take over.
    AddZones(*list, {"mark.test"}, kMark);
    AddZones(*list, {"block.test"}, kBlock);
    AddZones(*list, {"zone.test"}, kWeight);
    CDNSBlockZone* zone = nullptr;
    ASSERT_EQ(IPEventually(*list, "192.0.2.1", &zone), kBlockListed);
    EXPECT_EQ(zone->name, "block.test");

    // Block first, and the strongest of all: once it answered, the later
    // zones are no longer asked.
    list = NewList();
    AddZones(*list, {"block.test"}, kBlock);
    ASSERT_EQ(IPEventually(*list, "192.0.2.1", &zone), kBlockListed);
    AddZones(*list, {"mark.test", "zone.test"}, kMark);
    EXPECT_EQ(list->LookupIP(0, 0, nullptr, "192.0.2.1", &zone, 25, 0), kBlockListed);
    EXPECT_EQ(zone->name, "block.test");
    // One address asked in one zone makes one entry. A walk that had gone on to mark.test or
    // zone.test would have raised the count.
    EXPECT_EQ(AskedNames(*list), 1);

    // A weaker zone still out does not hold back a listing; a stronger one does.
    list = NewList();
    AddZones(*list, {"mark.test"}, kMark);
    // none.test has the stronger action but does not list the address. Its answer has to be in
    // before the listing of mark.test may be returned.
    AddZones(*list, {"none.test"}, kReject);
    ASSERT_EQ(IPEventually(*list, "192.0.2.1", &zone), kBlockListed);
    EXPECT_EQ(zone->name, "mark.test");
    AddZones(*list, {"zone.test"}, kWeight);
    EXPECT_EQ(list->LookupIP(0, 0, nullptr, "192.0.2.1", &zone, 25, 0), kBlockListed);
    EXPECT_EQ(zone->name, "mark.test");
    AddZones(*list, {"block.test"}, kBlock);
    // The same address was reported as listed just before. Adding a stronger zone turns the result
    // back to waiting, because its answer could still replace mark.test.
    EXPECT_EQ(list->LookupIP(0, 0, nullptr, "192.0.2.1", &zone, 25, 0), kBlockWaiting);
    ASSERT_EQ(IPEventually(*list, "192.0.2.1", &zone), kBlockListed);
    EXPECT_EQ(zone->name, "block.test");
}

TEST_F(BlockListTest, ErrorCodesOfAListAreNoListingAndAreLoggedOncePerHour)
{
    auto list = NewList();
    time_t now = 1000000;
    static time_t* clock = nullptr;
    // The lambda given to SetClock captures nothing and so cannot reach the local now. It reads
    // the time through this static pointer, which lets the test move the clock by changing now.
    clock = &now;
    list->SetClock([] { return *clock; });
    AddZones(*list, {"zone.test"}, kBlock);
    CDNSBlockZone* zone = nullptr;
    EXPECT_EQ(IPEventually(*list, "192.0.2.99", &zone), kBlockNotListed);
    EXPECT_EQ(list->LookupIP(0, 0, nullptr, "192.0.2.99", &zone, 25, 0), kBlockNotListed);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "DNS block list zone.test answered 127.255.255.254 for 99.2.0.192.zone.test: an error code "
                            "of the list (query refused or limit reached), not a listing");
    // The answer is asked again once its time to live is over; the hour
    // between two lines counts all the same.
    now += CDNSBlockList::kErrorLogInterval - 1;
    // The clock now stands one second short of the interval since the first line, so this lookup
    // must not log again.
    EXPECT_EQ(IPEventually(*list, "192.0.2.99", &zone), kBlockNotListed);
    EXPECT_EQ(log.lines.size(), 1u);
    now += 1;
    // With that second added exactly kErrorLogInterval has passed, and this is already enough for
    // the second line.
    EXPECT_EQ(IPEventually(*list, "192.0.2.99", &zone), kBlockNotListed);
    EXPECT_EQ(log.lines.size(), 2u);
}

TEST_F(BlockListTest, NameZonesAskTheRegisteredDomain)
{
    struct Case {
        const char* name;
        int nameZones;  // the flag Configure gets
        const char* zone;
        int expected;
        const char* reported;
    } cases[] = {
        {"www.mail.spammer.test", 1, "dbl.test", kBlockListed, "dbl.test"},
        {"SPAMMER.test", 1, "dbl.test", kBlockListed, "dbl.test"},
        {"one.test", 1, "dbl.test", kBlockNotListed, nullptr},  // 127.0.0.1 lists nothing
        {"192.0.2.1", 1, "dbl.test", kBlockListed, "dbl.test"},
        {"clean.test", 1, "dbl.test", kBlockNotListed, nullptr},
        // A host whose address is on an IP zone counts as listed.
        {"listed-host.test", 0, "zone.test", kBlockListed, "zone.test"},
        {"clean-host.test", 0, "zone.test", kBlockNotListed, nullptr},
        {"no-address.test", 0, "zone.test", kBlockNotListed, nullptr},
        // The combined SURBL zone: any answer in 127/8 lists; the text names the sub-list.
        {"www.example.test", 0, "multi.surbl.org", kBlockListed, "ph (multi.surbl.org)"},
        {"both.test", 0, "multi.surbl.org", kBlockListed, "ws.surbl.org (multi.surbl.org)"},
        {"www.example.test", 0, "multi.surbl.org:16", kBlockNotListed, nullptr},
    };
    for (const Case& c : cases) {
        auto list = NewList();
        AddZones(*list, {c.zone}, kBlock, c.nameZones);
        CDNSBlockZone* zone = nullptr;
        EXPECT_EQ(NameEventually(*list, c.name, &zone), c.expected) << c.name << " " << c.zone;
        if (c.reported) {
            ASSERT_NE(zone, nullptr) << c.name;
            // ReportName can differ from the zone's name: for the combined zone it puts the
            // sub-list in front, as in ph (multi.surbl.org).
            EXPECT_EQ(zone->ReportName(), c.reported) << c.name;
        } else {
            EXPECT_EQ(zone, nullptr) << c.name;
        }
    }
}

TEST_F(BlockListTest, SurblSubListsOfTheCombinedZonesActionFoldIntoIt)
{
    auto list = NewList();
    AddZones(*list, {"sc.surbl.org", "ws.surbl.org"}, kBlock);
    AddZones(*list, {"multi.surbl.org"}, kBlock);
    AddZones(*list, {"ob.surbl.org"}, kMark);
    AddZones(*list, {"dbl.test"}, kReject, 1);
    // Five name zones become three. sc and ws have the same action as multi.surbl.org and are
    // folded into it. ob stays because its action is kMark, and dbl.test because it is no SURBL
    // list.
    list->CombineSurblZones();
    std::vector<std::string> names;
    for (const auto& zone : list->NameZones())
        names.push_back(zone->name + "/" + std::to_string(zone->action));
    // The combined zone now stands last, although it was configured before ob.surbl.org and
    // dbl.test.
    EXPECT_EQ(names, (std::vector<std::string>{"ob.surbl.org/2", "dbl.test/4", "multi.surbl.org/3"}));
    CDNSBlockZone* zone = nullptr;
    ASSERT_EQ(NameEventually(*list, "www.example.test", &zone), kBlockListed);
    EXPECT_EQ(zone->ReportName(), "ph (multi.surbl.org)");
    EXPECT_EQ(AskedNames(*list), 3);  // ob, dbl and multi; never sc

    // Without the combined zone nothing changes.
    list = NewList();
    AddZones(*list, {"sc.surbl.org", "ws.surbl.org"}, kBlock);
    list->CombineSurblZones();
    // Folding needs multi.surbl.org in the list; without it, dropping the two sub-lists would
    // leave nothing to ask in their place.
    EXPECT_EQ(list->NameZones().size(), 2u);
}

TEST_F(BlockListTest, OnlyValidDNSNamesAreEverAsked)
{
    auto list = NewList();
    AddZones(*list, {"zone.test"}, kBlock);
    // The list holds one IP zone and one name zone, so both lookups below have a zone they could
    // ask, and a refusal can come only from the name.
    AddZones(*list, {"dbl.test"}, kBlock, 1);
    // A DNS label may have 63 characters at most, so this one is a single character too long.
    const std::string longLabel(64, 'a');
    const std::string tooLong = std::string(250, 'a').insert(60, ".").insert(120, ".").insert(180, ".") + ".test";
    const char* names[] = {"", "bad name.test", "bad@name.test", "x..test", ".test", "name.test.", "n\xc3\xa4me.test",
                           "a\nb.test", "1.2.3.4 zone"};
    CDNSBlockZone* zone = nullptr;
    for (const char* name : names) {
        // The refusal comes from the first call, without a waiting phase, because the name is
        // checked before anything is queued.
        EXPECT_EQ(list->LookupName(name, &zone, 80, 0), kBlockInvalid) << name;
        EXPECT_EQ(list->LookupIP(0, 0, nullptr, name, &zone, 25, 0), kBlockInvalid) << name;
    }
    for (const std::string& name : {longLabel + ".test", tooLong}) {
        EXPECT_EQ(list->LookupName(name.c_str(), &zone, 80, 0), kBlockInvalid) << name.size();
    }
    EXPECT_EQ(list->LookupName(nullptr, &zone, 80, 0), kBlockInvalid);
    // No refused name left an entry in any shard, so none was handed to a worker.
    EXPECT_EQ(AskedNames(*list), 0);
    // Underscores are valid in DNS names.
    EXPECT_EQ(NameEventually(*list, "_dmarc.spammer.test", &zone), kBlockListed);
}

TEST_F(BlockListTest, TheSelfTestLooksTheNameUpUntilItHasAnAnswer)
{
    auto list = NewList();
    AddZones(*list, {"zone.test"}, kBlock);
    // The test address is found in either order of its numbers, so the self-test takes both the
    // reversed form and the plain one.
    EXPECT_EQ(LookupNameBlocking(*list, "2.0.0.127"), kBlockListed);
    EXPECT_EQ(LookupNameBlocking(*list, "127.0.0.2"), kBlockListed);
    EXPECT_EQ(LookupNameBlocking(*list, "192.0.2.50"), kBlockNotListed);
    EXPECT_EQ(LookupNameBlocking(*list, "not valid"), kBlockInvalid);
    EXPECT_STREQ(DNSBlockResultText(kBlockTimeout), "Timeout");
    EXPECT_STREQ(DNSBlockResultText(kBlockFailed), "Failed");
    // kBlockWaiting has no text of its own and gets the general one; a blocking lookup goes on
    // until it has another result.
    EXPECT_STREQ(DNSBlockResultText(kBlockWaiting), "Unknown");
}

// A UDP socket on loopback that takes queries and never answers.
class SilentServer {
public:
    SilentServer()
    {
        // The socket is bound but never read. Queries are therefore taken in by the system and
        // wait there, while a closed port could be reported back as unreachable and end the
        // exchange early.
        handle = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port is still 0 from the initialization, so the system picks a free port, and
        // getsockname then tells which one.
        bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
        // The port comes in network byte order. It stays 0 when no port was assigned, which the
        // test checks before it goes on.
        port = ntohs(address.sin_port);
    }
    ~SilentServer() { close(handle); }
    int handle = -1;
    int port = 0;
};

TEST(BlockListSilentServerTest, AServerThatNeverAnswersHoldsNobody)
{
    // The silent server is declared before the list and so destroyed after it: the socket stays
    // open until the list and its workers are gone.
    SilentServer silent;
    ASSERT_GT(silent.port, 0);
    CDNSBlockList list;
    list.SetServers({"127.0.0.1"}, silent.port);
    std::unique_ptr<CSZList> zones(NewSZList({"zone.test", "mark.test"}));
    list.Configure(zones.get(), kBlock, 0);
    CDNSBlockZone* zone = nullptr;
    // Every call comes back at once while the workers wait on the server.
    const auto started = std::chrono::steady_clock::now();
    // The first round makes 100 new questions. The other two meet the same ones still pending, and
    // these calls must come back just as fast, with waiting and a null zone.
    for (int round = 0; round < 3; ++round) {
        for (int i = 1; i <= 100; ++i) {
            std::string address = "198.51.100." + std::to_string(i);
            ASSERT_EQ(list.LookupIP(0, 0, nullptr, address.c_str(), &zone, 25, 0), kBlockWaiting) << address;
            EXPECT_EQ(zone, nullptr);
        }
    }
    // Far less than one exchange with the server takes to give up.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

    // Past the time-out the pending zone is returned; with the times 0 it stays waiting.
    const time_t start = 1700000000;
    // The time-out compares the difference of the two times with 180 seconds: exactly 180 is still
    // waiting, 181 is past it.
    EXPECT_EQ(list.LookupIP(start + 180, start, nullptr, "198.51.100.1", &zone, 25, 0), kBlockWaiting);
    EXPECT_EQ(list.LookupIP(start + 181, start, nullptr, "198.51.100.1", &zone, 25, 0), kBlockTimeout);
    ASSERT_NE(zone, nullptr);
    // Both zones are pending for this address; the one returned is the first configured.
    EXPECT_EQ(zone->name, "zone.test");
    // The time-out of the call before is not remembered: with both times 0 the question is simply
    // pending again, and zone is cleared.
    EXPECT_EQ(list.LookupIP(0, 0, nullptr, "198.51.100.1", &zone, 25, 0), kBlockWaiting);
    EXPECT_EQ(zone, nullptr);
    // The block list goes at once too: its workers stop waiting.
}

}  // namespace
