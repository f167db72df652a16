// Recurrence expansion: 1,000 rules expanded to 1,000 occurrences each by
// CRecurrenceIterator, beside libical's icalrecur_iterator on the same rules
// and starts. Before either side is timed, both expansions are compared
// rule by rule as sets of occurrences; a difference stops both benchmarks.
#include "users/calendar/ical_time.h"
#include "users/calendar/recurrence.h"
#include "users/calendar/recurrence_iterator.h"

#include <benchmark/benchmark.h>
#include <libical/ical.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct BenchRule {
    std::string text;
    std::string start;
};

// Rules that go on for 1,000 occurrences well before libical's last year.
// Our expansion always begins weeks on Sunday, so the weekly rule says
// WKST=SU for libical's sake. Each start is the rule's first occurrence
// from a random first of a month on (as libical finds it): RFC 5545 leaves
// the occurrences undefined when the start is not one of them.
std::vector<BenchRule> MakeRules()
{
    static const char* const templates[] = {
        "FREQ=DAILY;INTERVAL=2",
        "FREQ=DAILY;BYHOUR=9,13,17",
        "FREQ=WEEKLY;BYDAY=MO,WE,FR",
        "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH;WKST=SU",
        "FREQ=MONTHLY;BYMONTHDAY=1,15",
        "FREQ=MONTHLY;BYDAY=-1FR",
        "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
        "FREQ=YEARLY;BYMONTH=1,4,7,10;BYMONTHDAY=1",
        "FREQ=YEARLY;BYMONTH=3,6,9,12;BYDAY=2SU",
        "FREQ=HOURLY;INTERVAL=5",
    };
    std::mt19937 random(7);
    std::vector<BenchRule> rules;
    for (int i = 0; i < 1000; ++i) {
        char start[32];
        std::snprintf(start, sizeof start, "%04d%02d01T090000", 2000 + static_cast<int>(random() % 20),
                      1 + static_cast<int>(random() % 12));
        icalrecur_iterator* iterator = icalrecur_iterator_new(icalrecurrencetype_from_string(templates[i % 10]),
                                                              icaltime_from_string(start));
        const struct icaltimetype first = icalrecur_iterator_next(iterator);
        icalrecur_iterator_free(iterator);
        rules.push_back({templates[i % 10], icaltime_as_ical_string(first)});
    }
    return rules;
}

constexpr int kOccurrences = 1000;

// The rules and starts as our iterator takes them.
struct OurRules {
    std::vector<CRecurrence> rules;
    std::vector<CICalTime> starts;
};

OurRules ParseOurs(const std::vector<BenchRule>& rules)
{
    OurRules parsed{std::vector<CRecurrence>(rules.size()), std::vector<CICalTime>(rules.size())};
    for (size_t i = 0; i < rules.size(); ++i) {
        parsed.rules[i].FromString(rules[i].text.c_str());
        parsed.starts[i].Parse(rules[i].start.c_str());
    }
    return parsed;
}

// The rules and starts as libical's iterator takes them.
struct LibicalRules {
    std::vector<struct icalrecurrencetype> rules;
    std::vector<struct icaltimetype> starts;
};

LibicalRules ParseLibical(const std::vector<BenchRule>& rules)
{
    LibicalRules parsed;
    for (const BenchRule& rule : rules) {
        parsed.rules.push_back(icalrecurrencetype_from_string(rule.text.c_str()));
        parsed.starts.push_back(icaltime_from_string(rule.start.c_str()));
    }
    return parsed;
}

// Up to kOccurrences occurrences of rule i, each handed to visit; the
// number visited.
template <class Visit>
int ExpandOurs(const OurRules& parsed, size_t i, Visit&& visit)
{
    CRecurrenceIterator iterator;
    iterator.Init(parsed.rules[i], parsed.starts[i]);
    int n = 0;
    for (; n < kOccurrences; ++n) {
        const CICalTime t = iterator.Next();
        if (t.IsNull())
            break;
        visit(t);
    }
    return n;
}

template <class Visit>
int ExpandLibical(const LibicalRules& parsed, size_t i, Visit&& visit)
{
    icalrecur_iterator* iterator = icalrecur_iterator_new(parsed.rules[i], parsed.starts[i]);
    int n = 0;
    for (; n < kOccurrences; ++n) {
        const struct icaltimetype t = icalrecur_iterator_next(iterator);
        if (icaltime_is_null_time(t))
            break;
        visit(t);
    }
    icalrecur_iterator_free(iterator);
    return n;
}

// Empty when both sides expand every rule to the same set of occurrences,
// else which rule differs first; worked out once, untimed.
const std::string& ExpansionDifference()
{
    static const std::string difference = [] {
        const std::vector<BenchRule> rules = MakeRules();
        const OurRules ours = ParseOurs(rules);
        const LibicalRules libical = ParseLibical(rules);
        for (size_t i = 0; i < rules.size(); ++i) {
            std::set<std::tuple<int, int, int, int, int, int>> a, b;
            auto into = [](auto& set) {
                return [&set](const auto& t) { set.emplace(t.year, t.month, t.day, t.hour, t.minute, t.second); };
            };
            ExpandOurs(ours, i, into(a));
            ExpandLibical(libical, i, into(b));
            if (a != b) {
                std::vector<std::tuple<int, int, int, int, int, int>> onlyOurs, onlyLibical;
                std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(onlyOurs));
                std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(onlyLibical));
                auto first = [](const auto& list) {
                    if (list.empty())
                        return std::string("none");
                    const auto& [year, month, day, hour, minute, second] = list.front();
                    char text[32];
                    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", year, month, day, hour, minute, second);
                    return std::string(text);
                };
                return "rule " + rules[i].text + " from " + rules[i].start + ": " + std::to_string(onlyOurs.size()) +
                       " occurrences only ours (first " + first(onlyOurs) + "), " + std::to_string(onlyLibical.size()) +
                       " only libical's (first " + first(onlyLibical) + ")";
            }
        }
        return std::string();
    }();
    return difference;
}

void Ours(benchmark::State& state)
{
    if (!ExpansionDifference().empty()) {
        state.SkipWithError(ExpansionDifference().c_str());
        return;
    }
    const OurRules parsed = ParseOurs(MakeRules());
    int64_t occurrences = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < parsed.rules.size(); ++i)
            occurrences += ExpandOurs(parsed, i, [](const auto& t) { benchmark::DoNotOptimize(t); });
    }
    state.counters["occurrences"] = benchmark::Counter(static_cast<double>(occurrences), benchmark::Counter::kIsRate);
}

void Libical(benchmark::State& state)
{
    if (!ExpansionDifference().empty()) {
        state.SkipWithError(ExpansionDifference().c_str());
        return;
    }
    const LibicalRules parsed = ParseLibical(MakeRules());
    int64_t occurrences = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < parsed.rules.size(); ++i)
            occurrences += ExpandLibical(parsed, i, [](const auto& t) { benchmark::DoNotOptimize(t); });
    }
    state.counters["occurrences"] = benchmark::Counter(static_cast<double>(occurrences), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(Ours)->Name("recurrence/quarn")->Unit(benchmark::kMillisecond);
BENCHMARK(Libical)->Name("recurrence/libical")->Unit(benchmark::kMillisecond);
