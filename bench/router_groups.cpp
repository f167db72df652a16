// The router and the group distributer on large configurations, each beside
// a minimal loop doing the same matching (fnmatch) and de-duplication
// (std::unordered_set) on the same data:
//  - a 50-recipient message through 1,000 routes, every recipient matched
//    by one route that sends its copy to a shared destination;
//  - a message to a group of 50,000 members read from a member file.
#include "bench/bench_descriptor.h"
#include "bench/bench_folder.h"
#include "core/config/config.h"
#include "mailcore/groups/group_distributer.h"
#include "mailcore/router/router.h"
#include "message/store_email.h"
#include "tests/support/message/email_samples.h"

#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Measures message routing and group expansion, each next to a hand-written loop that must reach
// the same number of recipients. Both sides take their addresses from the same small functions, so
// their data stays in step. The router and the distributer are configured once in a static setup
// object, while each iteration gets a new message, made and released with the clock paused. Every
// iteration checks the resulting count, ten desks or 50,000 members, and a wrong count ends the
// run with an error.
constexpr int kRoutes = 1000;
// Must not exceed kRoutes: the whole-number quotient kRoutes / kRecipients, here 20, is the
// distance between matched routes and a divisor in RouteDestination.
constexpr int kRecipients = 50;
constexpr int kMembers = 50000;

const char kRaw[] = "From: <s@remote.org>\r\nTo: <list@local.org>\r\nSubject: bench\r\n\r\nbody\r\n";

// Route i takes "*@dept<i>.local.org" and sends to one of ten desks.
std::string RoutePattern(int i)
{
    return "*@dept" + std::to_string(i) + ".local.org";
}

std::string RouteDestination(int i)
{
    // Evaluated from left to right: route 260 gives 260 / 20 = 13, then 13 % 10 = 3, so desk3. The
    // 50 matched routes therefore share ten desks, five routes to each.
    return "desk" + std::to_string(i / (kRoutes / kRecipients) % 10) + "@local.org";
}

// Recipient r is matched by route r * 20 (spread over the route list).
std::string Recipient(int r)
{
    return "user" + std::to_string(r) + "@dept" + std::to_string(r * (kRoutes / kRecipients)) + ".local.org";
}

std::string Lowered(std::string text)
{
    // tolower is undefined for negative values other than EOF, so a char has to pass through
    // unsigned char first.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::unique_ptr<CStoreEmail> NewMessage(const std::vector<std::string>& recipients)
{
    auto email = std::make_unique<CStoreEmail>();
    AttachRaw(*email, kRaw);
    email->SetSender("s@remote.org");
    for (const std::string& recipient : recipients)
        email->envelope.AddRecipient(recipient.c_str());
    return email;
}

// The descriptor and the configuration are declared before the router, so they are destroyed after
// it.
struct RouterSetup {
    CXMLDocument descriptor;
    CConfig config;
    CRouter router;
    std::vector<std::string> recipients;

    RouterSetup()
    {
        LoadBenchDescriptor(descriptor);
        std::string text = "[Router]\n";
        for (int i = 0; i < kRoutes; ++i)
            text += "RouteName" + std::to_string(i) + "=r" + std::to_string(i) + "\nRouteRecipient" +
                    std::to_string(i) + "=" + RoutePattern(i) + "\nRouteDefaultDestination" + std::to_string(i) +
                    "=" + RouteDestination(i) + "\n";
        config.LoadText(text.c_str());
        router.languageConfigPath = "/nonexistent/textcat.cfg";
        router.Configure(&config, descriptor.root, 0);
        for (int r = 0; r < kRecipients; ++r)
            recipients.push_back(Recipient(r));
    }
};

void BM_Router(benchmark::State& state)
{
    // The library may call this function several times while it looks for a suitable iteration
    // count; being static, the 1,000 routes are configured only once.
    static RouterSetup setup;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<CStoreEmail> email = NewMessage(setup.recipients);
        state.ResumeTiming();
        setup.router.ProcessInPlace(nullptr, *email);
        // The 50 recipients must have been replaced by the ten distinct desks. The break is needed
        // because SkipWithError does not leave the loop itself.
        if (email->envelope.GetRecipientCount() != 10) {
            state.SkipWithError("routing went wrong");
            break;
        }
        state.PauseTiming();
        // Released here by hand, since the end of the scope would free the message with the clock
        // running.
        email.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Router)->Unit(benchmark::kMicrosecond);

void BM_RouterReferenceLoop(benchmark::State& state)
{
    std::vector<std::string> patterns, destinations, recipients;
    for (int i = 0; i < kRoutes; ++i) {
        patterns.push_back(RoutePattern(i));
        destinations.push_back(RouteDestination(i));
    }
    for (int r = 0; r < kRecipients; ++r)
        recipients.push_back(Recipient(r));
    for (auto _ : state) {
        std::vector<std::string> kept;
        std::vector<std::string> added;
        std::unordered_set<std::string> seen;
        for (const std::string& recipient : recipients) {
            bool routed = false;
            // Goes on after a match, so one iteration makes 50 x 1,000 = 50,000 fnmatch calls.
            for (int i = 0; i < kRoutes; ++i) {
                if (fnmatch(patterns[i].c_str(), recipient.c_str(), FNM_CASEFOLD) != 0)
                    continue;
                routed = true;
                // The set holds lower-case keys while the list keeps the original spelling, so
                // destinations that differ only in case count once. Of the 50 matches, ten pass
                // this test.
                if (seen.insert(Lowered(destinations[i])).second)
                    added.push_back(destinations[i]);
            }
            if (!routed)
                kept.push_back(recipient);
        }
        kept.insert(kept.end(), added.begin(), added.end());
        if (kept.size() != 10) {
            state.SkipWithError("routing went wrong");
            break;
        }
        benchmark::DoNotOptimize(kept);
    }
}
BENCHMARK(BM_RouterReferenceLoop)->Unit(benchmark::kMicrosecond);

std::string Member(int m)
{
    return "member" + std::to_string(m) + "@example" + std::to_string(m % 97) + ".org";
}

struct GroupSetup {
    BenchFolder folder;
    CXMLDocument descriptor;
    CConfig config;
    CGroupDistributer groups;

    GroupSetup()
    {
        LoadBenchDescriptor(descriptor);
        {
            // The inner scope closes the stream, which writes out its buffer, before the path is
            // given to the distributer.
            std::ofstream file((folder.path + "members.txt"));
            for (int m = 0; m < kMembers; ++m)
                file << Member(m) << "\r\n";
        }
        // The file name is appended directly to folder.path, which therefore has to end with a
        // separator.
        const std::string text = "[GroupDistributer]\nGroupEmail0=list@local.org\nGroupFileMembers0=" +
                                 (folder.path + "members.txt") + "\nGroupMaxMessageSize0=0\nGroupDirections0=None\n";
        config.LoadText(text.c_str());
        groups.Configure(&config, descriptor.root, 0);
    }
};

void BM_GroupDistributer(benchmark::State& state)
{
    static GroupSetup setup;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<CStoreEmail> email = NewMessage({"list@local.org"});
        state.ResumeTiming();
        // The message is handed over here and the outcome comes back as a new owner, which may be
        // null; hence the test before the count is read. In the error text -1 stands for a null
        // result.
        std::unique_ptr<CEmail> result = setup.groups.ProcessEmail(nullptr, std::move(email));
        if (!result || result->envelope.GetRecipientCount() != kMembers) {
            state.SkipWithError(("distribution went wrong: " +
                                 std::to_string(result ? result->envelope.GetRecipientCount() : -1)).c_str());
            break;
        }
        state.PauseTiming();
        // Freeing a message with 50,000 recipients would otherwise be part of the measured time.
        result.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_GroupDistributer)->Unit(benchmark::kMillisecond);

void BM_GroupReferenceLoop(benchmark::State& state)
{
    std::vector<std::string> members;
    for (int m = 0; m < kMembers; ++m)
        members.push_back(Member(m));
    // The map holds only a pointer to the member list, so the list must stay in place while the
    // loop runs.
    std::unordered_map<std::string, const std::vector<std::string>*> groupsByName = {{"list@local.org", &members}};
    for (auto _ : state) {
        std::vector<std::string> recipients;
        std::unordered_set<std::string> seen;
        // The result of find is used unchecked, which relies on the map's key being in lower case
        // like the name looked up.
        const auto* list = groupsByName.find(Lowered("list@local.org"))->second;
        for (const std::string& member : *list) {
            // A member that is itself a group name is left out; none of the generated addresses is
            // one, so this adds only the cost of the lookup.
            if (groupsByName.count(Lowered(member)))
                continue;
            if (seen.insert(Lowered(member)).second)
                recipients.push_back(member);
        }
        if (recipients.size() != static_cast<size_t>(kMembers)) {
            state.SkipWithError("distribution went wrong");
            break;
        }
        benchmark::DoNotOptimize(recipients);
    }
}
BENCHMARK(BM_GroupReferenceLoop)->Unit(benchmark::kMillisecond);

}  // namespace
