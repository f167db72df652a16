// Searching a 64 KB mail-like text: the system's searches against
// std::string_view::find and memmem.
#include "foundation/text/search.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>

namespace {

// 64 KB of header-like lines; the last line holds the only "Message-Trace" and
// "X-Archive-Id: 7731" occurrences.
const std::string& MailText()
{
    // Built once and kept until the program ends, so the searches share the same bytes and the
    // string_view in BM_StringViewFind stays valid.
    static const std::string text = [] {
        static const char* const kWords[] = {"the",      "message",  "from",    "received", "by",
                                             "example",  "with",     "ESMTP",   "id",       "for",
                                             "Subject:", "report",   "archive", "mail",     "server",
                                             "Content",  "type",     "text",    "plain",    "charset"};
        // The fixed seed gives the same word sequence on each run, so results can be compared
        // between runs.
        std::mt19937 random(1);
        std::string t;
        // Leaves room for the last line: the longest word with its line end is 10 bytes, so the
        // loop stops at 65,481 bytes at most, and the 36 bytes added below keep the text under 64
        // KB.
        while (t.size() < 65536 - 64) {
            t += kWords[random() % 20];
            t += random() % 9 == 0 ? "\r\n" : " ";
        }
        t += "\r\nMessage-Trace X-Archive-Id: 7731\r\n";
        return t;
    }();
    return text;
}

// The last one holds only common lowercase letters, the least favourable case
// for a search that jumps on the rarest byte.
const char* const kPatterns[] = {"X-Archive-Id: 7731", "Message-Trace", "X-Spam-Flag: YES", "\r\n.\r\n",
                                 "received the archive"};

void Args(benchmark::internal::Benchmark* b)
{
    // The arguments are indexes into kPatterns, so the bound has to follow its length. Patterns 2
    // and 3 do not occur in the text, which makes them searches through all of it.
    for (int i = 0; i < 5; i++)
        b->Arg(i);
}

// Has to be called after the timed loop, because the byte count uses the number of iterations
// done.
void SetLabel(benchmark::State& state, const char* pattern)
{
    std::string label(pattern);
    // Replaces each CR or LF by a backslash and a letter, so the label stays on one line. The
    // inserted text holds neither byte, so the loop ends; the pattern with two line ends around a
    // dot grows from 5 to 9 characters.
    for (size_t at; (at = label.find_first_of("\r\n")) != std::string::npos;)
        label.replace(at, 1, label[at] == '\r' ? "\\r" : "\\n");
    state.SetLabel(label);
    // Counts the whole text for each iteration, even when a search stops at an earlier match.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * MailText().size());
}

void BM_MemFind(benchmark::State& state)
{
    const std::string& text = MailText();
    const char* pattern = kPatterns[state.range(0)];
    // Measured before the loop, so finding the pattern's length is not part of the time.
    int32_t m = static_cast<int32_t>(std::strlen(pattern));
    for (auto _ : state)
        benchmark::DoNotOptimize(MemFind(text.data(), static_cast<int32_t>(text.size()), pattern, m));
    SetLabel(state, pattern);
}
BENCHMARK(BM_MemFind)->Apply(Args);

void BM_SkipSearch(benchmark::State& state)
{
    const std::string& text = MailText();
    const char* pattern = kPatterns[state.range(0)];
    int32_t m = static_cast<int32_t>(std::strlen(pattern));
    int32_t table[kSkipTableSize];
    // The table is made for this pattern and length before the clock starts, so the result shows
    // the search alone, as when one pattern is used on many texts.
    BuildSkipTable(pattern, m, table);
    for (auto _ : state)
        benchmark::DoNotOptimize(SkipSearch(text.data(), static_cast<int32_t>(text.size()), pattern, m, table));
    SetLabel(state, pattern);
}
BENCHMARK(BM_SkipSearch)->Apply(Args);

void BM_SkipSearchCallback(benchmark::State& state)
{
    const std::string& text = MailText();
    const char* pattern = kPatterns[state.range(0)];
    int32_t m = static_cast<int32_t>(std::strlen(pattern));
    for (auto _ : state)
        benchmark::DoNotOptimize(SkipSearchCallback(text.data(), static_cast<int32_t>(text.size()), pattern, m));
    SetLabel(state, pattern);
}
BENCHMARK(BM_SkipSearchCallback)->Apply(Args);

void BM_MemFindNoCase(benchmark::State& state)
{
    const std::string& text = MailText();
    const char* pattern = kPatterns[state.range(0)];
    int32_t m = static_cast<int32_t>(std::strlen(pattern));
    for (auto _ : state)
        benchmark::DoNotOptimize(MemFindNoCase(text.data(), static_cast<int32_t>(text.size()), pattern, m));
    SetLabel(state, pattern);
}
BENCHMARK(BM_MemFindNoCase)->Apply(Args);

void BM_SkipSearchNoCase(benchmark::State& state)
{
    const std::string& text = MailText();
    const char* pattern = kPatterns[state.range(0)];
    int32_t m = static_cast<int32_t>(std::strlen(pattern));
    int32_t table[kSkipTableSize];
    // The table has to come from the NoCase builder, as the search below is the NoCase one; the
    // pair mirrors BuildSkipTable and SkipSearch.
    BuildSkipTableNoCase(pattern, m, table);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            SkipSearchNoCase(text.data(), static_cast<int32_t>(text.size()), pattern, m, table));
    SetLabel(state, pattern);
}
BENCHMARK(BM_SkipSearchNoCase)->Apply(Args);

void BM_StringViewFind(benchmark::State& state)
{
    std::string_view text(MailText());
    const char* pattern = kPatterns[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(text.find(pattern));
    SetLabel(state, pattern);
}
BENCHMARK(BM_StringViewFind)->Apply(Args);

void BM_Memmem(benchmark::State& state)
{
    const std::string& text = MailText();
    const char* pattern = kPatterns[state.range(0)];
    size_t m = std::strlen(pattern);
    for (auto _ : state)
        benchmark::DoNotOptimize(memmem(text.data(), text.size(), pattern, m));
    SetLabel(state, pattern);
}
BENCHMARK(BM_Memmem)->Apply(Args);

void BM_Strcasestr(benchmark::State& state)
{
    const std::string& text = MailText();
    const char* pattern = kPatterns[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(strcasestr(text.c_str(), pattern));
    SetLabel(state, pattern);
}
BENCHMARK(BM_Strcasestr)->Apply(Args);

}  // namespace
