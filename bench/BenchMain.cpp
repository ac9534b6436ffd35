// What every benchmark program's main runs: the benchmarks, each figure
// beside its baseline with its target and verdict, and the shared fixtures
// destroyed before it returns. Where QUORVEL_BENCH_RESULTS names a
// file, each figure's row (and each benchmark that ended in an error) is
// also added to it for `make bench`'s table (bench/lib/bench-results.sh).

#include "BenchMain.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using quorvel::bench::Comparison;
using quorvel::bench::Growth;
using quorvel::bench::Limit;

// One benchmark's measurement, used both for a single repetition and for the median over its
// repetitions. Comparisons, limits and growths look up the counters by name.
struct Figure {
    // Real (or manual) seconds per iteration.
    double seconds = 0;
    benchmark::UserCounters counters;
};

// The rows of `make bench`'s table: program, figure, its value, its floor,
// the ratio, the target and the verdict, separated by tabs.
class ResultRows {
public:
    // Opens the file for appending, so that programs run one after another add to the same table.
    // When the variable is unset or empty, or the file cannot be opened, file_ stays null and
    // add() does nothing.
    explicit ResultRows(std::string program) : program_(std::move(program)) {
        if (const char* path = std::getenv("QUORVEL_BENCH_RESULTS"); path != nullptr && *path != '\0') {
            file_ = std::fopen(path, "a");
        }
    }
    ~ResultRows() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    // The object owns the file handle: a copy would close the same handle a second time.
    ResultRows(const ResultRows&) = delete;
    ResultRows& operator=(const ResultRows&) = delete;

    void add(const std::string& figure, const std::string& value, const std::string& floor,
             const std::string& ratio, const std::string& target, const std::string& verdict) {
        if (file_ == nullptr) {
            return;
        }
        std::fprintf(file_, "%s\t%s\t%s\t%s\t%s\t%s\t%s\n", program_.c_str(), cell(figure).c_str(),
                     cell(value).c_str(), cell(floor).c_str(), cell(ratio).c_str(), cell(target).c_str(),
                     cell(verdict).c_str());
        // Flushed row by row, so that the rows already added stay in the file if a later benchmark
        // ends the process.
        std::fflush(file_);
    }

private:
    // Keeps a row to one line of seven columns: a tab or line break inside an error message would
    // otherwise start a new column or row. An empty text becomes "-", so no column is blank.
    static std::string cell(std::string text) {
        for (char& c : text) {
            if (c == '\t' || c == '\n') {
                c = ' ';
            }
        }
        return text.empty() ? "-" : text;
    }

    std::string program_;
    std::FILE* file_ = nullptr;
};

// Takes a copy because sorting reorders it. {3, 1, 2} gives 2, and {4, 1, 2, 3} gives (2 + 3) / 2
// = 2.5. The values must not be empty: the even branch would then read before the first element.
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
    // Colour codes go out only to a terminal, so that output sent to a file or a pipe stays plain
    // text.
    explicit Recorder(ResultRows& rows)
        : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Color : OO_None), rows_(rows) {}

    // The library may call this many times, and with interleaving the repetitions of one benchmark
    // arrive among those of others, so results are gathered by name here and compared only in
    // printFigures(). The library's own aggregate runs (mean, median and the like) are passed
    // over, since the medians are worked out here.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // emplace reports an insertion only for the first error under a name, so a benchmark
            // that fails in all three repetitions gets one row. It stands last in the condition,
            // so that runs without an error never reach it.
            if (run.run_type == Run::RT_Iteration && run.error_occurred &&
                errors_.emplace(run.benchmark_name(), run.error_message).second) {
                rows_.add(run.benchmark_name(), {}, {}, {}, {}, "ERROR: " + run.error_message);
            }
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                const std::string name = run.benchmark_name();
                // The map sorts by name; order_ keeps the order in which benchmarks first
                // reported, which the printed sections follow.
                if (repetitions_.find(name) == repetitions_.end()) {
                    order_.push_back(name);
                }
                // The library reports the time summed over all iterations: 0.2 s over 1,000
                // iterations is kept as 0.0002 s.
                repetitions_[name].push_back(
                    {run.real_accumulated_time / static_cast<double>(run.iterations), run.counters});
            }
        }
        // The base class prints the usual console lines; without this call the runs themselves
        // would not be shown.
        ConsoleReporter::ReportRuns(runs);
    }

    // The benchmarks that ended in an error, with it.
    const std::map<std::string, std::string>& errors() const { return errors_; }

    // Prints every comparison and limit; the count of targets missed.
    int printFigures() {
        // All medians must be ready before the first comparison, because baselineOf() searches
        // figures_ and a baseline may have reported after its figure.
        for (const std::string& name : order_) {
            figures_[name] = medianFigure(repetitions_.at(name));
        }
        int missed = 0;
        bool headed = false;
        for (const Comparison& comparison : quorvel::bench::comparisons()) {
            for (const std::string& name : order_) {
                // A prefix test: a comparison named for a benchmark covers each of its sizes,
                // "Name/100" as well as "Name/1000".
                if (name.rfind(comparison.figure, 0) != 0) {
                    continue;
                }
                const auto baseline = baselineOf(comparison, name.substr(comparison.figure.size()));
                // A figure without a baseline, as when a filter left the baseline out, is skipped
                // and not counted as missed.
                if (!baseline) {
                    continue;
                }
                // The heading waits for the first line below it, so a section with nothing to show
                // prints nothing.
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
                    std::printf("\nFigures held to a limit of their own, or shown alone:\n");
                    headed = true;
                }
                missed += print(limit, name) ? 0 : 1;
            }
        }
        headed = false;
        for (const Growth& growth : quorvel::bench::growths()) {
            if (figures_.count(growth.smaller) == 0 || figures_.count(growth.larger) == 0) {
                continue;
            }
            if (!headed) {
                std::printf("\nGrowth with the size (figure ~ size^exponent):\n");
                headed = true;
            }
            // Growths carry no target, so they add nothing to the count.
            print(growth);
        }
        if (missed > 0) {
            std::printf("\n%d target%s missed.\n", missed, missed == 1 ? "" : "s");
        }
        for (const auto& [name, message] : errors_) {
            std::printf("\n%s did not finish: %s\n", name.c_str(), message.c_str());
        }
        std::fflush(stdout);
        return missed;
    }

private:
    // Each value gets a median of its own, so the time and a counter of one figure can come from
    // different repetitions. A counter that only some repetitions set is the median of those that
    // set it.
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

    // Prefers the baseline with the same arguments: for "A/1000" compared with "B", rest is
    // "/1000" and "B/1000" is looked up. Failing that, a single benchmark whose name begins with
    // "B" serves for every size; with two or more the choice would be arbitrary, so none is
    // returned.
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

    // Picks the unit by size: 0.0025 s is shown as "2.500 ms", 0.000042 s as "42.000 us".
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

    // A limit of zero or less means there is no target. The unrounded value is compared, so a
    // ratio of 1.104 held to 1.10 is MISSED although both print as 1.10; a value equal to the
    // limit meets it.
    static std::string verdict(double value, double atMost) {
        if (atMost <= 0) {
            return "";
        }
        char text[64];
        std::snprintf(text, sizeof text, "  target <= %.2f: %s", atMost, value <= atMost ? "met" : "MISSED");
        return text;
    }

    static std::string target(double atMost, const std::string& unit = {}) {
        if (atMost <= 0) {
            return {};
        }
        char text[64];
        std::snprintf(text, sizeof text, "<= %g%s%s", atMost, unit.empty() ? "" : " ", unit.c_str());
        return text;
    }

    // Must follow the same rule as verdict(), so that the table and the console agree.
    static std::string verdictWord(double value, double atMost) {
        return atMost <= 0 ? "information" : value <= atMost ? "met" : "MISSED";
    }

    // The first counter, in name order, that begins with "p50_". The whole key is returned because
    // its ending tells the unit, and two medians are comparable only when their keys match.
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
        // Prints one line and returns whether it met the target. Only a held measure goes to the
        // results file and can miss; the others are printed for information. A baseline of zero
        // gives a ratio of 0 instead of a division by zero.
        const auto row = [&](const std::string& measure, double a, double b, const std::string& shownA,
                             const std::string& shownB, bool held) {
            const double ratio = b != 0 ? a / b : 0.0;
            std::printf("  %-58s %14s  beside %-50s %14s  %7.2fx  (%s)%s\n", name.c_str(), shownA.c_str(),
                        baselineName.c_str(), shownB.c_str(), ratio, measure.c_str(),
                        held ? verdict(ratio, comparison.atMost).c_str() : "");
            // The measure the target holds (or would hold) is the row's.
            if (held) {
                rows_.add(name + " (" + measure + ")", shownA, shownB, number(ratio) + "x",
                          target(comparison.atMost), verdictWord(ratio, comparison.atMost));
            }
            return !held || comparison.atMost <= 0 || ratio <= comparison.atMost;
        };
        // A comparison that names a counter looks at that counter alone. If either side lacks it,
        // nothing is printed and nothing counts as missed.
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
        // When both sides carry the same median counter, that median is held to the target and the
        // mean time is only shown; otherwise the time is held.
        const bool medians = a && b && a->first == b->first;
        bool met = row("time", figure.seconds, baseline.seconds, time(figure.seconds), time(baseline.seconds),
                       !medians);
        if (medians) {
            // row() stands before met in the condition, so that its line is printed whatever met
            // holds.
            met = row(a->first, a->second, b->second, number(a->second), number(b->second), true) && met;
        }
        return met;
    }

    // The value is the limit's named counter, or else "p50_ms" if the figure has it, or else the
    // time per iteration in milliseconds. A figure without the named counter is skipped as met.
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
        const auto side = [&](const std::string& counter) {
            const auto found = figure.counters.find(counter);
            return counter.empty() || found == figure.counters.end() ? std::string()
                                                                     : number(found->second.value);
        };
        // Here the value is already a ratio that the benchmark worked out; the two counters are
        // only looked up to fill the value and floor columns, and one that is absent shows as "-".
        if (!limit.floorCounter.empty()) {
            rows_.add(name + " (" + limit.valueCounter + " beside " + limit.floorCounter + ")",
                      side(limit.valueCounter), side(limit.floorCounter), number(value) + "x",
                      target(limit.atMost), verdictWord(value, limit.atMost));
        } else {
            rows_.add(name + " (" + measure + ")", number(value), {}, {}, target(limit.atMost, measure),
                      verdictWord(value, limit.atMost));
        }
        return limit.atMost <= 0 || value <= limit.atMost;
    }

    // Owned by the caller, which must keep it alive as long as the recorder.
    ResultRows& rows_;
    void print(const Growth& growth) const {
        const auto valueOf = [&](const Figure& figure) {
            if (growth.counter.empty()) {
                return figure.seconds * 1e3;
            }
            const auto found = figure.counters.find(growth.counter);
            return found != figure.counters.end() ? found->second.value : 0.0;
        };
        const double smaller = valueOf(figures_.at(growth.smaller));
        const double larger = valueOf(figures_.at(growth.larger));
        // The exponent e solves larger / smaller = factor^e. With a factor of 10, going from 2 ms
        // to 20 ms gives 1.00 (linear), to 200 ms gives 2.00 (quadratic), and no change gives
        // 0.00. The logarithm needs both values above zero, so otherwise 0 is shown. The factor
        // must not be 1, whose logarithm is zero.
        const double exponent =
            smaller > 0 && larger > 0 ? std::log(larger / smaller) / std::log(growth.factor) : 0.0;
        const std::string measure = growth.counter.empty() ? "ms" : growth.counter;
        std::printf("  %-58s %14s  beside %-50s %14s  %g times the size: exponent %.2f (%s)\n",
                    growth.larger.c_str(), number(larger).c_str(), growth.smaller.c_str(),
                    number(smaller).c_str(), growth.factor, exponent, measure.c_str());
        rows_.add(growth.larger + " (" + measure + ", growth)", number(larger), number(smaller),
                  "exponent " + number(exponent), {}, "information");
    }

    std::map<std::string, std::vector<Figure>> repetitions_;
    // Empty until printFigures() fills it from repetitions_.
    std::map<std::string, Figure> figures_;
    std::vector<std::string> order_;
    std::map<std::string, std::string> errors_;
};

// Matches by prefix, so "--flag" and "--flag=value" both count as given. The program's name at
// index 0 is not looked at.
bool given(int argc, char** argv, const std::string& flag) {
    for (int n = 1; n < argc; ++n) {
        if (std::string(argv[n]).rfind(flag, 0) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

namespace quorvel::bench {

// Returns the exit status: 1 when an argument is not recognized or a benchmark ended in an error,
// 3 when all finished but a target was missed, 0 otherwise. Errors and missed targets are known
// only with console output.
int runBenchmarks(int argc, char** argv, const std::function<void()>& afterRuns) {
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
    // Owns the text that the argument pointers refer to. It must be complete before any pointer is
    // taken, since a growing vector moves its strings, and it must outlive the parsing.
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
        // Inserted straight after the program's name, which has to stay first.
        arguments.insert(arguments.begin() + 1, flag.data());
    }
    int count = static_cast<int>(arguments.size());
    // The null ends the list as it does in main's argv, and is left out of count.
    arguments.push_back(nullptr);
    benchmark::Initialize(&count, arguments.data());
    // Initialize has taken out the flags it knows and lowered count, so whatever remains after the
    // program's name is unknown.
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) {
        return 1;
    }
    int missed = 0;
    bool failed = false;
    if (console) {
        const std::string self = argv[0];
        // Keeps the part after the last slash: "build/Foo" becomes "Foo". Without a slash,
        // find_last_of returns npos, and adding 1 wraps to 0, which keeps the whole name.
        ResultRows rows(self.substr(self.find_last_of('/') + 1));
        Recorder recorder(rows);
        benchmark::RunSpecifiedBenchmarks(&recorder);
        missed = recorder.printFigures();
        failed = !recorder.errors().empty();
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    // Calling an empty std::function throws, so callers may pass none. It runs before the shared
    // fixtures are released and can still use them.
    if (afterRuns) {
        afterRuns();
    }
    SharedFixtures::releaseAll();
    benchmark::Shutdown();
    // An error outranks a missed target: with both, the status is 1.
    return failed ? 1 : missed > 0 ? 3 : 0;
}

} // namespace quorvel::bench
