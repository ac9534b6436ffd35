#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

namespace quorvel::bench {

// Runs the benchmarks of the program as every benchmark program's main
// does (BenchProgramMain.cpp; a program with a main of its own calls it
// there), then `afterRuns` before the shared fixtures are destroyed. Exits
// 3 when every benchmark ran but a figure missed its target, and 1 when a
// benchmark ended in an error, so that `make bench` tells a missed target
// from a program that did not finish.
int runBenchmarks(int argc, char** argv, const std::function<void()>& afterRuns = {});

// Objects that several benchmarks of one program share (a filled vault, a
// running agent, a home full of files), made on first use and destroyed by
// the program's main once the runs have ended, newest first. None may be a
// static of its own: destroyed after main, it would run after OpenSSL's and
// the other libraries' exit-time cleanup, and a vault flushing its snapshot
// there crashes the program.
class SharedFixtures {
public:
    template <class T, class Make>
    static T& get(std::string_view key, Make&& make) {
        std::string name = std::string(typeid(T).name()) + "/" + std::string(key);
        for (auto& [held, object] : entries()) {
            if (held == name) {
                return *static_cast<T*>(object.get());
            }
        }
        std::shared_ptr<T> object(make());
        T& reference = *object;
        entries().emplace_back(std::move(name), std::move(object));
        return reference;
    }

    static void releaseAll() {
        auto& held = entries();
        while (!held.empty()) {
            held.pop_back();
        }
    }

private:
    static std::vector<std::pair<std::string, std::shared_ptr<void>>>& entries() {
        static std::vector<std::pair<std::string, std::shared_ptr<void>>> held;
        return held;
    }
};

// A figure and the baseline it is read against: every run whose name starts
// with `figure` is printed, after the runs, beside the run named `baseline`
// followed by the same rest of the name, or beside the only run whose name
// starts with `baseline`. Without `counter` the real time per iteration is
// compared, and the medians too where both report one (a "p50_" counter);
// with it, that counter. `atMost`, when given, is the target the ratio is
// held to (figure / baseline, so a throughput target of "at least 0.8× the
// baseline's" is a time ratio of at most 1.25); the medians' ratio is held
// to it where both report one, the mean's otherwise. Registered at
// namespace scope:
//   const bool compared = bench::besideBaseline("VaultAdd", "BareRowInsert", {}, 1.5);
struct Comparison {
    std::string figure;
    std::string baseline;
    std::string counter;
    double atMost = 0;
};

inline std::vector<Comparison>& comparisons() {
    static std::vector<Comparison> all;
    return all;
}

inline bool besideBaseline(std::string figure, std::string baseline, std::string counter = {},
                           double atMost = 0) {
    comparisons().push_back({std::move(figure), std::move(baseline), std::move(counter), atMost});
    return true;
}

// A target of a figure's own: every run whose name starts with `figure` is
// held to `atMost`, in milliseconds of real time per iteration (the median
// where the run reports a "p50_ms" counter), or in the units of `counter`.
//   const bool limited = bench::limitedTo("VaultListExternalChange", 50);
struct Limit {
    std::string figure;
    double atMost = 0;
    std::string counter;
    // For a counter that is a ratio: the counters of its two sides, shown
    // beside it.
    std::string valueCounter;
    std::string floorCounter;
};

inline std::vector<Limit>& limits() {
    static std::vector<Limit> all;
    return all;
}

inline bool limitedTo(std::string figure, double atMost, std::string counter = {}) {
    limits().push_back({std::move(figure), atMost, std::move(counter), {}, {}});
    return true;
}

// A ratio a benchmark reports itself (`counter`, of its counters
// `valueCounter` over `floorCounter`), held to `atMost`.
inline bool ratioLimitedTo(std::string figure, double atMost, std::string counter, std::string valueCounter,
                           std::string floorCounter) {
    limits().push_back(
        {std::move(figure), atMost, std::move(counter), std::move(valueCounter), std::move(floorCounter)});
    return true;
}

// A figure shown for information, as a limit without a target: for the
// figures of a benchmark that holds none.
inline bool reported(std::string figure, std::string counter = {}) {
    return limitedTo(std::move(figure), 0, std::move(counter));
}

// How a figure grows with the size it is taken at: the run named `larger`
// beside the run named `smaller`, at a size `factor` times the smaller
// one's, printed as the exponent e of figure ~ size^e (1 for a figure that
// grows as the size does) of `counter`, or of the real time per iteration
// without one. For information: no target holds it.
//   const bool grows = bench::growthBetween("Refresh/1000", "Refresh/10000", 10, "refresh_ms");
struct Growth {
    std::string smaller;
    std::string larger;
    double factor = 0;
    std::string counter;
};

inline std::vector<Growth>& growths() {
    static std::vector<Growth> all;
    return all;
}

inline bool growthBetween(std::string smaller, std::string larger, double factor, std::string counter = {}) {
    growths().push_back({std::move(smaller), std::move(larger), factor, std::move(counter)});
    return true;
}

} // namespace quorvel::bench
