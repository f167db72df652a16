// The resolver's answers as a thread sees them through its own copies: a
// copy never outlives its answer's expiry, the demotion of a mail host, the
// pool it came from, or the pool's stop, whatever thread asks.
#include "foundation/text/binstr.h"
#include "net/dns_resolver.h"
#include "net/dns_result.h"
#include "net/dns_wire.h"
#include "net/lookup_front_cache.h"
#include "tests/support/other_thread.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<time_t> frontNow{1000000};

time_t FrontNow()
{
    return frontNow.load();
}

// A resolver answering at once: "<tag> <name> <n>" for the n-th question of
// a name (60 seconds to live); MX names get two hosts, "bad" names fail.
class CountingResolver : public CDNSResolver {
public:
    explicit CountingResolver(std::string tag) : CDNSResolver({"192.0.2.1"}, "/dev/null"), tag(std::move(tag))
    {
        SetClock(FrontNow);
        SetAnswerPause(0);
    }
    ~CountingResolver() override { StopThreads(); }

    CLookupOutcome Answer(CLookupThread&, int kind, const std::string& name) override
    {
        CLookupOutcome outcome;
        outcome.timeToLive = 60;
        int asked = 0;
        {
            std::lock_guard<std::mutex> hold(lock);
            asked = ++questions[name];
        }
        if (name.rfind("bad", 0) == 0)
            outcome.result = -2;
        else if (kind == kDnsKindMX)
            outcome.text = "mx-a." + name + "\nmx-b." + name;
        else
            outcome.text = tag + " " + name + " " + std::to_string(asked);
        return outcome;
    }

    int Questions(const std::string& name)
    {
        std::lock_guard<std::mutex> hold(lock);
        return questions[name];
    }

    // The answer once the worker has given it: the result, with the text.
    int Answered(int kind, const std::string& name, std::string& text)
    {
        CStr got;
        int rc = kDnsWaiting;
        WaitUntil([&] { return (rc = Lookup(kind, name, got)) != kDnsWaiting; });
        text.assign(got.data ? got.data : "", got.length);
        return rc;
    }

private:
    const std::string tag;
    std::mutex lock;
    std::map<std::string, int> questions;
};

std::string Hosts(CDNSResolver& resolver, const char* domain)
{
    std::vector<std::string> hosts;
    if (resolver.LookupMX(domain, hosts, 0) != kDnsOk)
        return "(none)";
    std::string joined;
    for (const std::string& host : hosts)
        joined += (joined.empty() ? "" : ",") + host;
    return joined;
}

class LookupFrontCacheTest : public ::testing::Test {
protected:
    void SetUp() override { frontNow = 1000000; }
};

TEST_F(LookupFrontCacheTest, ACopyHoldsThroughItsExpirySecondAndNotAfter)
{
    CountingResolver resolver("r");
    std::string text;
    ASSERT_EQ(resolver.Answered(kDnsKindA, "__a__.host.test", text), kDnsOk);
    EXPECT_EQ(text, "r __a__.host.test 1");
    // Asked again within its time, and in another case, without a question.
    for (const char* asked : {"__a__.host.test", "__A__.Host.TEST"}) {
        frontNow += 30;
        ASSERT_EQ(resolver.Answered(kDnsKindA, asked, text), kDnsOk) << asked;
        EXPECT_EQ(text, "r __a__.host.test 1") << asked;
    }
    EXPECT_EQ(resolver.Questions("__a__.host.test"), 1);
    // Past its expiry the name is asked anew, and the new answer replaces
    // the copy.
    frontNow += 1;
    CStr stale;
    EXPECT_EQ(resolver.Lookup(kDnsKindA, "__a__.host.test", stale), kDnsWaiting);
    ASSERT_EQ(resolver.Answered(kDnsKindA, "__a__.host.test", text), kDnsOk);
    EXPECT_EQ(text, "r __a__.host.test 2");
    frontNow += 10;
    ASSERT_EQ(resolver.Answered(kDnsKindA, "__a__.host.test", text), kDnsOk);
    EXPECT_EQ(text, "r __a__.host.test 2");
    EXPECT_EQ(resolver.Questions("__a__.host.test"), 2);
}

TEST_F(LookupFrontCacheTest, KindsFailuresAndPoolsKeepTheirOwnAnswers)
{
    CountingResolver first("first");
    CountingResolver second("second");
    std::string text;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(first.Answered(kDnsKindA, "shared.test", text), kDnsOk);
        EXPECT_EQ(text, "first shared.test 1");
        ASSERT_EQ(second.Answered(kDnsKindA, "shared.test", text), kDnsOk);
        EXPECT_EQ(text, "second shared.test 1");
        // The entry belongs to the kind first asked: another kind fails,
        // and so does a failed answer, every time.
        EXPECT_EQ(first.Answered(kDnsKindTXT, "shared.test", text), kDnsFailure);
        EXPECT_EQ(first.Answered(kDnsKindA, "bad.test", text), kDnsFailure);
    }
    EXPECT_EQ(first.Questions("shared.test"), 1);
    EXPECT_EQ(first.Questions("bad.test"), 1);
}

TEST_F(LookupFrontCacheTest, ADemotedHostIsSeenAtOnceByEveryThread)
{
    CountingResolver resolver("r");
    std::string text;
    ASSERT_EQ(resolver.Answered(kDnsKindMX, "example.test", text), kDnsOk);
    constexpr int kThreads = 4;
    std::vector<std::string> before(kThreads), after(kThreads);
    std::atomic<int> ready{0};
    std::atomic<bool> demoted{false};
    ASSERT_TRUE(RunOnThreads(kThreads + 1, "front test", [&](int i) {
        if (i == kThreads) {
            WaitUntil([&] { return ready.load() == kThreads; });
            resolver.DemoteHost("example.test", "mx-a.example.test");
            demoted = true;
            return;
        }
        // Each thread has its copy before the demotion.
        before[i] = Hosts(resolver, "example.test");
        before[i] += "|" + Hosts(resolver, "example.test");
        ++ready;
        WaitUntil([&] { return demoted.load(); });
        after[i] = Hosts(resolver, "example.test");
    }));
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(before[i], "mx-a.example.test,mx-b.example.test|mx-a.example.test,mx-b.example.test") << i;
        EXPECT_EQ(after[i], "mx-b.example.test,mx-a.example.test") << i;
    }
    EXPECT_EQ(Hosts(resolver, "example.test"), "mx-b.example.test,mx-a.example.test");
    EXPECT_EQ(resolver.Questions("example.test"), 1);
}

TEST_F(LookupFrontCacheTest, ClockSetBackBeforeTheCopyAsksTheCache)
{
    CountingResolver resolver("r");
    std::string text;
    ASSERT_EQ(resolver.Answered(kDnsKindA, "back.test", text), kDnsOk);
    frontNow += 50;
    ASSERT_EQ(resolver.Answered(kDnsKindA, "back.test", text), kDnsOk);  // copied at +50
    frontNow -= 40;
    ASSERT_EQ(resolver.Answered(kDnsKindA, "back.test", text), kDnsOk);
    EXPECT_EQ(text, "r back.test 1");
    EXPECT_EQ(resolver.Questions("back.test"), 1);
}

TEST_F(LookupFrontCacheTest, MoreNamesThanCopiesAllAnswerRightAndAStoppedPoolAnswersNone)
{
    CountingResolver resolver("r");
    std::vector<std::string> names;
    for (size_t i = 0; i < CLookupFrontCache::kSets * CLookupFrontCache::kWays * 2; ++i)
        names.push_back("n" + std::to_string(i) + ".test");
    // Names copied in the slot, on the heap, and too long to copy.
    names.push_back(std::string(100, 'h'));
    names.push_back(std::string(CLookupFrontCache::kNameLimit + 1, 'x'));
    CStr queued;
    for (const std::string& name : names)
        resolver.Lookup(kDnsKindA, name, queued);
    std::string text;
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::string& name : names) {
            ASSERT_EQ(resolver.Answered(kDnsKindA, name, text), kDnsOk) << name;
            ASSERT_EQ(text, "r " + name + " 1");
        }
        ASSERT_EQ(resolver.Answered(kDnsKindA, names.back(), text), kDnsOk);
        ASSERT_EQ(resolver.Answered(kDnsKindA, names[names.size() - 2], text), kDnsOk);
        ASSERT_EQ(text, "r " + names[names.size() - 2] + " 1");
    }
    const std::string longName = names.back();

    resolver.StopThreads();
    CStr after;
    EXPECT_EQ(resolver.Lookup(kDnsKindA, "n0.test", after), kDnsFailure);
    EXPECT_EQ(resolver.Lookup(kDnsKindA, longName, after), kDnsFailure);
}

// Readers on several threads, a writer demoting mail hosts, and a clock
// that runs past the answers' expiry and, now and then, past the purge of
// the shards' entries, all at once: every answer a thread is given is whole
// and its name's, and never older than one it was given before. (Built with
// the sanitizers, the test also shows a race on the shared entries, or a
// copy read after it was freed.)
TEST_F(LookupFrontCacheTest, ReadersWritersAndExpiryAtOnceSeeWholeAnswersThatNeverGoBack)
{
    CountingResolver resolver("r");
    resolver.SetAnswersPerStep(64);
    constexpr int kReaders = 4;
    constexpr int kAnswersWanted = 3000;  // by each reader
    constexpr int kAnswersPerTick = 400;  // by all readers, between two steps of the clock
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i)
        names.push_back("s" + std::to_string(i) + ".test");
    // Copied to the heap, not into the slot.
    names.push_back(std::string(120, 'q') + ".test");
    const std::vector<std::string> domains = {"m0.test", "m1.test", "m2.test"};
    std::atomic<int> answers{0};
    std::atomic<int> readersLeft{kReaders};
    std::vector<std::string> faults(kReaders);
    ASSERT_TRUE(RunOnThreads(kReaders + 2, "front stress", [&](int thread) {
        if (thread == kReaders) {
            for (size_t n = 0; readersLeft.load() > 0; ++n) {
                const std::string& domain = domains[n % domains.size()];
                resolver.DemoteHost(domain.c_str(), ((n / 3) % 2 ? "mx-b." + domain : "mx-a." + domain).c_str());
                std::this_thread::yield();
            }
            return;
        }
        if (thread == kReaders + 1) {
            // A step once the readers have been given enough answers since
            // the last: seven seconds, or past the purge every tenth step.
            for (int tick = 1; readersLeft.load() > 0; ++tick) {
                const int due = tick * kAnswersPerTick;
                WaitUntil([&] { return answers.load() >= due || readersLeft.load() == 0; }, 60000);
                frontNow += tick % 10 == 0 ? 400000 : 7;
            }
            return;
        }
        std::map<std::string, long> newest;
        std::string& fault = faults[static_cast<size_t>(thread)];
        int given = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        CStr text;
        while (fault.empty() && given < kAnswersWanted && std::chrono::steady_clock::now() < until) {
            for (const std::string& name : names) {
                const int rc = resolver.Lookup(kDnsKindA, name, text);
                if (rc == kDnsWaiting)
                    continue;
                const std::string answer(text.data ? text.data : "", text.length);
                const std::string prefix = "r " + name + " ";
                if (rc != kDnsOk || answer.compare(0, prefix.size(), prefix) != 0) {
                    fault = name + ": " + std::to_string(rc) + " \"" + answer + "\"";
                    break;
                }
                const long count = std::stol(answer.substr(prefix.size()));
                if (count < newest[name]) {
                    fault = name + ": answer " + std::to_string(count) + " after " + std::to_string(newest[name]);
                    break;
                }
                newest[name] = count;
                ++given;
                ++answers;
            }
            for (const std::string& domain : domains) {
                std::vector<std::string> hosts;
                const int rc = resolver.LookupMX(domain.c_str(), hosts, 0);
                if (rc == kDnsWaiting)
                    continue;
                std::sort(hosts.begin(), hosts.end());
                if (rc != kDnsOk || hosts != std::vector<std::string>{"mx-a." + domain, "mx-b." + domain}) {
                    fault = domain + ": " + std::to_string(rc) + ", " + std::to_string(hosts.size()) + " hosts";
                    break;
                }
            }
        }
        if (fault.empty() && given < kAnswersWanted)
            fault = "only " + std::to_string(given) + " answers in a minute";
        --readersLeft;
    }));
    for (int thread = 0; thread < kReaders; ++thread)
        EXPECT_EQ(faults[static_cast<size_t>(thread)], "") << thread;
}

}  // namespace
