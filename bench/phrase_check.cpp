// The content checks of the censor and the blocker: 500 disallowed phrases
// looked for in a 1 MB message body that holds none of them (every window
// is searched to its end), beside an RE2::Set of the same phrases over the
// same decoded text. The censor is measured on a plain and on a base64
// body, whose decoding it includes.
#include "bench/bench_descriptor.h"
#include "bench/bench_email.h"
#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "foundation/codecs/base64.h"
#include "mailcore/blocker/blocker.h"
#include "mailcore/censor/censor.h"
#include "storage/email_header_store.h"

#include <benchmark/benchmark.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Generates a fixed set of random phrases and a block of prose, then times how fast three
// searchers go through the prose without finding anything. The censor and the blocker get the
// phrases as one comma-joined setting and the prose inside an e-mail, while RE2 gets the phrases
// one by one and the bare text. Each benchmark does its setup before its timed loop and reports an
// error if a searcher claims a hit.
constexpr int kPhraseCount = 500;
constexpr size_t kBodySize = 1 << 20;

std::vector<std::string> Phrases()
{
    // The constant seed makes each call return the same list, so the three benchmarks search for
    // identical phrases although each builds its own.
    std::mt19937 random(41);
    std::vector<std::string> phrases;
    for (int i = 0; i < kPhraseCount; ++i) {
        std::string word;
        // The length is drawn once, in the loop's initialiser: 6 plus a remainder of 0 to 6 gives
        // 6 to 12 letters, so a remainder of 3 gives 9. Only lower-case letters are used, so a
        // phrase can't contain the comma that separates phrases in the setting.
        for (size_t n = 6 + random() % 7; word.size() < n;)
            word += static_cast<char>('a' + random() % 26);
        phrases.push_back(word);
    }
    return phrases;
}

// 1 MB of office prose in lines.
std::string Prose()
{
    static const char kProse[] =
        "Hello everyone. The meeting tomorrow has been moved to ten o'clock, because the manager cannot\r\n"
        "come any earlier. We will talk about the budget for next year and about the new offices.\r\n";
    std::string body;
    while (body.size() < kBodySize)
        body += kProse;
    // The loop overshoots by up to one copy of the prose, so the cut brings the body to exactly
    // 1,048,576 bytes and may end it in mid-line.
    body.resize(kBodySize);
    return body;
}

std::string Base64Of(const std::string& text)
{
    char* encoded = nullptr;
    const int32_t length = Base64Encode(text.data(), static_cast<int32_t>(text.size()), &encoded, 1);
    std::string out(encoded ? encoded : "", static_cast<size_t>(length));
    // The encoder hands over a buffer that the caller must free; its content has been copied into
    // the string by now.
    std::free(encoded);
    return out;
}

std::string JoinedPhrases()
{
    std::string joined;
    for (const std::string& phrase : Phrases())
        joined += (joined.empty() ? "" : ",") + phrase;
    return joined;
}

void BM_CensorScanContent(benchmark::State& state)
{
    CXMLDocument descriptor;
    if (!LoadBenchDescriptor(descriptor)) {
        state.SkipWithError("the descriptor cannot be read");
        return;
    }
    CConfig config;
    config.LoadText(("[Censor]\nCensorAction=Block\nMaxUpTo=2048\nDisallowPhrasesContent=" + JoinedPhrases() + "\n").c_str());
    CEmailHeaderStore headers(":memory:");
    CCensor censor(headers);
    censor.Configure(&config, descriptor.root, 0);
    const bool base64 = state.range(0) != 0;
    const std::string prose = Prose();
    auto email = BenchEmail(std::string("From: a@example.net\r\nSubject: s\r\nContent-Type: text/plain\r\n") +
                                (base64 ? "Content-Transfer-Encoding: base64\r\n\r\n" + Base64Of(prose) : "\r\n" + prose),
                            "bench");
    for (auto _ : state) {
        if (censor.ScanContent(email.get(), email.get()) != -1)
            state.SkipWithError("wrong answer");
    }
    // The decoded size is counted for both bodies, though the base64 one is over a third longer,
    // so the two rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBodySize);
}
BENCHMARK(BM_CensorScanContent)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BlockerCheckContent(benchmark::State& state)
{
    CXMLDocument descriptor;
    if (!LoadBenchDescriptor(descriptor)) {
        state.SkipWithError("the descriptor cannot be read");
        return;
    }
    CConfig config;
    config.LoadText(("[Blocker]\nCheckMaxUpTo=2048\nDisallowPhrasesContent=" + JoinedPhrases() + "\n").c_str());
    CEmailHeaderStore headers(":memory:");
    CBlocker blocker(headers, nullptr);
    blocker.Configure(&config, descriptor.root, 0);
    auto email = BenchEmail("From: a@example.net\r\nSubject: s\r\nContent-Type: text/plain\r\n\r\n" + Prose(), "bench");
    for (auto _ : state) {
        // A fresh verdict for each iteration keeps an earlier result from being taken for this
        // one.
        BlockerVerdict verdict;
        blocker.CheckContent(email.get(), verdict);
        if (verdict.blocked)
            state.SkipWithError("wrong answer");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBodySize);
}
BENCHMARK(BM_BlockerCheckContent)->Unit(benchmark::kMillisecond);

void BM_Re2SetDecodedText(benchmark::State& state)
{
    RE2::Options options;
    options.set_case_sensitive(false);
    // RE2::Set matches with a DFA alone, which has to fit in this budget of 256 MB.
    options.set_max_mem(256 << 20);
    RE2::Set set(options, RE2::UNANCHORED);
    for (const std::string& phrase : Phrases())
        if (set.Add(RE2::QuoteMeta(phrase), nullptr) < 0)
            state.SkipWithError("phrase refused");
    // RE2 requires the set to be compiled after the last Add and before the first Match.
    if (!set.Compile())
        state.SkipWithError("set not compiled");
    const std::string text = Prose();
    for (auto _ : state) {
        // The null argument asks only whether some phrase matches, not which ones.
        if (set.Match(text, nullptr))
            state.SkipWithError("wrong answer");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBodySize);
}
BENCHMARK(BM_Re2SetDecodedText)->Unit(benchmark::kMillisecond);

}  // namespace
