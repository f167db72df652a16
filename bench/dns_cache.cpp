// Cached DNS lookups per second under contention: 1 and 8 threads asking
// the resolver for names it has already answered (20 shards, each with its
// own lock), beside the plain reference of one std::mutex around one
// std::unordered_map holding the same answers. Each iteration is one
// lookup that copies its answer out.
#include "net/dns_resolver.h"
#include "net/dns_result.h"
#include "net/dns_wire.h"
#include "net/lookup_thread.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kNames = 1000;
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

// The resolver with every key answered, made once for all threads.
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

void BM_ResolverCachedLookup(benchmark::State& state)
{
    CInstantResolver& resolver = WarmResolver();
    std::vector<std::string> keys = Keys();
    CStr text;
    size_t at = static_cast<size_t>(state.thread_index()) * 97;
    for (auto _ : state) {
        if (resolver.Lookup(kDnsKindA, keys[at++ % keys.size()], text) != kDnsOk)
            state.SkipWithError("not cached");
        benchmark::DoNotOptimize(text.data);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResolverCachedLookup)->Threads(1)->Threads(8)->UseRealTime();

void BM_OneMutexMapLookup(benchmark::State& state)
{
    CReferenceCache& cache = WarmReference();
    std::vector<std::string> keys = Keys();
    std::string text;
    size_t at = static_cast<size_t>(state.thread_index()) * 97;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> hold(cache.lock);
            text = cache.answers.find(keys[at++ % keys.size()])->second;
        }
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OneMutexMapLookup)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
