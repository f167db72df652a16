// Rounds of a benchmark and of its reference taken in turn: one round of each
// side per iteration, the order alternating from one iteration to the next,
// so that both sides run under the same load of the machine.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

// Runs work() and returns the seconds it took, or nothing when it says it
// failed.
template <class Work>
std::optional<double> TimedRound(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    if (!std::forward<Work>(work)())
        return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// round(side) does one round on side 0 (quarn) or 1 (the reference) and
// returns the seconds its measured part took, or nothing when it failed: the
// benchmark then stops with failure[side]. The iteration's time is both
// rounds together. Counters: "quarn_per_s" and "<reference>_per_s" (rounds
// times workPerRound over each side's seconds) and "ratio" (quarn's rate over
// the reference's). False when a round failed.
template <class Round>
bool InterleaveRounds(benchmark::State& state, const std::string& reference, double workPerRound,
                      const char* const (&failure)[2], Round&& round)
{
    double seconds[2] = {0, 0};
    int64_t rounds = 0;
    for (auto _ : state) {
        double both = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const int side = static_cast<int>((rounds + turn) % 2);
            const std::optional<double> taken = round(side);
            if (!taken) {
                state.SkipWithError(failure[side]);
                return false;
            }
            seconds[side] += *taken;
            both += *taken;
        }
        state.SetIterationTime(both);
        ++rounds;
    }
    state.counters["quarn_per_s"] = workPerRound * static_cast<double>(rounds) / seconds[0];
    state.counters[reference + "_per_s"] = workPerRound * static_cast<double>(rounds) / seconds[1];
    state.counters["ratio"] = seconds[1] / seconds[0];
    return true;
}
