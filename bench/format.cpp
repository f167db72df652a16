// CBinStr::Format against the C library's snprintf on typical log lines.
#include "foundation/text/binstr.h"
#include "foundation/text/format.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

const char* const kFormat = "%s %5d %-12s from %s:%u sent %d bytes in %3d ms [%08X]";

void BM_CBinStrFormat(benchmark::State& state)
{
    CStr line;
    int i = 0;
    for (auto _ : state) {
        // The counter changes the digits from one iteration to the next; i & 255 stays within 0 to
        // 255 and so fits the three columns of %3d.
        line.Format(kFormat, "SMTP", i, "RCPT", "192.168.10.27", 25u, 48213 + i, i & 255, 0xBEEFu + i);
        benchmark::DoNotOptimize(line.data);
        i++;
    }
}
BENCHMARK(BM_CBinStrFormat);

void BM_FormatBufV(benchmark::State& state)
{
    char buffer[256];
    int i = 0;
    // FormatBufV takes a va_list, so this variadic wrapper supplies one; va_end must come after
    // the call that reads it.
    auto format = [&buffer](const char* f, ...) {
        va_list args;
        va_start(args, f);
        int32_t n = FormatBufV(buffer, sizeof buffer, f, args);
        va_end(args);
        return n;
    };
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            format(kFormat, "SMTP", i, "RCPT", "192.168.10.27", 25u, 48213 + i, i & 255, 0xBEEFu + i));
        i++;
    }
}
BENCHMARK(BM_FormatBufV);

void BM_Snprintf(benchmark::State& state)
{
    char buffer[256];
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, kFormat, "SMTP", i, "RCPT", "192.168.10.27",
                                               25u, 48213 + i, i & 255, 0xBEEFu + i));
        i++;
    }
}
BENCHMARK(BM_Snprintf);

void BM_CBinStrFormatShort(benchmark::State& state)
{
    CStr line;
    int i = 0;
    for (auto _ : state) {
        // Three conversions without width or padding: i = 7 gives "Processed 7 messages".
        line.Format("%s %d %s", "Processed", i, "messages");
        benchmark::DoNotOptimize(line.data);
        i++;
    }
}
BENCHMARK(BM_CBinStrFormatShort);

void BM_SnprintfShort(benchmark::State& state)
{
    char buffer[256];
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "%s %d %s", "Processed", i, "messages"));
        i++;
    }
}
BENCHMARK(BM_SnprintfShort);

}  // namespace
