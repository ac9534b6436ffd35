#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The steps of one refresh, timed on a monotonic clock, written as one line
// of the Access Center's log.
class AccessCenterLoadTiming {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit AccessCenterLoadTiming(Clock clock = [] { return std::chrono::steady_clock::now(); });

    // Adds "<label>=<ms>ms" for the time since the last lap.
    void lap(std::string_view label);
    // Adds laps timed elsewhere (a step run beside this one), as they are.
    void add(const std::vector<std::string>& laps) { laps_.insert(laps_.end(), laps.begin(), laps.end()); }
    // The log line: "Access Center <label> total=<ms>ms <laps>".
    std::string line(std::string_view label) const;
    // Writes that line to the log (subsystem app.quorvel, category
    // AccessCenter) and returns it.
    std::string finish(std::string_view label) const;

    const std::vector<std::string>& laps() const noexcept { return laps_; }
    static std::int64_t wholeMilliseconds(std::chrono::nanoseconds elapsed) noexcept;

private:
    Clock clock_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point mark_;
    std::vector<std::string> laps_;
};

} // namespace quorvel
