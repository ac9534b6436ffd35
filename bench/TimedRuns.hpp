#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace quorvel::bench {

// Times every run of a benchmark by itself and reports the median and the
// 99th percentile beside the mean, as "p50_<unit>" and "p99_<unit>" in that
// unit ("us" or "ms").
class TimedRuns {
public:
    TimedRuns(benchmark::State& state, std::string unit) : state_(state), unit_(std::move(unit)) {
        seconds_.reserve(static_cast<std::size_t>(state.max_iterations));
    }

    void add(std::chrono::steady_clock::duration elapsed) {
        const double seconds = std::chrono::duration<double>(elapsed).count();
        seconds_.push_back(seconds);
        state_.SetIterationTime(seconds);
    }

    // Times `step` once for every iteration; false once a run fails, which
    // ends the benchmark with `failure`.
    template <class Step>
    bool timeEach(Step&& step, const char* failure) {
        for (auto _ : state_) {
            const auto started = std::chrono::steady_clock::now();
            const bool ok = step();
            add(std::chrono::steady_clock::now() - started);
            if (!ok) {
                state_.SkipWithError(failure);
                return false;
            }
        }
        return true;
    }

    void report() {
        if (seconds_.empty()) {
            return;
        }
        std::sort(seconds_.begin(), seconds_.end());
        const double scale = unit_ == "ms" ? 1e3 : 1e6;
        state_.counters["p50_" + unit_] = percentile(0.50) * scale;
        state_.counters["p99_" + unit_] = percentile(0.99) * scale;
    }

private:
    // Nearest rank.
    double percentile(double fraction) const {
        const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(seconds_.size()));
        return seconds_[std::min(rank, seconds_.size() - 1)];
    }

    benchmark::State& state_;
    std::string unit_;
    std::vector<double> seconds_;
};

} // namespace quorvel::bench
