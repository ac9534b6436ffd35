// The main of every benchmark program: runs the benchmarks, prints each
// figure beside its baseline, and destroys the shared fixtures before
// returning.

#include "BenchMain.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using quorvel::bench::Comparison;

struct Figure {
    // Real (or manual) seconds per iteration.
    double seconds = 0;
    benchmark::UserCounters counters;
};

// The console's output, with every finished run kept for the comparisons.
class Recorder : public benchmark::ConsoleReporter {
public:
    Recorder() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                const std::string name = run.benchmark_name();
                if (figures_.find(name) == figures_.end()) {
                    order_.push_back(name);
                }
                figures_[name] = {run.real_accumulated_time / static_cast<double>(run.iterations),
                                  run.counters};
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printComparisons() const {
        bool headed = false;
        for (const Comparison& comparison : quorvel::bench::comparisons()) {
            for (const std::string& name : order_) {
                if (name.rfind(comparison.figure, 0) != 0) {
                    continue;
                }
                const auto baseline = baselineOf(comparison, name.substr(comparison.figure.size()));
                if (!baseline) {
                    continue;
                }
                if (!headed) {
                    std::printf("\nBeside the baselines (figure / baseline):\n");
                    headed = true;
                }
                print(comparison, name, *baseline);
            }
        }
        std::fflush(stdout);
    }

private:
    std::optional<std::string> baselineOf(const Comparison& comparison, const std::string& rest) const {
        if (figures_.count(comparison.baseline + rest) != 0) {
            return comparison.baseline + rest;
        }
        std::optional<std::string> only;
        for (const std::string& name : order_) {
            if (name.rfind(comparison.baseline, 0) == 0) {
                if (only) {
                    return std::nullopt;
                }
                only = name;
            }
        }
        return only;
    }

    static std::string time(double seconds) {
        char text[32];
        if (seconds >= 1e-3) {
            std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
        } else if (seconds >= 1e-6) {
            std::snprintf(text, sizeof text, "%.3f us", seconds * 1e6);
        } else {
            std::snprintf(text, sizeof text, "%.1f ns", seconds * 1e9);
        }
        return text;
    }

    static std::string number(double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", value);
        return text;
    }

    static std::optional<std::pair<std::string, double>> median(const Figure& figure) {
        for (const auto& [key, counter] : figure.counters) {
            if (key.rfind("p50_", 0) == 0) {
                return std::pair(key, counter.value);
            }
        }
        return std::nullopt;
    }

    void print(const Comparison& comparison, const std::string& name, const std::string& baselineName) const {
        const Figure& figure = figures_.at(name);
        const Figure& baseline = figures_.at(baselineName);
        const auto row = [&](const std::string& measure, double a, double b, const std::string& shownA,
                             const std::string& shownB) {
            std::printf("  %-58s %14s  beside %-50s %14s  %7.2fx  (%s)\n", name.c_str(), shownA.c_str(),
                        baselineName.c_str(), shownB.c_str(), b != 0 ? a / b : 0.0, measure.c_str());
        };
        if (!comparison.counter.empty()) {
            const auto a = figure.counters.find(comparison.counter);
            const auto b = baseline.counters.find(comparison.counter);
            if (a != figure.counters.end() && b != baseline.counters.end()) {
                row(comparison.counter, a->second.value, b->second.value, number(a->second.value),
                    number(b->second.value));
            }
            return;
        }
        row("time", figure.seconds, baseline.seconds, time(figure.seconds), time(baseline.seconds));
        const auto a = median(figure);
        const auto b = median(baseline);
        if (a && b && a->first == b->first) {
            row(a->first, a->second, b->second, number(a->second), number(b->second));
        }
    }

    std::map<std::string, Figure> figures_;
    std::vector<std::string> order_;
};

} // namespace

int main(int argc, char** argv) {
    // Another display format asked for is left to the library, without the
    // comparisons, which only the console's output carries.
    bool console = true;
    for (int n = 1; n < argc; ++n) {
        const std::string argument = argv[n];
        if (argument.rfind("--benchmark_format=", 0) == 0 && argument != "--benchmark_format=console") {
            console = false;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (console) {
        Recorder recorder;
        benchmark::RunSpecifiedBenchmarks(&recorder);
        recorder.printComparisons();
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    quorvel::bench::SharedFixtures::releaseAll();
    benchmark::Shutdown();
    return 0;
}
