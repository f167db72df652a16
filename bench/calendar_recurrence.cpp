// Recurrence expansion: 1,000 rules expanded to 1,000 occurrences each by
// CRecurrenceIterator, beside libical's icalrecur_iterator on the same rules
// and starts.
#include "users/calendar/ical_time.h"
#include "users/calendar/recurrence.h"
#include "users/calendar/recurrence_iterator.h"

#include <benchmark/benchmark.h>
#include <libical/ical.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

struct BenchRule {
    std::string text;
    std::string start;
};

// Rules that go on for 1,000 occurrences well before libical's last year.
std::vector<BenchRule> MakeRules()
{
    static const char* const templates[] = {
        "FREQ=DAILY;INTERVAL=2",
        "FREQ=DAILY;BYHOUR=9,13,17",
        "FREQ=WEEKLY;BYDAY=MO,WE,FR",
        "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH",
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
        rules.push_back({templates[i % 10], start});
    }
    return rules;
}

void Ours(benchmark::State& state)
{
    const std::vector<BenchRule> rules = MakeRules();
    std::vector<CRecurrence> parsed(rules.size());
    std::vector<CICalTime> starts(rules.size());
    for (size_t i = 0; i < rules.size(); ++i) {
        parsed[i].FromString(rules[i].text.c_str());
        starts[i].Parse(rules[i].start.c_str());
    }
    int64_t occurrences = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < rules.size(); ++i) {
            CRecurrenceIterator iterator;
            iterator.Init(parsed[i], starts[i]);
            for (int n = 0; n < 1000; ++n) {
                const CICalTime t = iterator.Next();
                if (t.IsNull())
                    break;
                benchmark::DoNotOptimize(t);
                ++occurrences;
            }
        }
    }
    state.counters["occurrences"] = benchmark::Counter(static_cast<double>(occurrences), benchmark::Counter::kIsRate);
}

void Libical(benchmark::State& state)
{
    const std::vector<BenchRule> rules = MakeRules();
    std::vector<struct icalrecurrencetype> parsed;
    std::vector<struct icaltimetype> starts;
    for (const BenchRule& rule : rules) {
        parsed.push_back(icalrecurrencetype_from_string(rule.text.c_str()));
        starts.push_back(icaltime_from_string(rule.start.c_str()));
    }
    int64_t occurrences = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < rules.size(); ++i) {
            icalrecur_iterator* iterator = icalrecur_iterator_new(parsed[i], starts[i]);
            for (int n = 0; n < 1000; ++n) {
                const struct icaltimetype t = icalrecur_iterator_next(iterator);
                if (icaltime_is_null_time(t))
                    break;
                benchmark::DoNotOptimize(t);
                ++occurrences;
            }
            icalrecur_iterator_free(iterator);
        }
    }
    state.counters["occurrences"] = benchmark::Counter(static_cast<double>(occurrences), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(Ours)->Name("recurrence/quarn")->Unit(benchmark::kMillisecond);
BENCHMARK(Libical)->Name("recurrence/libical")->Unit(benchmark::kMillisecond);
