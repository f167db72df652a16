// CRegExp against PCRE2 (interpreted and JIT) and std::regex on spam-like
// rules over a message of a few KB. Each iteration runs one rule (or all of
// them) once over the whole message, as a rule check does.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "foundation/rules/regexp.h"

#include <benchmark/benchmark.h>
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

// Times seven spam-like patterns on one shared message in CRegExp, PCRE2 with and without its JIT,
// and std::regex. A Run function for each engine compiles the rules of the half-open range [first,
// last) before its timed loop, so only the searching is measured. The benchmarks with an argument
// turn it into such a range through First and Last, while the NoCase ones pass the full range. The
// last benchmark stands apart: it times one search that ends at CRegExp's step budget.
const char* const kRules[] = {
    "v[i1]agra",
    "(free|cheap) (pills|meds)",
    "[a-z]+@[a-z]+\\.(ru|cn)",
    "^Subject: .*money",
    "click here.*unsubscribe",
    "\\$[0-9]+ per (day|week)",
    "(buy|order) now",
};
// Also serves as the argument value that means "all rules", so a rule added to kRules is picked up
// by Rules, First and Last without further changes.
constexpr int kRuleCount = sizeof kRules / sizeof kRules[0];

// Built on the first call and kept until the program ends, so the engines search the same bytes
// and pointers into the text stay valid during a run.
const std::string& Message()
{
    static const std::string text = [] {
        std::string s =
            "Received: from mail.example.org (mail.example.org [192.0.2.17])\n"
            "\tby mx.example.net with ESMTP id 4F2A19C; Tue, 4 Mar 2025 09:12:44 +0000\n"
            "From: Alice Walker <alice.walker@example.org>\n"
            "To: project-team@example.net\n"
            "Subject: Quarterly report and the money we saved\n"
            "Date: Tue, 4 Mar 2025 09:12:40 +0000\n"
            "Message-ID: <20250304091240.4f2a@example.org>\n"
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=us-ascii\n\n";
        const char* paragraph =
            "Hello all, please find the figures for the last quarter below. We kept the "
            "travel budget under control and the new supplier contract came in cheaper "
            "than planned. Questions go to finance@example.org or to me directly; the "
            "meeting notes are on the shared drive under reports and archive.\n";
        // Whole paragraphs are added until the text reaches 4000 bytes, so it may overshoot by
        // less than one paragraph. The lines that "click here.*unsubscribe" and the pills rule
        // look for come only after this filler, so a search for them has to cross it.
        while (s.size() < 4000)
            s += paragraph;
        s += "If you no longer want these notes, click here to unsubscribe from the list.\n"
             "Contact sales@cheapstuff.ru for free pills.\n";
        return s;
    }();
    return text;
}

// Rule i lands in slot i - first: for the range [3, 4) the vector has one element and rule 3 is in
// slot 0.
void RunCRegExp(benchmark::State& state, int first, int last, int caseSensitive)
{
    std::vector<CRegExp> rules(last - first);
    for (int i = first; i < last; i++) {
        rules[i - first].caseSensitive = caseSensitive;
        // A failed compile marks the run as skipped, and the timed loop below then runs no
        // iteration, so Exec is not reached with a rule that did not compile.
        if (!rules[i - first].Compile(kRules[i]))
            state.SkipWithError("compile failed");
    }
    const char* text = Message().c_str();
    for (auto _ : state)
        for (CRegExp& rule : rules)
            benchmark::DoNotOptimize(rule.Exec(text));
    // Counts the message once per rule, so the byte rate of the run over all rules can be compared
    // with that of a single rule.
    state.SetBytesProcessed(state.iterations() * Message().size() * (last - first));
}

// The compiled patterns are plain handles owned by this function, which frees them after the loop.
// The same pcre2_match call serves both modes, since it uses JIT code by itself when a pattern has
// it.
void RunPcre2(benchmark::State& state, int first, int last, bool jit, bool caseless)
{
    std::vector<pcre2_code*> codes;
    for (int i = first; i < last; i++) {
        int error;
        PCRE2_SIZE offset;
        pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kRules[i]), PCRE2_ZERO_TERMINATED,
                                         caseless ? PCRE2_CASELESS : 0, &error, &offset, nullptr);
        // pcre2_jit_compile returns 0 on success. The null test comes first, so it is not called
        // without a pattern.
        if (!code || (jit && pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) != 0))
            state.SkipWithError("compile failed");
        // A null from a failed compile is stored too. The timed loop is then skipped, and
        // pcre2_code_free ignores null.
        codes.push_back(code);
    }
    // One result block with room for ten offset pairs is reused for every match, so the loop does
    // not create one per search.
    pcre2_match_data* match = pcre2_match_data_create(10, nullptr);
    auto text = reinterpret_cast<PCRE2_SPTR>(Message().c_str());
    size_t length = Message().size();
    for (auto _ : state)
        for (pcre2_code* code : codes)
            benchmark::DoNotOptimize(pcre2_match(code, text, length, 0, 0, match, nullptr));
    state.SetBytesProcessed(state.iterations() * length * (last - first));
    pcre2_match_data_free(match);
    for (pcre2_code* code : codes)
        pcre2_code_free(code);
}

void RunStdRegex(benchmark::State& state, int first, int last, bool icase)
{
    std::vector<std::regex> rules;
    // The empty flag_type gives both branches of the conditional the same type and adds no option.
    auto flags = std::regex::ECMAScript | (icase ? std::regex::icase : std::regex::flag_type{});
    // The std::regex constructor throws on a bad pattern instead of returning an error, so there
    // is no result to test here.
    for (int i = first; i < last; i++)
        rules.emplace_back(kRules[i], flags);
    const std::string& text = Message();
    for (auto _ : state)
        for (const std::regex& rule : rules)
            benchmark::DoNotOptimize(std::regex_search(text, rule));
    state.SetBytesProcessed(state.iterations() * text.size() * (last - first));
}

// One rule per argument, then all rules as one run.
void Rules(benchmark::internal::Benchmark* b)
{
    // DenseRange includes both ends: with seven rules the arguments are 0 to 7, where 0 to 6 pick
    // one rule and 7 runs them all.
    b->DenseRange(0, kRuleCount);
}

int First(const benchmark::State& state)
{
    return state.range(0) == kRuleCount ? 0 : static_cast<int>(state.range(0));
}

// The end is exclusive: argument 3 gives the range [3, 4), argument 7 gives [0, 7).
int Last(const benchmark::State& state)
{
    return state.range(0) == kRuleCount ? kRuleCount : static_cast<int>(state.range(0)) + 1;
}

void BM_CRegExp(benchmark::State& state)
{
    RunCRegExp(state, First(state), Last(state), 1);
}
void BM_Pcre2(benchmark::State& state)
{
    RunPcre2(state, First(state), Last(state), false, false);
}
void BM_Pcre2Jit(benchmark::State& state)
{
    RunPcre2(state, First(state), Last(state), true, false);
}
void BM_StdRegex(benchmark::State& state)
{
    RunStdRegex(state, First(state), Last(state), false);
}
BENCHMARK(BM_CRegExp)->Apply(Rules);
BENCHMARK(BM_Pcre2)->Apply(Rules);
BENCHMARK(BM_Pcre2Jit)->Apply(Rules);
BENCHMARK(BM_StdRegex)->Apply(Rules);

// All rules, ignoring case (the lower-case rule terms).
void BM_CRegExpNoCase(benchmark::State& state)
{
    // The final 0 is caseSensitive, which has the opposite sense of the last parameter of the
    // other two runners, where true means ignoring case.
    RunCRegExp(state, 0, kRuleCount, 0);
}
void BM_Pcre2NoCase(benchmark::State& state)
{
    RunPcre2(state, 0, kRuleCount, false, true);
}
void BM_Pcre2JitNoCase(benchmark::State& state)
{
    RunPcre2(state, 0, kRuleCount, true, true);
}
void BM_StdRegexNoCase(benchmark::State& state)
{
    RunStdRegex(state, 0, kRuleCount, true);
}
BENCHMARK(BM_CRegExpNoCase);
BENCHMARK(BM_Pcre2NoCase);
BENCHMARK(BM_Pcre2JitNoCase);
BENCHMARK(BM_StdRegexNoCase);

// How long a search takes to use up the default step budget.
void BM_CRegExpBudget(benchmark::State& state)
{
    CRegExp re;
    re.Compile("(a+)+b");
    // The run of 60 letters is followed by "!", so no way of dividing it between the inner and the
    // outer plus leads to a match, and there are 2^59 ways to divide the whole run. The b at the
    // end means that a mere test for the letter b cannot reject the text.
    std::string text = std::string(60, 'a') + "!b";
    for (auto _ : state)
        benchmark::DoNotOptimize(re.Exec(text.c_str()));
    // Confirms that the last search did end at the budget; otherwise the time would describe
    // something else.
    if (re.LastError() != CRegExp::kTooComplex)
        state.SkipWithError("budget not reached");
}
BENCHMARK(BM_CRegExpBudget)->Unit(benchmark::kMillisecond);

}  // namespace
