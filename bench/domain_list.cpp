// The well-known domain list's Contains on 100,000 host names (a third of
// them in listed domains, in mixed case) beside the plain reference: a
// std::unordered_set of the same domains, asked for every suffix of the
// lower-cased name that starts a label (string views, no allocation per
// probe). Each iteration asks all 100,000 names.
#include "net/domain_list.h"

#include <benchmark/benchmark.h>

#include <cctype>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

// Two benchmarks ask the same host names of CDomainList and of a hash set filled from it. Hosts()
// draws the names from a seeded generator, so both sides get an identical list. The shared list,
// the names and the set are all made before the timed loops, and the number of hits is passed to
// DoNotOptimize so that the lookups cannot be dropped.
constexpr int kHosts = 100000;

const CDomainList& List()
{
    static const CDomainList list;
    return list;
}

std::vector<std::string> Hosts()
{
    const CDomainList& list = List();
    // The fixed seed makes each call return the same names; a varying one would give the two
    // benchmarks different work.
    std::mt19937 random(104);
    const char* words[] = {"mail", "smtp", "www", "mx1", "relay", "news", "shop", "static", "cdn", "out"};
    const char* tops[] = {".com", ".net", ".org", ".de", ".co.uk", ".info", ".biz", ".ru"};
    std::vector<std::string> hosts;
    for (int i = 0; i < kHosts; ++i) {
        std::string host = std::string(words[random() % 10]) + ".";
        if (i % 3 == 0) {
            host += list.GetDomain(static_cast<int>(random() % list.GetCount()));
        } else {
            host += std::string(words[random() % 10]) + std::to_string(random() % 100000) + tops[random() % 8];
        }
        // Independent of the choice above: indexes divisible by 15 give a listed domain with a
        // capital first letter.
        if (i % 5 == 0)
            host[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(host[0])));
        hosts.push_back(std::move(host));
    }
    return hosts;
}

// is_transparent, together with std::equal_to<>, lets find take a string_view without building a
// std::string for each probe.
struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

class CReferenceSet {
public:
    CReferenceSet()
    {
        const CDomainList& list = List();
        for (int i = 0; i < list.GetCount(); ++i)
            domains.insert(list.GetDomain(i));
    }

    int Contains(const std::string& host)
    {
        lower.assign(host);
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string_view name = lower;
        for (size_t start = 0;;) {
            if (domains.find(name.substr(start)) != domains.end())
                return 1;
            size_t dot = name.find('.', start);
            if (dot == std::string_view::npos)
                return 0;
            start = dot + 1;
        }
    }

private:
    std::unordered_set<std::string, StringHash, std::equal_to<>> domains;
    // Kept between calls to reuse its capacity, so one object must not be asked from two threads
    // at once.
    std::string lower;
};

void BM_DomainListContains(benchmark::State& state)
{
    const CDomainList& list = List();
    std::vector<std::string> hosts = Hosts();
    int found = 0;
    for (auto _ : state) {
        for (const std::string& host : hosts)
            found += list.Contains(static_cast<int>(host.size()), host.c_str());
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kHosts);
}
BENCHMARK(BM_DomainListContains)->Unit(benchmark::kMillisecond);

void BM_UnorderedSetByLabel(benchmark::State& state)
{
    CReferenceSet reference;
    std::vector<std::string> hosts = Hosts();
    int found = 0;
    for (auto _ : state) {
        for (const std::string& host : hosts)
            found += reference.Contains(host);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kHosts);
}
BENCHMARK(BM_UnorderedSetByLabel)->Unit(benchmark::kMillisecond);

}  // namespace
