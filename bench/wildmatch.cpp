// Wildcard matching of typical address patterns: WildMatch against fnmatch(3).
#include "foundation/rules/wildmatch.h"

#include <benchmark/benchmark.h>

#include <fnmatch.h>

namespace {

const char* const kPatterns[] = {"*@example.com", "*.example.com", "mail*.exa?ple.*"};

// A mix of texts that match and texts that do not, as a relay check meets them.
const char* const kTexts[] = {
    "john.smith@example.com",
    "mail.example.example.com",
    "mail2.example.org",
    "newsletter-bounces+john=example.com@lists.example.net",
    "someone@example.co",
    "relay.mail.example.com",
    "MAIL01.EXAMPLE.COM",
    "x@y",
};

// The first benchmark argument picks the pattern, the second is 1 for case-sensitive matching.
// Each iteration matches that pattern against the whole text list.
void BM_WildMatch(benchmark::State& state)
{
    const char* pattern = kPatterns[state.range(0)];
    const int caseSensitive = static_cast<int>(state.range(1));
    for (auto _ : state) {
        for (const char* text : kTexts)
            benchmark::DoNotOptimize(WildMatch(pattern, text, caseSensitive));
    }
    state.SetLabel(pattern);
    // An item is one text matched, so an iteration counts as eight and the rate reads as matches
    // per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * std::size(kTexts));
}
// Crosses three patterns with two case modes, giving six runs; BM_Fnmatch takes the same grid so
// that the runs pair up.
BENCHMARK(BM_WildMatch)->ArgsProduct({{0, 1, 2}, {1, 0}});

void BM_Fnmatch(benchmark::State& state)
{
    const char* pattern = kPatterns[state.range(0)];
    // The sense is reversed here: fnmatch respects case by default and needs a flag to ignore it.
    const int flags = state.range(1) ? 0 : FNM_CASEFOLD;
    for (auto _ : state) {
        for (const char* text : kTexts)
            benchmark::DoNotOptimize(fnmatch(pattern, text, flags));
    }
    state.SetLabel(pattern);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * std::size(kTexts));
}
BENCHMARK(BM_Fnmatch)->ArgsProduct({{0, 1, 2}, {1, 0}});

}  // namespace
