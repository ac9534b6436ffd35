// The whole `ssh-keygen -Y sign` process through Quorvel's SSH agent with an
// SSH grant authority over 10, 100 and 1,000 stored grant records, all live
// for the signing key, and in the same run through an agent with no grant
// authority at all. The key is autoApprove, so no run waits on a person.
//
// A `-Y sign` names no server, so the agent finds no host-bound context in
// it and signs without looking a grant up (a grant is only looked up for a
// session-based key, from a terminal, over a verified login): the store's
// size can only show through what the authority's presence costs. The
// lookup itself is timed alone in SSHJITGrantBenchmarks.
//
// Figures of one Release run on the shared 15-core build machine (load
// about 1), 100 signatures each: p50 31.0 ms with no store, 31.2 ms at 10
// records, 31.2 ms at 100 and 30.6 ms at 1,000 (0.98x the figure at 10).
// Nearly all of it is starting ssh-keygen and the signature itself.
//
// Each benchmark times every run by itself and reports the median (p50_ms)
// and the 99th percentile (p99_ms) in milliseconds. Without ssh-keygen all
// are skipped.

#include "QuorvelBridgeHost/SSHAgent/SSHAgentService.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Process/Process.hpp"

#include "BenchMain.hpp"
#include "BenchVault.hpp"
#include "SSHAgentHome.hpp"
#include "SSHAgentTools.hpp"
#include "ScratchFolder.hpp"
#include "TimedRuns.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using bench::run;
using namespace std::chrono_literals;

// One autoApprove Ed25519 key in a vault under a scratch home, and an agent
// over it for each store size asked for (0: no grant authority).
class Signing {
public:
    Signing() {
        const auto keygen = platform::findExecutable("ssh-keygen");
        if (!keygen) {
            problem_ = "ssh-keygen is not installed";
            return;
        }
        keygen_ = *keygen;
        bench::useScratchHome(folder_.path() / "home");

        const fs::path key = folder_.path() / "sign";
        const auto made = run(keygen_, {"-q", "-t", "ed25519", "-N", "", "-C", "sign", "-f", key.string()},
                              {"PATH=/usr/bin:/bin"});
        if (!made || !made->termination.succeeded()) {
            problem_ = "the key could not be made";
            return;
        }
        publicKey_ = key.string() + ".pub";
        data_ = folder_.path() / "payload";
        std::ofstream(data_) << "payload";

        vault_.emplace();
        bench::addSSHKey(*vault_, keyID_, "sign", key, SSHKeyApprovalPolicy::autoApprove);
    }
    Signing(const Signing&) = delete;
    Signing& operator=(const Signing&) = delete;

    const std::string& problem() const { return problem_; }

    // The agent of `records` stored grants, started on first use; null when
    // it did not start.
    SSHAgentService* agent(int records) { return agents_.agent(records, *vault_); }

    std::size_t stored(int records) const { return agents_.stored(records); }

    bool sign(const SSHAgentService& agent) const {
        fs::remove(data_.string() + ".sig");
        const auto signed_ =
            run(keygen_, {"-Y", "sign", "-f", publicKey_.string(), "-n", "file", data_.string()},
                {"PATH=/usr/bin:/bin", "SSH_AUTH_SOCK=" + agent.socketPath().string()});
        return signed_ && signed_->termination.succeeded() && fs::exists(data_.string() + ".sig");
    }

private:
    bench::ScratchFolder folder_;
    fs::path keygen_;
    fs::path publicKey_;
    fs::path data_;
    const platform::Uuid keyID_ = platform::Uuid::random();
    std::optional<bench::BenchVault> vault_;
    std::string problem_;
    // Declared last: the agents end before what they read.
    bench::GrantStoreAgents<bench::KeyPolicyApprovals> agents_{folder_.path(), folder_.path() / "home",
                                                               keyID_};
};

Signing& signing() {
    return bench::SharedFixtures::get<Signing>("signing", [] { return std::make_unique<Signing>(); });
}

void SSHGrantSign(benchmark::State& state) {
    auto& shared = signing();
    if (!shared.problem().empty()) {
        state.SkipWithError(shared.problem().c_str());
        return;
    }
    const int records = static_cast<int>(state.range(0));
    const auto* agent = shared.agent(records);
    if (!agent) {
        state.SkipWithError("Quorvel's agent did not start");
        return;
    }
    bench::TimedRuns runs(state, "ms");
    if (!runs.timeEach([&] { return shared.sign(*agent); }, "ssh-keygen -Y sign failed")) {
        return;
    }
    runs.report();
    state.SetLabel(records == 0 ? "no grant store" : "grant store");
    state.counters["stored"] = static_cast<double>(shared.stored(records));
}

const bool compared = bench::besideBaseline("SSHGrantSign/1000", "SSHGrantSign/10");

BENCHMARK(SSHGrantSign)->Arg(0)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(SSHGrantSign)->Arg(10)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(SSHGrantSign)->Arg(100)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(SSHGrantSign)->Arg(1000)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorvel
