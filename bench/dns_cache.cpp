// Cached DNS lookups per second under contention: 1 and 8 threads asking
// the resolver for names it has already answered, beside the plain
// reference of one std::mutex around one std::unordered_map holding the
// same answers. Each lookup copies its answer out. The rounds alternate
// between the two sides (all threads on one side at a time, started and
// ended together), so that a ratio compares runs close in time; each
// benchmark reports both rates and "ratio", the resolver's rate over the
// reference's. Run on cores 2-7 (taskset -c 2-7). "quarn_cores" and
// "reference_cores" say how many processors each side's rounds had on
// average (the process's processor time over the rounds' time): a side
// that had about one cannot show what its threads would do beside each
// other, and a loaded machine makes the 8-thread ratio that of 1 thread.
// "processor_ratio" is the reference's processor time over the resolver's
// for the same lookups: what a lookup costs, however little of the machine
// the rounds had.
#include "bench/interleaved_rounds.h"
#include "net/dns_resolver.h"
#include "net/dns_result.h"
#include "net/dns_wire.h"
#include "net/lookup_thread.h"
#include "platform/thread.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kNames = 1000;
constexpr int kLookupsPerRound = 50000;  // by each thread
constexpr const char kAnswer[] = "192.0.2.10,192.0.2.11";

std::vector<std::string> Keys()
{
    std::vector<std::string> keys;
    for (int i = 0; i < kNames; ++i)
        keys.push_back(std::string(kDNSAKeyPrefix) + "host" + std::to_string(i) + ".example.test");
    return keys;
}

// A resolver whose workers answer at once, without a network.
class CInstantResolver : public CDNSResolver {
public:
    CInstantResolver() : CDNSResolver({"192.0.2.1"}, "/dev/null") {}
    ~CInstantResolver() override { StopThreads(); }
    CLookupOutcome Answer(CLookupThread&, int, const std::string&) override
    {
        CLookupOutcome outcome;
        outcome.timeToLive = 86400;
        outcome.text = kAnswer;
        return outcome;
    }
};

// The resolver with every key answered, made once for all benchmarks.
CInstantResolver& WarmResolver()
{
    static CInstantResolver* resolver = [] {
        auto* made = new CInstantResolver;
        made->StartThreads();
        CStr text;
        for (const std::string& key : Keys()) {
            while (made->Lookup(kDnsKindA, key, text) == kDnsWaiting)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return made;
    }();
    return *resolver;
}

// The processor time of the whole process so far, in seconds.
double ProcessorSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct CReferenceCache {
    std::mutex lock;
    std::unordered_map<std::string, std::string> answers;
};

CReferenceCache& WarmReference()
{
    static CReferenceCache* cache = [] {
        auto* made = new CReferenceCache;
        for (const std::string& key : Keys())
            made->answers[key] = kAnswer;
        return made;
    }();
    return *cache;
}

// Threads that run one round's work together, the calling thread being the
// first of them (so that no thread waits spinning for the others): Run
// starts them at once and returns, in seconds, when the last has finished.
// A thread that cannot be started leaves the rounds to the others.
class RoundThreads {
public:
    explicit RoundThreads(int count) : start(count), end(count)
    {
        for (int i = 1; i < count; ++i) {
            workers.push_back(std::make_unique<CThread>("bench worker"));
            const int begun = workers.back()->StartBody([this, i](std::stop_token stop) {
                for (;;) {
                    start.arrive_and_wait();
                    if (stop.stop_requested())
                        return;
                    work(i);
                    end.arrive_and_wait();
                }
            });
            if (!begun) {
                start.arrive_and_drop();
                end.arrive_and_drop();
                allStarted = false;
            }
        }
    }
    ~RoundThreads()
    {
        for (const std::unique_ptr<CThread>& worker : workers)
            worker->RequestStop();
        start.arrive_and_wait();
        for (const std::unique_ptr<CThread>& worker : workers)
            worker->Join();
    }

    // Whether every thread asked for runs.
    bool AllStarted() const { return allStarted; }

    double Run(std::function<void(int)> round)
    {
        work = std::move(round);
        const auto begun = std::chrono::steady_clock::now();
        start.arrive_and_wait();
        work(0);
        end.arrive_and_wait();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    }

private:
    std::barrier<> start;
    std::barrier<> end;
    std::function<void(int)> work;
    bool allStarted = true;
    std::vector<std::unique_ptr<CThread>> workers;
};

// range(0) threads; each round every thread does kLookupsPerRound lookups
// on one side, starting 97 names apart, the sides alternating.
void BM_CachedLookup(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    CInstantResolver& resolver = WarmResolver();
    CReferenceCache& cache = WarmReference();
    const std::vector<std::string> keys = Keys();
    std::atomic<int> failures{0};
    auto ours = [&](int thread) {
        CStr text;
        size_t at = static_cast<size_t>(thread) * 97;
        for (int i = 0; i < kLookupsPerRound; ++i) {
            if (resolver.Lookup(kDnsKindA, keys[at++ % keys.size()], text) != kDnsOk)
                ++failures;
            benchmark::DoNotOptimize(text.data);
        }
    };
    auto reference = [&](int thread) {
        std::string text;
        size_t at = static_cast<size_t>(thread) * 97;
        for (int i = 0; i < kLookupsPerRound; ++i) {
            {
                std::lock_guard<std::mutex> hold(cache.lock);
                text = cache.answers.find(keys[at++ % keys.size()])->second;
            }
            benchmark::DoNotOptimize(text.data());
        }
    };
    RoundThreads workers(threads);
    if (!workers.AllStarted()) {
        state.SkipWithError("a worker thread did not start");
        return;
    }
    static const char* const kFailure[2] = {"a round of the cache failed", "a round of the reference failed"};
    double processor[2] = {0, 0};
    double elapsed[2] = {0, 0};
    InterleaveRounds(state, "reference", static_cast<double>(threads) * kLookupsPerRound, kFailure,
                     [&](int side) -> std::optional<double> {
                         const double before = ProcessorSeconds();
                         const double taken = side == 0 ? workers.Run(ours) : workers.Run(reference);
                         processor[side] += ProcessorSeconds() - before;
                         elapsed[side] += taken;
                         return taken;
                     });
    state.counters["quarn_cores"] = elapsed[0] > 0 ? processor[0] / elapsed[0] : 0;
    state.counters["reference_cores"] = elapsed[1] > 0 ? processor[1] / elapsed[1] : 0;
    state.counters["processor_ratio"] = processor[0] > 0 ? processor[1] / processor[0] : 0;
    if (failures > 0)
        state.SkipWithError("a name was not answered from the cache");
}
BENCHMARK(BM_CachedLookup)->Arg(1)->Arg(8)->Iterations(20)->UseManualTime();

}  // namespace
