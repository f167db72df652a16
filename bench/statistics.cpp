// What counting costs a component: Add on a counter (one lock, one addition)
// and on an audit statistic (one lock, four additions), beside an increment
// under a plain std::mutex; and what the tick's roll and save of the ring
// files cost with 100 audit statistics.
#include "bench/bench_folder.h"
#include "core/statistics/statistics.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <mutex>
#include <string>

namespace {

time_t gNow = 1773239840;
time_t BenchNow()
{
    return gNow;
}

void BM_MutexIncrement(benchmark::State& state)
{
    std::mutex lock;
    int32_t total = 0;
    for (auto _ : state) {
        std::lock_guard<std::mutex> hold(lock);
        benchmark::DoNotOptimize(++total);
    }
}
BENCHMARK(BM_MutexIncrement);

void BM_StatisticAdd(benchmark::State& state)
{
    BenchFolder folder;
    CStatistics manager(BenchNow);
    manager.Open(folder.path.c_str(), "email");
    CStatistic* stat = nullptr;
    manager.GetStat(static_cast<int32_t>(state.range(0)), "EmailIn", &stat);
    manager.Load();
    for (auto _ : state)
        stat->Add(1);
    benchmark::DoNotOptimize(stat->Get());
}
BENCHMARK(BM_StatisticAdd)->Arg(kStatCounter)->Arg(kStatAudit);

void BM_RollAndSaveMinutes(benchmark::State& state)
{
    BenchFolder folder;
    CStatistics manager(BenchNow);
    manager.Open(folder.path.c_str(), "email");
    for (int i = 0; i < 100; ++i) {
        CStatistic* stat = nullptr;
        manager.GetStat(kStatAudit, ("Stat" + std::to_string(i)).c_str(), &stat);
    }
    manager.Load();
    time_t now = gNow;
    for (auto _ : state) {
        manager.Roll(now += 300);
        manager.Save(0);
    }
}
BENCHMARK(BM_RollAndSaveMinutes);

}  // namespace
