#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>

namespace quorvel::bench {

// One step at a small scale and the same step at a large one, timed in
// turn: each iteration runs `rounds` steps of one and then of the other,
// the order swapped every iteration, so that a change of the machine's load
// weighs on both alike. Reports the mean step of each in microseconds
// ("small_us", "large_us"), the ratio large / small and the target ratio.
// False once a step fails, which ends the benchmark with `failure`.
template <class Small, class Large>
bool alternateScales(benchmark::State& state, std::size_t rounds, Small&& small, Large&& large,
                     double targetRatio, const char* failure) {
    using Clock = std::chrono::steady_clock;
    Clock::duration smallTime{}, largeTime{};
    std::size_t smallSteps = 0, largeSteps = 0;
    bool smallFirst = true;
    const auto timed = [&](auto& step, Clock::duration& total, std::size_t& steps) {
        const auto started = Clock::now();
        for (std::size_t n = 0; n < rounds; ++n) {
            if (!step()) {
                return false;
            }
        }
        const auto elapsed = Clock::now() - started;
        total += elapsed;
        steps += rounds;
        return true;
    };
    for (auto _ : state) {
        const auto started = Clock::now();
        const bool ok = smallFirst
                            ? timed(small, smallTime, smallSteps) && timed(large, largeTime, largeSteps)
                            : timed(large, largeTime, largeSteps) && timed(small, smallTime, smallSteps);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        if (!ok) {
            state.SkipWithError(failure);
            return false;
        }
        smallFirst = !smallFirst;
    }
    if (smallSteps == 0 || largeSteps == 0) {
        return true;
    }
    const double smallMean =
        std::chrono::duration<double, std::micro>(smallTime).count() / static_cast<double>(smallSteps);
    const double largeMean =
        std::chrono::duration<double, std::micro>(largeTime).count() / static_cast<double>(largeSteps);
    state.counters["small_us"] = smallMean;
    state.counters["large_us"] = largeMean;
    state.counters["ratio"] = largeMean / smallMean;
    state.counters["target_ratio"] = targetRatio;
    return true;
}

} // namespace quorvel::bench
