// What concealing lease secrets costs the MCP proxy on the largest reply it
// relays: a 4 MiB JSON-RPC reply of tool output, read, masked and written
// again, beside `grep -F -f` finding the same secrets in the same bytes (a
// search only, so the proxy's figure also holds the parse and the write).
// The budget is a tenth of grep's speed.

#include "Platform/Process/Process.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPUpstreamConnection.hpp"

#include "BenchMain.hpp"
#include "ScratchFolder.hpp"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

using quorvel::MCPHTTPUpstreamConnection;

const std::vector<std::string> kSecrets = {
    "ghp_16C7e42F292c6912E7710c838347Ae178B4a", "sk-live-0123456789abcdef",
    "Bearer eyJhbGciOiJIUzI1NiJ9.e30.ZRrHA1JJJW8opsbCGfG_HACGpVUMN_a9IV7pAx_Zmeo", "hunter2",
    "AKIAIOSFODNN7EXAMPLE"};

// Lines of tool output in the text content of one reply, a secret now and
// then, up to about 4 MiB.
const std::vector<std::uint8_t>& reply() {
    static const std::vector<std::uint8_t> bytes = [] {
        nlohmann::json content = nlohmann::json::array();
        std::size_t size = 0;
        for (std::size_t i = 0; size < 4 * 1024 * 1024 - 4096; ++i) {
            std::string line = "line " + std::to_string(i) + ": build step finished in 12 ms, cache hit ";
            if (i % 97 == 0) {
                line += kSecrets[i % kSecrets.size()];
            }
            size += line.size() + 30;
            content.push_back({{"type", "text"}, {"text", line}});
        }
        const std::string text =
            nlohmann::json{{"jsonrpc", "2.0"}, {"id", 7}, {"result", {{"content", content}}}}.dump();
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }();
    return bytes;
}

void MCPConcealSecrets(benchmark::State& state) {
    const auto& bytes = reply();
    for (auto _ : state) {
        benchmark::DoNotOptimize(MCPHTTPUpstreamConnection::concealSecrets(bytes, kSecrets));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(MCPConcealSecrets)->Unit(benchmark::kMillisecond)->UseRealTime();

void GrepFixedStrings(benchmark::State& state) {
    const auto grep = quorvel::platform::findExecutable("grep");
    if (!grep) {
        state.SkipWithError("grep is not installed");
        return;
    }
    quorvel::bench::ScratchFolder folder;
    const auto replyFile = folder.path() / "reply.json";
    const auto secretsFile = folder.path() / "secrets.txt";
    {
        std::ofstream out(replyFile, std::ios::binary);
        out.write(reinterpret_cast<const char*>(reply().data()),
                  static_cast<std::streamsize>(reply().size()));
        std::ofstream list(secretsFile);
        for (const auto& secret : kSecrets) {
            list << secret << '\n';
        }
    }
    quorvel::platform::ProcessLaunch launch;
    launch.executable = *grep;
    launch.arguments = {"-F", "-o", "-f", secretsFile.string(), replyFile.string()};
    for (auto _ : state) {
        std::error_code error;
        const auto result = quorvel::platform::runProcess(launch, {}, error);
        if (!result) {
            state.SkipWithError("grep could not be run");
            return;
        }
        benchmark::DoNotOptimize(result->standardOutput.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
}
BENCHMARK(GrepFixedStrings)->Unit(benchmark::kMillisecond)->UseRealTime();

// At least a tenth of `grep -F -f`'s throughput: at most ten times its time.
const bool compared = quorvel::bench::besideBaseline("MCPConcealSecrets", "GrepFixedStrings", {}, 10);

} // namespace
