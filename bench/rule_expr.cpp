// A phrase list as the mail processes compile it (case-insensitive
// substrings, a few words, wildcards and expressions) matched against a
// message body that holds none of them, so every term is tried: CRuleExpr
// against testing each phrase on its own, and against an RE2::Set of the
// same terms.
#include "foundation/rules/rule_expr.h"
#include "foundation/text/search.h"
#include "foundation/containers/sz_list.h"

#include <benchmark/benchmark.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::string RandomWord(std::mt19937& random)
{
    std::string word(4 + random() % 8, 'a');
    for (char& c : word)
        c = static_cast<char>('a' + random() % 26);
    return word;
}

std::vector<std::string> Phrases(int count)
{
    std::mt19937 random(11);
    std::vector<std::string> phrases;
    for (int i = 0; i < count; ++i)
        phrases.push_back(RandomWord(random) + " " + RandomWord(random));
    return phrases;
}

// A body of three-letter words: no phrase (words of four letters or more)
// can occur in it.
std::string Body(int length)
{
    std::mt19937 random(5);
    std::string body;
    while (static_cast<int>(body.size()) < length) {
        for (int i = 0; i < 3; ++i)
            body += static_cast<char>('a' + random() % 26);
        body += random() % 12 ? " " : ".\r\n";
    }
    return body;
}

void BM_RuleExprMatch(benchmark::State& state)
{
    const std::vector<std::string> phrases = Phrases(static_cast<int>(state.range(0)));
    CSZList entries;
    for (const std::string& phrase : phrases)
        entries.AddCopy(phrase.c_str());
    if (state.range(1)) {
        entries.AddCopy(" viagra ");
        entries.AddCopy("*cheap*pills*now*");
        entries.AddCopy("REG(win+ing [0-9]+ dollars)");
        entries.AddCopy("BOOL(wild *casino* AND NOT word unsubscribe)");
    }
    CRuleExpr expr;
    CStr errors;
    expr.Compile('_', &entries, errors);
    const std::string body = Body(32 * 1024);
    int position = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(expr.Match(body.c_str(), &position, nullptr));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * body.size());
}
// The second argument adds a word, a wildcard, an expression and a BOOL term.
BENCHMARK(BM_RuleExprMatch)->ArgsProduct({{20, 200}, {0, 1}});

// The same substrings searched one by one.
void BM_EachPhraseSearched(benchmark::State& state)
{
    const std::vector<std::string> phrases = Phrases(static_cast<int>(state.range(0)));
    const std::string body = Body(32 * 1024);
    for (auto _ : state) {
        for (const std::string& phrase : phrases) {
            benchmark::DoNotOptimize(MemFindNoCase(body.data(), static_cast<int32_t>(body.size()),
                                                   phrase.data(),
                                                   static_cast<int32_t>(phrase.size())));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * body.size());
}
BENCHMARK(BM_EachPhraseSearched)->Arg(20)->Arg(200);

// The terms of BM_RuleExprMatch as one RE2::Set, without regard to case.
void BM_Re2SetMatch(benchmark::State& state)
{
    RE2::Options options;
    options.set_case_sensitive(false);
    options.set_max_mem(256 << 20);
    RE2::Set set(options, RE2::UNANCHORED);
    std::vector<std::string> patterns;
    for (const std::string& phrase : Phrases(static_cast<int>(state.range(0))))
        patterns.push_back(RE2::QuoteMeta(phrase));
    if (state.range(1)) {
        patterns.push_back("\\bviagra\\b");
        patterns.push_back("(?s)^.*cheap.*pills.*now.*$");
        patterns.push_back("win+ing [0-9]+ dollars");
        patterns.push_back("(?s)^.*casino.*$");
    }
    for (const std::string& pattern : patterns)
        if (set.Add(pattern, nullptr) < 0)
            state.SkipWithError("pattern refused");
    if (!set.Compile())
        state.SkipWithError("set not compiled");
    const std::string body = Body(32 * 1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(set.Match(body, nullptr));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * body.size());
}
BENCHMARK(BM_Re2SetMatch)->ArgsProduct({{20, 200}, {0, 1}});

}  // namespace
