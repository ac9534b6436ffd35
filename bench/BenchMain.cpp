// The main of every benchmark program: runs the benchmarks, prints each
// figure beside its baseline, and destroys the shared fixtures before
// returning.

#include "BenchMain.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using quorvel::bench::Comparison;
using quorvel::bench::Limit;

struct Figure {
    // Real (or manual) seconds per iteration.
    double seconds = 0;
    benchmark::UserCounters counters;
};

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The console's output, with every finished repetition kept for the
// comparisons: a figure is the median of its repetitions, so that one
// repetition disturbed by the machine moves neither side of a ratio.
class Recorder : public benchmark::ConsoleReporter {
public:
    Recorder() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                const std::string name = run.benchmark_name();
                if (repetitions_.find(name) == repetitions_.end()) {
                    order_.push_back(name);
                }
                repetitions_[name].push_back(
                    {run.real_accumulated_time / static_cast<double>(run.iterations), run.counters});
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints every comparison and limit; the count of targets missed.
    int printFigures() {
        for (const std::string& name : order_) {
            figures_[name] = medianFigure(repetitions_.at(name));
        }
        int missed = 0;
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
                    std::printf("\nBeside the baselines (figure / baseline, medians of the repetitions):\n");
                    headed = true;
                }
                missed += print(comparison, name, *baseline) ? 0 : 1;
            }
        }
        headed = false;
        for (const Limit& limit : quorvel::bench::limits()) {
            for (const std::string& name : order_) {
                if (name.rfind(limit.figure, 0) != 0) {
                    continue;
                }
                if (!headed) {
                    std::printf("\nFigures held to a limit of their own:\n");
                    headed = true;
                }
                missed += print(limit, name) ? 0 : 1;
            }
        }
        if (missed > 0) {
            std::printf("\n%d target%s missed.\n", missed, missed == 1 ? "" : "s");
        }
        std::fflush(stdout);
        return missed;
    }

private:
    static Figure medianFigure(const std::vector<Figure>& runs) {
        Figure figure;
        std::vector<double> seconds;
        std::map<std::string, std::vector<double>> counters;
        for (const Figure& run : runs) {
            seconds.push_back(run.seconds);
            for (const auto& [key, counter] : run.counters) {
                counters[key].push_back(counter.value);
            }
        }
        figure.seconds = medianOf(seconds);
        for (auto& [key, values] : counters) {
            figure.counters[key] = benchmark::Counter(medianOf(values));
        }
        return figure;
    }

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

    static std::string verdict(double value, double atMost) {
        if (atMost <= 0) {
            return "";
        }
        char text[64];
        std::snprintf(text, sizeof text, "  target <= %.2f: %s", atMost, value <= atMost ? "met" : "MISSED");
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

    // False when the comparison's target was missed.
    bool print(const Comparison& comparison, const std::string& name, const std::string& baselineName) const {
        const Figure& figure = figures_.at(name);
        const Figure& baseline = figures_.at(baselineName);
        const auto row = [&](const std::string& measure, double a, double b, const std::string& shownA,
                             const std::string& shownB, bool held) {
            const double ratio = b != 0 ? a / b : 0.0;
            std::printf("  %-58s %14s  beside %-50s %14s  %7.2fx  (%s)%s\n", name.c_str(), shownA.c_str(),
                        baselineName.c_str(), shownB.c_str(), ratio, measure.c_str(),
                        held ? verdict(ratio, comparison.atMost).c_str() : "");
            return !held || comparison.atMost <= 0 || ratio <= comparison.atMost;
        };
        if (!comparison.counter.empty()) {
            const auto a = figure.counters.find(comparison.counter);
            const auto b = baseline.counters.find(comparison.counter);
            if (a != figure.counters.end() && b != baseline.counters.end()) {
                return row(comparison.counter, a->second.value, b->second.value, number(a->second.value),
                           number(b->second.value), true);
            }
            return true;
        }
        const auto a = median(figure);
        const auto b = median(baseline);
        const bool medians = a && b && a->first == b->first;
        bool met = row("time", figure.seconds, baseline.seconds, time(figure.seconds), time(baseline.seconds),
                       !medians);
        if (medians) {
            met = row(a->first, a->second, b->second, number(a->second), number(b->second), true) && met;
        }
        return met;
    }

    bool print(const Limit& limit, const std::string& name) const {
        const Figure& figure = figures_.at(name);
        double value = figure.seconds * 1e3;
        std::string measure = "ms";
        if (!limit.counter.empty()) {
            const auto found = figure.counters.find(limit.counter);
            if (found == figure.counters.end()) {
                return true;
            }
            value = found->second.value;
            measure = limit.counter;
        } else if (const auto p50 = figure.counters.find("p50_ms"); p50 != figure.counters.end()) {
            value = p50->second.value;
            measure = "p50_ms";
        }
        std::printf("  %-58s %14s  (%s)%s\n", name.c_str(), number(value).c_str(), measure.c_str(),
                    verdict(value, limit.atMost).c_str());
        return value <= limit.atMost;
    }

    std::map<std::string, std::vector<Figure>> repetitions_;
    std::map<std::string, Figure> figures_;
    std::vector<std::string> order_;
};

bool given(int argc, char** argv, const std::string& flag) {
    for (int n = 1; n < argc; ++n) {
        if (std::string(argv[n]).rfind(flag, 0) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

// Exits 3 when every benchmark ran but a figure missed its target, so that
// `make bench` tells a missed target from a program that did not finish.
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
    // A figure and its baseline run by turns, repetition by repetition, so
    // that the machine's load falls on both sides of a ratio alike; three
    // repetitions of a fifth of a second each take about the time one run of
    // the library's default half second took. A benchmark that sets its own
    // repetitions or iterations keeps them.
    std::vector<char*> arguments(argv, argv + argc);
    std::vector<std::string> defaults;
    if (!given(argc, argv, "--benchmark_enable_random_interleaving")) {
        defaults.emplace_back("--benchmark_enable_random_interleaving=true");
    }
    if (!given(argc, argv, "--benchmark_repetitions")) {
        defaults.emplace_back("--benchmark_repetitions=3");
    }
    if (!given(argc, argv, "--benchmark_min_time")) {
        defaults.emplace_back("--benchmark_min_time=0.2");
    }
    for (std::string& flag : defaults) {
        arguments.insert(arguments.begin() + 1, flag.data());
    }
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) {
        return 1;
    }
    int missed = 0;
    if (console) {
        Recorder recorder;
        benchmark::RunSpecifiedBenchmarks(&recorder);
        missed = recorder.printFigures();
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    quorvel::bench::SharedFixtures::releaseAll();
    benchmark::Shutdown();
    return missed > 0 ? 3 : 0;
}
