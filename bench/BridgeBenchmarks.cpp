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

#include "QuorvelBridgeHost/Audit/BridgeAuditRecording.hpp"
#include "QuorvelBridgeHost/CLISessions/BridgeSessionLookup.hpp"
#include "QuorvelBridgeHost/Handler/XPCRequestHandler.hpp"
#include "QuorvelBridgeHost/Listener/XPCListenerManager.hpp"

#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"

#include "Platform/CodeSigning/RecordedCodeSigning.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCRuntime.hpp"
#include "Platform/XPC/XPCWire.hpp"

#include "BenchMain.hpp"
#include "RoundTrips.hpp"
#include "ScratchFolder.hpp"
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
using bench::Clock;
using bench::readExactly;
using bench::RoundTrips;
using bench::writeExactly;

// Enough round trips for a steady 99th percentile, the same for both.
constexpr benchmark::IterationCount kRoundTrips = 20000;

// The bridge's listener and request handler as the bridge process builds
// them, serving a runtime folder and settings of their own. The benchmark
// program is the install's command-line tool, so its own connection is
// accepted.
class BridgeUnderTest {
public:
    BridgeUnderTest() {
        ::setenv("HOME", folder_.path().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (folder_.path() / "run").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder_.path() / "config").c_str(), 1);
        defaults_.emplace(std::string(platform::UserDefaults::kSharedSuiteName));
        handler_.emplace(XPCRequestHandler::Dependencies{
            {}, sessions_, {}, *defaults_, audit_, folder_.path().string(), "bench"});
        manager_.emplace(runtime_, *handler_, signing_, processes_,
                         XPCListenerManager::Configuration{
                             std::filesystem::read_symlink("/proc/self/exe").string(), std::nullopt, {}});
        manager_->start();
    }
    ~BridgeUnderTest() {
        manager_.reset();
        handler_.reset();
    }
    BridgeUnderTest(const BridgeUnderTest&) = delete;
    BridgeUnderTest& operator=(const BridgeUnderTest&) = delete;

    bool isListening() const { return manager_->state() == platform::XPCListenerState::listening; }

    std::shared_ptr<platform::XPCConnection> connect() {
        auto connection = platform::XPCConnection::toService(clientRuntime_, std::string(bridgeServiceName));
        connection->setRemoteInterface(BridgeXPCProtocol::interface());
        connection->resume();
        return connection;
    }

    platform::XPCResult call(platform::XPCConnection& connection, const std::string& selector) {
        return bench::callAndWait(clientRuntime_, connection, selector);
    }

private:
    bench::ScratchFolder folder_;
    // Client and bridge each have their own I/O threads, as two processes
    // would; the client's, as the command-line tool runs it.
    platform::XPCRuntime runtime_;
    platform::XPCRuntime clientRuntime_{platform::XPCRuntime::callerDriven};
    platform::RecordedCodeSigning signing_;
    platform::ProcessInfo processes_;
    NoBridgeSessions sessions_;
    NoAuditRecording audit_;
    std::optional<platform::UserDefaults> defaults_;
    std::optional<XPCRequestHandler> handler_;
    std::optional<XPCListenerManager> manager_;
};

const std::string& pingSelector() {
    static const std::string selector(BridgeXPCProtocol::describe(BridgeXPCMethod::ping).selector);
    return selector;
}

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
