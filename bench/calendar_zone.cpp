// Zone offset lookups: the zones of data/timezones.ics through CICalTimeZone,
// beside ICU's TimeZone::getOffset for the same zones and instants.
#include "users/calendar/calendar_result.h"
#include "users/calendar/ical_time.h"
#include "users/calendar/ical_time_zone.h"
#include "users/calendar/ical_time_zone_table.h"
#include "tests/support/build_paths.h"

#include <benchmark/benchmark.h>
#include <unicode/timezone.h>

#include <memory>
#include <random>
#include <vector>

namespace {

// Lookup i takes zone i % 8, so neighbouring lookups differ in zone and each zone gets 12,500 of
// the 100,000.
const char* const kZoneNames[] = {"Europe/Berlin", "America/New_York", "Australia/Sydney", "Asia/Tokyo",
                                  "America/Sao_Paulo", "Europe/London", "Asia/Kolkata", "America/Los_Angeles"};
constexpr int kLookups = 100000;

// The fixed seed gives both sides the same instants. They spread over 30 * 365 days, or
// 946,080,000 seconds, from the base value on, in random order.
std::vector<int64_t> Instants()
{
    std::mt19937_64 random(3);
    std::vector<int64_t> out;
    for (int i = 0; i < kLookups; ++i)
        out.push_back(946684800 + static_cast<int64_t>(random() % (30LL * 365 * 86400)));
    return out;
}

// Loads the file on the first call only. The table lives until the program ends, so the zone
// pointers taken from it stay usable and are not freed by the benchmark.
CICalTimeZoneTable& Zones()
{
    static CICalTimeZoneTable table;
    static const bool loaded = table.LoadFromFile(SourcePath("/data/timezones.ics").c_str()) == kCalendarOk;
    (void)loaded;
    return table;
}

// Lookups of the same instants, given in UTC or as wall-clock times.
void Ours(benchmark::State& state, bool wallClock)
{
    std::vector<CICalTimeZone*> zones;
    for (const char* name : kZoneNames)
        zones.push_back(Zones().Find(name));
    // The times are converted before the loop, so that only the offset lookups are timed.
    std::vector<CICalTime> times;
    for (int64_t t : Instants()) {
        CICalTime time;
        time.FromUTCTimeT(t);
        // With the flags cleared the time no longer counts as UTC; the same calendar fields are
        // then read as the zone's local time. An instant at 12:00 UTC becomes the question about
        // 12:00 on the zone's clock.
        if (wallClock)
            time.flags = 0;
        times.push_back(time);
    }
    for (auto _ : state) {
        int64_t sum = 0;
        for (size_t i = 0; i < times.size(); ++i) {
            int daylight = 0;
            CICalTimeZone* zone = zones[i % zones.size()];
            sum += wallClock ? zone->GetUtcOffset(times[i], &daylight) : zone->GetUtcOffsetAtUtc(times[i], &daylight);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}

void Icu(benchmark::State& state, bool local)
{
    std::vector<std::unique_ptr<icu::TimeZone>> zones;
    // createTimeZone hands over ownership, hence the unique_ptr.
    for (const char* name : kZoneNames)
        zones.emplace_back(icu::TimeZone::createTimeZone(name));
    std::vector<UDate> dates;
    // ICU's UDate is a double in milliseconds, so the seconds are multiplied by 1000.
    for (int64_t t : Instants())
        dates.push_back(static_cast<UDate>(t) * 1000.0);
    for (auto _ : state) {
        int64_t sum = 0;
        for (size_t i = 0; i < dates.size(); ++i) {
            int32_t raw = 0;
            int32_t dst = 0;
            UErrorCode status = U_ZERO_ERROR;
            zones[i % zones.size()]->getOffset(dates[i], local, raw, dst, status);
            // ICU splits the offset into the standard part and the daylight part, both in
            // milliseconds: Berlin in summer is 3,600,000 + 3,600,000. The sum only keeps the
            // calls from being optimized away.
            sum += raw + dst;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}

}  // namespace

// Each pair must pass the same flag on both sides: false asks by UTC instant, true by wall-clock
// time.
BENCHMARK_CAPTURE(Ours, utc, false)->Name("zone_offset_utc/quarn")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Icu, utc, false)->Name("zone_offset_utc/icu")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Ours, wall, true)->Name("zone_offset_wall/quarn")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Icu, wall, true)->Name("zone_offset_wall/icu")->Unit(benchmark::kMicrosecond);
