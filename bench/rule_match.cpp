// A rule's content test: CRule::Match with 200 content patterns over 1 MB
// bodies, beside an RE2::Set of the same patterns over the same text.
#include "foundation/containers/sz_list.h"
#include "mailcore/rules/rule.h"
#include "mailcore/rules/rule_result.h"
#include "tests/support/mailcore/rule_message_stub.h"

#include <benchmark/benchmark.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Times one rule with 200 random words against a 1 MB body, and an RE2::Set of the same words
// against the same body. Both sides get their words from a fixed seed and their text from Body, so
// the work is alike. Argument 0 leaves the prose as it is and argument 1 places one word near the
// end, and each iteration compares the answer with the one expected.
constexpr int kPatternCount = 200;
constexpr size_t kBodySize = 1 << 20;

// Spam words of 6 to 12 letters drawn from a fixed seed.
std::vector<std::string> ContentPatterns()
{
    std::mt19937 random(38);
    std::vector<std::string> patterns;
    for (int i = 0; i < kPatternCount; ++i) {
        std::string word;
        // The length is drawn once, in the loop's first clause: 6 plus 0 to 6 gives 6 to 12
        // letters.
        for (size_t n = 6 + random() % 7; word.size() < n;)
            word += static_cast<char>('a' + random() % 26);
        patterns.push_back(word);
    }
    return patterns;
}

// 1 MB of office prose; with found set, the last pattern stands near the end.
std::string Body(const std::vector<std::string>& patterns, bool found)
{
    static const char kProse[] =
        "Hello everyone. The meeting tomorrow has been moved to ten o'clock, because the manager cannot "
        "come any earlier. We will talk about the budget for next year and about the new offices. ";
    std::string body;
    while (body.size() < kBodySize)
        body += kProse;
    // The prose overshoots the size and is cut here to exactly 1,048,576 bytes, the figure used
    // for the byte rate.
    body.resize(kBodySize);
    // Overwrites as many bytes as the word has, so the size does not change; at most 12 letters
    // fit easily into the last 100 bytes.
    if (found)
        body.replace(kBodySize - 100, patterns.back().size(), patterns.back());
    return body;
}

void BM_RuleMatchContent(benchmark::State& state)
{
    std::vector<std::string> patterns = ContentPatterns();
    CRule rule;
    CSZList list;
    for (const std::string& pattern : patterns)
        list.AddCopy(pattern.c_str());
    rule.SetContentPatterns(list);
    CRuleMessageStub message;
    message.body = Body(patterns, state.range(0) != 0);
    const int expected = state.range(0) ? kRuleMatched : kRuleFailedContent;
    for (auto _ : state) {
        if (rule.Match(message) != expected)
            state.SkipWithError("wrong answer");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBodySize);
}
BENCHMARK(BM_RuleMatchContent)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Re2SetContent(benchmark::State& state)
{
    std::vector<std::string> patterns = ContentPatterns();
    RE2::Options options;
    options.set_case_sensitive(false);
    // Allows 256 MB. A set that runs out of memory while matching returns false, which would look
    // like a body without any of the words.
    options.set_max_mem(256 << 20);
    RE2::Set set(options, RE2::UNANCHORED);
    for (const std::string& pattern : patterns)
        if (set.Add(RE2::QuoteMeta(pattern), nullptr) < 0)
            state.SkipWithError("pattern refused");
    // Compile has to come after the last Add and before the first Match.
    if (!set.Compile())
        state.SkipWithError("set not compiled");
    std::string body = Body(patterns, state.range(0) != 0);
    const bool expected = state.range(0) != 0;
    for (auto _ : state) {
        // With null for the list of matches, RE2 only has to tell whether any pattern occurs, not
        // which ones.
        if (set.Match(body, nullptr) != expected)
            state.SkipWithError("wrong answer");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBodySize);
}
BENCHMARK(BM_Re2SetContent)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
