// Calendar text cut into components: CICalendar::Parse beside libical's
// icalparser_parse_string on the same bytes, for a text of N BEGIN: lines
// that never end (each once searched the rest of the text for its END:) and
// for a calendar of N small events. Time per line stays flat as N grows
// tenfold when the reading is linear.
#include "foundation/text/binstr.h"
#include "users/calendar/ical_calendar.h"

#include <benchmark/benchmark.h>
#include <libical/ical.h>

#include <string>

namespace {

std::string UnendedBegins(int64_t lines)
{
    std::string text = "BEGIN:VCALENDAR\r\n";
    for (int64_t i = 0; i < lines; ++i)
        text += i % 2 ? "BEGIN:VEVENT\r\n" : "BEGIN:VTODO\r\n";
    return text + "END:VCALENDAR\r\n";
}

std::string SmallEvents(int64_t lines)
{
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    for (int64_t i = 0; i < lines / 5; ++i)
        text += "BEGIN:VEVENT\r\nUID:" + std::to_string(i) +
                "\r\nDTSTART:20240101T090000Z\r\nSUMMARY:meeting\r\nEND:VEVENT\r\n";
    return text + "END:VCALENDAR\r\n";
}

template <std::string (*Make)(int64_t)>
void Ours(benchmark::State& state)
{
    const std::string text = Make(state.range(0));
    for (auto _ : state) {
        CICalendar calendar;
        CStr copy(static_cast<int32_t>(text.size()), text.data());
        benchmark::DoNotOptimize(calendar.Parse(copy));
        benchmark::DoNotOptimize(calendar.ComponentCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <std::string (*Make)(int64_t)>
void Libical(benchmark::State& state)
{
    const std::string text = Make(state.range(0));
    for (auto _ : state) {
        icalcomponent* parsed = icalparser_parse_string(text.c_str());
        benchmark::DoNotOptimize(parsed);
        if (parsed)
            icalcomponent_free(parsed);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(Ours<UnendedBegins>)->Name("unended/quarn")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(Libical<UnendedBegins>)->Name("unended/libical")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours<SmallEvents>)->Name("events/quarn")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(Libical<SmallEvents>)->Name("events/libical")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
