#pragma once

#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

// What the round-trip benchmarks share: timing every round trip by itself,
// whole reads and writes on a blocking descriptor, and a call that waits for
// its reply.
namespace quorvel::bench {

// Sends the call and waits for its reply, as the command-line tool does: on
// a runtime without threads of its own the waiting thread reads the reply.
inline platform::XPCResult callAndWait(platform::XPCRuntime& runtime, platform::XPCConnection& connection,
                                       const std::string& selector,
                                       std::optional<platform::SecretBytes> data = std::nullopt) {
    auto promise = std::make_shared<std::promise<platform::XPCResult>>();
    auto future = promise->get_future();
    connection.call(selector, std::move(data),
                    [promise](platform::XPCResult result) { promise->set_value(std::move(result)); });
    runtime.wait(future, std::chrono::minutes(1));
    return future.get();
}

using Clock = std::chrono::steady_clock;

// The round trips of one run, each in seconds.
class RoundTrips {
public:
    explicit RoundTrips(benchmark::State& state) : state_(state) {
        seconds_.reserve(static_cast<std::size_t>(state.max_iterations));
    }

    void add(Clock::duration elapsed) {
        const double seconds = std::chrono::duration<double>(elapsed).count();
        seconds_.push_back(seconds);
        state_.SetIterationTime(seconds);
    }

    void report() {
        if (seconds_.empty()) {
            return;
        }
        std::sort(seconds_.begin(), seconds_.end());
        state_.counters["p50_us"] = percentile(0.50) * 1e6;
        state_.counters["p99_us"] = percentile(0.99) * 1e6;
    }

private:
    // Nearest rank.
    double percentile(double fraction) const {
        const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(seconds_.size()));
        return seconds_[std::min(rank, seconds_.size() - 1)];
    }

    benchmark::State& state_;
    std::vector<double> seconds_;
};

// Reads or writes all `size` bytes, retrying short transfers and EINTR;
// false when the descriptor ends or fails first.
inline bool readExactly(int fd, std::uint8_t* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t count = ::read(fd, buffer + got, size - got);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(count);
    }
    return true;
}

inline bool writeExactly(int fd, const std::uint8_t* buffer, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t count = ::write(fd, buffer + sent, size - sent);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

} // namespace quorvel::bench
