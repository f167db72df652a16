/*
 * Runs CHostLookup against a scripted resolver and a clock that moves only when a test sets it, so
 * cache lifetimes can be checked to the second. A first question returns -3 for pending and hands
 * the name to a worker; the same question asked again later gets the cached outcome, 0 with an
 * address or a negative code. Resolvers run on worker threads, so whatever they share with a test
 * is guarded by a mutex and declared before the lookup, to be destroyed after it. The blocking
 * test uses the system's resolver instead.
 */
#include "tests/net/scripted_pool.h"
#include "tests/support/wait_until.h"
#include "net/host_lookup.h"
#include "net/winsock_error.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// The result is in network byte order, as sin_addr.s_addr holds it, so the two compare without
// conversion.
uint32_t Address(const char* text)
{
    in_addr value{};
    inet_pton(AF_INET, text, &value);
    return value.s_addr;
}

// What the injected resolver gives for a name, and for the probe host.
struct ResolverScript {
    // Held by the resolver on a worker thread and by the test when it reads asked.
    std::mutex lock;
    // The error code and the addresses to give for each name.
    std::map<std::string, std::pair<int, std::vector<uint32_t>>> names;
    int probeError = 0;
    // Every question in the order it came, with "probe:" in front of those for the probe host.
    std::vector<std::string> asked;

    // The function keeps a pointer to this script, so the script must outlive the lookup that uses
    // it.
    CHostLookup::AddressResolver Resolver()
    {
        return [this](const std::string& name, int probe, std::vector<uint32_t>& addresses) {
            std::lock_guard<std::mutex> hold(lock);
            asked.push_back(probe ? "probe:" + name : name);
            // Answered before the table is searched, so the probe host needs no entry in names.
            if (probe)
                return probeError;
            auto found = names.find(name);
            // The cast keeps every return an int, which the lambda's deduced return type requires.
            if (found == names.end())
                return static_cast<int>(WSAHOST_NOT_FOUND);
            addresses = found->second.second;
            return found->second.first;
        };
    }
};

// Asks until the lookup stops reporting pending; the final result.
int ResolveEventually(CHostLookup& lookup, const char* name, sockaddr_in& address)
{
    // If WaitUntil gives up, -3 is still the result and the caller's expectation fails.
    int rc = -3;
    WaitUntil([&] { return (rc = lookup.GetHostByName(name, 25, &address, 0)) != -3; });
    return rc;
}

class HostLookupTest : public ::testing::Test {
protected:
    // The clock is a global that tests move forward, so each test sets it back to the same start.
    void SetUp() override { scriptedPoolNow = 1000000; }
};

TEST_F(HostLookupTest, OutcomesAreCachedForTheTimeTheirKindDeserves)
{
    // The three gone.example rows differ only in the probe. If the probe host resolves, the name
    // is taken as really missing and kept for 3600 seconds; if the probe fails too, the resolver
    // itself is in doubt and the answer lasts 60. Names under hotmail.com have shorter times of
    // their own, 1800 for a hit and 900 for a miss.
    struct Case {
        const char* name;
        int error;
        std::vector<uint32_t> addresses;
        int probeError;
        int expected;
        int timeToLive;
    } cases[] = {
        {"mail.example", 0, {Address("192.0.2.7")}, 0, 0, 7200},
        {"mx.hotmail.com", 0, {Address("192.0.2.8")}, 0, 0, 1800},
        {"gone.example", WSAHOST_NOT_FOUND, {}, 0, -4, 3600},
        {"gone.example", WSAHOST_NOT_FOUND, {}, WSAHOST_NOT_FOUND, -4, 60},
        {"gone.example", WSAHOST_NOT_FOUND, {}, WSATRY_AGAIN, -4, 60},
        {"gone.hotmail.com", WSAHOST_NOT_FOUND, {}, 0, -4, 900},
        {"busy.example", WSATRY_AGAIN, {}, 0, -4, 60},
        {"down.example", WSAENETDOWN, {}, 0, -4, 60},
        {"empty.example", 0, {}, 0, -5, 3600},
        {"broken.example", WSANO_RECOVERY, {}, 0, -4, 3600},
    };
    for (const Case& c : cases) {
        ResolverScript script;
        script.names[c.name] = {c.error, c.addresses};
        script.probeError = c.probeError;
        // A fresh lookup for each case, since gone.example repeats and would otherwise be answered
        // from the cache.
        CHostLookup lookup(1, script.Resolver());
        lookup.SetClock(ScriptedPoolClock);
        sockaddr_in address{};
        const time_t asked = scriptedPoolNow;
        EXPECT_EQ(lookup.GetHostByName(c.name, 25, &address, 0), -3) << c.name;
        EXPECT_EQ(ResolveEventually(lookup, c.name, address), c.expected) << c.name;
        EXPECT_EQ(ntohs(address.sin_port), 25);
        if (c.expected == 0) {
            EXPECT_EQ(address.sin_addr.s_addr, c.addresses.front()) << c.name;
        }
        // The last second still counts: with 60 seconds from 1000000, the answer holds at 1000060
        // and the name is pending again at 1000061.
        scriptedPoolNow = asked + c.timeToLive;
        EXPECT_EQ(lookup.GetHostByName(c.name, 25, &address, 0), c.expected) << c.name;
        scriptedPoolNow = asked + c.timeToLive + 1;
        EXPECT_EQ(lookup.GetHostByName(c.name, 25, &address, 0), -3) << c.name;
        // The question just above may have set the worker going again, so asked can grow at this
        // moment.
        std::lock_guard<std::mutex> hold(script.lock);
        EXPECT_EQ(script.asked.front(), c.name);
    }
}

TEST_F(HostLookupTest, NamesAreAskedInLowerCaseOnceAndDottedAddressesNeverQueue)
{
    ResolverScript script;
    script.names["mail.example"] = {0, {Address("192.0.2.9")}};
    CHostLookup lookup(2, script.Resolver());
    sockaddr_in address{};
    EXPECT_EQ(lookup.GetHostByName("10.1.2.3", 25, &address, 0), 0);
    EXPECT_EQ(address.sin_addr.s_addr, Address("10.1.2.3"));
    EXPECT_EQ(lookup.IsStarted(), 0);  // no worker was needed
    EXPECT_EQ(lookup.GetHostByName("", 25, &address, 0), -5);
    EXPECT_EQ(lookup.GetHostByName("Mail.Example", 25, &address, 0), -3);
    EXPECT_EQ(lookup.GetHostByName("MAIL.example", 25, &address, 0), -3);
    // Three spellings, one cache entry: the resolver is asked once, in lower case, and the dotted
    // address and the empty name never reach it.
    EXPECT_EQ(ResolveEventually(lookup, "mail.EXAMPLE", address), 0);
    EXPECT_EQ(address.sin_addr.s_addr, Address("192.0.2.9"));
    std::lock_guard<std::mutex> hold(script.lock);
    EXPECT_EQ(script.asked, std::vector<std::string>{"mail.example"});
}

TEST_F(HostLookupTest, ASlowNameHoldsUpOnlyItsOwnShard)
{
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool open = false;
    CHostLookup lookup(4, [&](const std::string& name, int, std::vector<uint32_t>& addresses) {
        if (name == "slow.example") {
            // Keeps this worker busy until the test opens the gate.
            std::unique_lock<std::mutex> hold(gateLock);
            gateChanged.wait(hold, [&] { return open; });
        }
        addresses.push_back(Address("192.0.2.10"));
        return 0;
    });
    sockaddr_in address{};
    EXPECT_EQ(lookup.GetHostByName("slow.example", 25, &address, 0), -3);
    std::string other;
    // A name in the same shard would wait behind slow.example, so the search goes on until one
    // falls into another shard.
    for (int i = 0; other.empty(); ++i) {
        std::string name = "fast" + std::to_string(i) + ".example";
        if (lookup.ShardFor(name) != lookup.ShardFor("slow.example"))
            other = name;
    }
    EXPECT_EQ(ResolveEventually(lookup, other.c_str(), address), 0);
    // Still pending, which proves that the other name was answered while this one was held up.
    EXPECT_EQ(lookup.GetHostByName("slow.example", 25, &address, 0), -3);
    {
        std::lock_guard<std::mutex> hold(gateLock);
        // Set under the lock, so the worker cannot miss the wake-up between testing open and going
        // to sleep.
        open = true;
        gateChanged.notify_all();
    }
    EXPECT_EQ(ResolveEventually(lookup, "slow.example", address), 0);
}

TEST_F(HostLookupTest, ANameWithSeveralAddressesGivesEachOfThemInTurn)
{
    const std::vector<uint32_t> all = {Address("192.0.2.1"), Address("192.0.2.2"), Address("192.0.2.3")};
    CHostLookup lookup(1, [&](const std::string&, int, std::vector<uint32_t>& addresses) {
        addresses = all;
        return 0;
    });
    CLookupThread worker(lookup, "unused");
    std::set<uint32_t> picked;
    for (int i = 0; i < 200; ++i) {
        // Answer() runs on the test's own thread, so its outcome is there at once, without
        // polling. The set shows that each address comes up within 200 calls, not in which order.
        CLookupOutcome outcome = lookup.Answer(worker, 0, "multi.example");
        EXPECT_EQ(outcome.result, 0);
        picked.insert(outcome.address);
    }
    EXPECT_EQ(picked, std::set<uint32_t>(all.begin(), all.end()));
}

TEST_F(HostLookupTest, BlockingLookupsResolveOnTheCallingThreadWithoutTheCache)
{
    CHostLookup lookup;
    sockaddr_in address{};
    EXPECT_EQ(lookup.GetHostByName("localhost", 80, &address, 1), 0);
    EXPECT_EQ(address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    // The .invalid ending is reserved and never resolves. A blocking lookup reports this as -5,
    // where the workers' answer for an unknown name is -4.
    EXPECT_EQ(lookup.GetHostByName("no-such-host.invalid", 80, &address, 1), -5);
    EXPECT_EQ(lookup.IsStarted(), 0);
}

TEST_F(HostLookupTest, DomainsOfHostsFollowTheServicesSuffixSet)
{
    CHostLookup lookup;
    char out[64];
    // No known suffix ends this name, so its last two labels are the domain. In the next one co.uk
    // is a suffix, and the label before it belongs to the domain too.
    ASSERT_EQ(lookup.GetDomainFromHost(18, "relay.mail.co.uk.x", sizeof out, out), 0);
    EXPECT_STREQ(out, "uk.x");
    ASSERT_EQ(lookup.GetDomainFromHost(16, "relay.mail.co.uk", sizeof out, out), 0);
    EXPECT_STREQ(out, "mail.co.uk");
    // "mail.co.uk" has 10 characters and needs an eleventh byte for the terminating null.
    EXPECT_EQ(lookup.GetDomainFromHost(16, "relay.mail.co.uk", 10, out), -15);
    EXPECT_EQ(lookup.GetDomainFromHost(9, "localhost", sizeof out, out), -1);
    // The suffix set is counted: over 1012 names and 1024 buckets.
    EXPECT_GT(lookup.GetMemorySize(), 1012u * 13 + 1024u * 28);
}

}  // namespace
