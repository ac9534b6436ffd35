// What one ping of the bridge costs its client on a connection that is
// already open and accepted: the call frame written by the calling thread,
// the bridge's I/O thread running the connection's handler, the handler
// building and encoding the ping payload and writing the reply frame, and the
// waiting caller reading it. Beside it,
// the floor under that: the same number of bytes each way between two
// threads over a bare Unix socket pair, with blocking reads and writes.
//
// Each benchmark times every round trip by itself and reports the median
// (p50_us) and the 99th percentile (p99_us) of them in microseconds beside
// the mean.

#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"

#include "Platform/XPC/XPCWire.hpp"

#include "BenchMain.hpp"
#include "BridgeUnderTest.hpp"
#include "RoundTrips.hpp"
#include "TimedRuns.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace quorvel;
using bench::BridgeUnderTest;
using bench::Clock;
using bench::pingSelector;
using bench::readExactly;
using bench::RoundTrips;
using bench::writeExactly;

// Enough round trips for a steady 99th percentile, the same for both.
constexpr benchmark::IterationCount kRoundTrips = 20000;

// The frames of one ping on the wire, as sizes: the call and its reply.
struct PingFrames {
    std::size_t call = 0;
    std::size_t reply = 0;
};

PingFrames measurePingFrames() {
    BridgeUnderTest bridge;
    if (!bridge.isListening()) {
        return {};
    }
    auto connection = bridge.connect();
    auto result = bridge.call(*connection, pingSelector());
    connection->invalidate();
    if (!result.data) {
        return {};
    }
    const platform::XPCWire::Call call{1, pingSelector(), std::nullopt};
    const platform::XPCWire::Reply reply{1, std::move(result.data), std::nullopt};
    return {platform::XPCWire::encodeFrame(call).size(), platform::XPCWire::encodeFrame(reply).size()};
}

const PingFrames& pingFrames() {
    static const PingFrames frames = measurePingFrames();
    return frames;
}

void BridgePingRoundTrip(benchmark::State& state) {
    BridgeUnderTest bridge;
    if (!bridge.isListening()) {
        state.SkipWithError("the bridge's listener did not start");
        return;
    }
    auto connection = bridge.connect();
    // Warm: the greeting exchanged, the peer accepted, the handler exported.
    if (!bridge.call(*connection, pingSelector()).data) {
        state.SkipWithError("the first ping got no answer");
        return;
    }
    bench::TimedRuns roundTrips(state, "us");
    for (auto _ : state) {
        const auto started = Clock::now();
        auto result = bridge.call(*connection, pingSelector());
        roundTrips.add(Clock::now() - started);
        if (!result.data) {
            state.SkipWithError("a ping got no answer");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    connection->invalidate();
    roundTrips.report();
    state.counters["call_bytes"] = static_cast<double>(pingFrames().call);
    state.counters["reply_bytes"] = static_cast<double>(pingFrames().reply);
}

void BareSocketPairRoundTrip(benchmark::State& state) {
    const auto frames = pingFrames();
    if (frames.call == 0 || frames.reply == 0) {
        state.SkipWithError("the ping's frame sizes are unknown");
        return;
    }
    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    // The answering end reads a whole call and writes a whole reply until the
    // other end closes.
    std::thread answering([fd = ends[1], frames] {
        std::vector<std::uint8_t> call(frames.call);
        const std::vector<std::uint8_t> reply(frames.reply, 0x5a);
        while (readExactly(fd, call.data(), call.size()) && writeExactly(fd, reply.data(), reply.size())) {
        }
    });
    const std::vector<std::uint8_t> call(frames.call, 0xa5);
    std::vector<std::uint8_t> reply(frames.reply);
    bench::TimedRuns roundTrips(state, "us");
    for (auto _ : state) {
        const auto started = Clock::now();
        const bool answered = writeExactly(ends[0], call.data(), call.size()) &&
                              readExactly(ends[0], reply.data(), reply.size());
        roundTrips.add(Clock::now() - started);
        if (!answered) {
            state.SkipWithError("the socket pair broke");
            break;
        }
        benchmark::DoNotOptimize(reply.data());
    }
    ::shutdown(ends[0], SHUT_RDWR);
    answering.join();
    ::close(ends[0]);
    ::close(ends[1]);
    roundTrips.report();
    state.counters["call_bytes"] = static_cast<double>(frames.call);
    state.counters["reply_bytes"] = static_cast<double>(frames.reply);
}

const bool compared = quorvel::bench::besideBaseline("BridgePingRoundTrip", "BareSocketPairRoundTrip");

BENCHMARK(BridgePingRoundTrip)->UseManualTime()->Iterations(kRoundTrips)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareSocketPairRoundTrip)->UseManualTime()->Iterations(kRoundTrips)->Unit(benchmark::kMicrosecond);

} // namespace
