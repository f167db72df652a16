// Log lines per second: CLog and CLockedLog at their default settings (flush
// at every kilobyte or second, rotation at 1 MB with three history files)
// beside spdlog writing the same lines to a plain file and to a rotating file
// of the same size. Each iteration writes one formatted line.
#include "bench/bench_folder.h"
#include "core/logs/locked_log.h"
#include "core/logs/log.h"

#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace {

// The line: "13/12/2026 16:48:35 Message: SMTP session 1234 from 192.0.2.17 <alice@example.org>: 250 queued as 5678"
constexpr const char* kFormat = "SMTP session %d from %s <%s>: 250 queued as %d";
constexpr const char* kPeer = "192.0.2.17";
constexpr const char* kSender = "alice@example.org";
// spdlog's pattern for the same prefix: the date, the type name, the text.
constexpr const char* kSpdlogPattern = "%d/%m/%Y %H:%M:%S Message: %v";

template <typename Log>
void WriteLines(benchmark::State& state, Log& log)
{
    int counter = 0;
    for (auto _ : state) {
        log.Printf(kLogMessage, kLogGeneral, kFormat, counter, kPeer, kSender, counter + 4444);
        counter++;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CLog(benchmark::State& state)
{
    BenchFolder folder;
    {
        CLog log((folder.path + "bench").c_str(), 1, 1, 1);
        WriteLines(state, log);
    }
}
BENCHMARK(BM_CLog);

void BM_CLockedLog(benchmark::State& state)
{
    BenchFolder folder;
    {
        CLockedLog log((folder.path + "bench").c_str(), 1, 1);
        WriteLines(state, log);
    }
}
BENCHMARK(BM_CLockedLog);

using SinkMaker = std::shared_ptr<spdlog::sinks::sink> (*)(const std::string& path);

void BM_Spdlog(benchmark::State& state, SinkMaker makeSink)
{
    BenchFolder folder;
    spdlog::logger logger("bench", makeSink(folder.path + "bench.log"));
    logger.set_pattern(kSpdlogPattern, spdlog::pattern_time_type::local);
    int counter = 0;
    for (auto _ : state) {
        logger.info("SMTP session {} from {} <{}>: 250 queued as {}", counter, kPeer, kSender, counter + 4444);
        counter++;
    }
    logger.flush();
    state.SetItemsProcessed(state.iterations());
}

std::shared_ptr<spdlog::sinks::sink> PlainFile(const std::string& path)
{
    return std::make_shared<spdlog::sinks::basic_file_sink_st>(path);
}
std::shared_ptr<spdlog::sinks::sink> LockedFile(const std::string& path)
{
    return std::make_shared<spdlog::sinks::basic_file_sink_mt>(path);
}
std::shared_ptr<spdlog::sinks::sink> RotatingFile(const std::string& path)
{
    return std::make_shared<spdlog::sinks::rotating_file_sink_st>(path, 1024 * 1024, 3);
}
BENCHMARK_CAPTURE(BM_Spdlog, File, PlainFile);
BENCHMARK_CAPTURE(BM_Spdlog, FileLocked, LockedFile);
BENCHMARK_CAPTURE(BM_Spdlog, Rotating, RotatingFile);

}  // namespace
