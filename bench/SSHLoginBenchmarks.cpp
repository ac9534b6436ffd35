// The whole `ssh … true` login to a local sshd (127.0.0.1, a free port, an
// Ed25519 host key), once through Quorvel's SSH agent with an autoApprove
// vault key and once through a stock OpenSSH ssh-agent holding the same key,
// in the same run. Through Quorvel every signature also resolves the
// host-bound context (one `ssh -G` and the known_hosts files) and starts a
// private ssh-agent and ssh-add of its own.
//
// Where the added time goes: the two parts of a Quorvel signature that a
// stock agent does not have, timed alone over the same key and host: the
// nested agent's whole signature, and the known-host check.
//
// Figures of one Release run on the shared 15-core build machine (load
// about 8), 50 logins each: p50 329 ms through the stock agent, 353 ms
// through Quorvel (1.07x); the nested agent's signature alone p50 26 ms
// (starting ssh-agent and waiting for its socket, ssh-add, the exchange,
// the teardown), the known-host check alone p50 4.5 ms (one `ssh -G`).
// Most of a login is the SSH handshake and the session, which both share.
//
// Each benchmark times every login by itself and reports the median
// (p50_ms) and the 99th percentile (p99_ms) in milliseconds. Without sshd
// or the OpenSSH tools both are skipped.

#include "QuorvelBridgeHost/SSHAgent/SSHAgentService.hpp"
#include "QuorvelBridgeHost/SSHAgent/SSHKnownHostTrust.hpp"
#include "QuorvelBridgeHost/SSHAgent/SSHNestedAgent.hpp"

#include "Platform/Files/Base64.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include "BenchMain.hpp"
#include "BenchVault.hpp"
#include "LoopbackSSHServer.hpp"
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
#include <pwd.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using bench::run;
using bench::text;
using namespace std::chrono_literals;

std::unique_ptr<platform::Process> start(const fs::path& program, std::vector<std::string> arguments) {
    std::error_code error;
    return platform::Process::launch({.executable = program,
                                      .arguments = std::move(arguments),
                                      .standardInput = platform::StandardStream::null,
                                      .standardOutput = platform::StandardStream::null,
                                      .standardError = platform::StandardStream::null},
                                     error);
}

class Login {
public:
    Login() {
        const auto keygen = platform::findExecutable("ssh-keygen");
        const auto agent = platform::findExecutable("ssh-agent");
        const auto add = platform::findExecutable("ssh-add");
        ssh_ = platform::findExecutable("ssh").value_or("");
        if (!keygen || !agent || !add || ssh_.empty() || !fs::exists(bench::LoopbackSSHServer::sshd)) {
            problem_ = "sshd, ssh, ssh-keygen, ssh-agent or ssh-add is not installed";
            return;
        }
        const fs::path home = folder_.path() / "home";
        bench::useScratchHome(home);
        user_ = ::getpwuid(::getuid())->pw_name;

        const fs::path key = folder_.path() / "login";
        const auto generated = run(*keygen, {"-q", "-t", "ed25519", "-N", "", "-f", key.string()});
        if (!generated || !generated->termination.succeeded()) {
            problem_ = "the keys could not be made";
            return;
        }
        publicKey_ = key.string() + ".pub";
        privateKey_ = platform::SecretBytes(text(key));
        server_.emplace(folder_.path(), *keygen, text(publicKey_));
        std::ofstream(home / ".ssh" / "known_hosts") << server_->knownHostsLine();

        stock_ = start(*agent, {"-D", "-a", socket(false).string()});
        for (int wait = 0; wait < 500 && !fs::exists(socket(false)); ++wait) {
            std::this_thread::sleep_for(10ms);
        }
        const auto added = run(*add, {"-q", key.string()},
                               {"PATH=/usr/bin:/bin", "SSH_AUTH_SOCK=" + socket(false).string()});
        if (!server_->accepting() || !stock_ || !added || !added->termination.succeeded()) {
            problem_ = server_->accepting() ? "the stock agent did not start"
                                            : "sshd did not start: " + server_->failure();
            return;
        }

        vault_.emplace();
        bench::addSSHKey(*vault_, platform::Uuid::random(), "login", key, SSHKeyApprovalPolicy::autoApprove);
        listener_ = std::make_unique<SSHAgentService>(
            SSHAgentService::Collaborators{.socketPath = socket(true),
                                           .metadata = vault_->services.vaultMetadataStore(),
                                           .secrets = vault_->services.vaultKeychainStore(),
                                           .mutationGuard = vault_->services.legacyReconciliation(),
                                           .processes = processes_,
                                           .homeDirectory = home,
                                           .approvalProvider = approvals_,
                                           .passphraseProvider = passphrases_,
                                           .sshConfiguration = server_->configurationFile()});
        if (listener_->start("Listener")) {
            problem_ = "Quorvel's agent did not start";
        }
    }
    ~Login() {
        listener_.reset();
        if (stock_) {
            stock_->terminate();
            (void)stock_->waitUntilExit(10s);
        }
    }
    Login(const Login&) = delete;
    Login& operator=(const Login&) = delete;

    const std::string& problem() const { return problem_; }
    fs::path socket(bool quorvel) const { return folder_.path() / (quorvel ? "quorvel.sock" : "stock.sock"); }

    bool loginThroughQuorvel() const { return login(true); }
    bool loginThroughStockAgent() const { return login(false); }

    bool login(bool quorvel) const {
        const auto done = run(ssh_, server_->loginArguments(socket(quorvel), publicKey_, user_));
        return done && done->termination.succeeded();
    }

    bool signAlone() const {
        const Bytes data(32, 7);
        return signWithNestedAgent(SSHNestedAgentPlace::current(), privateKey_, std::nullopt,
                                   blob(text(publicKey_)), data, 0, {})
            .has_value();
    }

    bool trustAlone() const {
        SSHKnownHostTrustResolver trust(
            SSHKnownHostTrustResolver::defaultFiles(platform::paths::homeDirectory()));
        trust.configurationFile = server_->configurationFile();
        return trust.isTrusted("127.0.0.1", blob(server_->hostKeyLine()));
    }

private:
    using Bytes = std::vector<std::uint8_t>;
    static Bytes blob(const std::string& publicKeyLine) {
        const auto start = publicKeyLine.find(' ') + 1;
        const auto end = publicKeyLine.find_first_of(" \n", start);
        return platform::base64::decode(publicKeyLine.substr(start, end - start)).value_or(Bytes{});
    }

    bench::ScratchFolder folder_;
    platform::SecretBytes privateKey_;
    fs::path ssh_;
    fs::path publicKey_;
    std::string user_;
    std::optional<bench::LoopbackSSHServer> server_;
    std::unique_ptr<platform::Process> stock_;
    std::optional<bench::BenchVault> vault_;
    const platform::ProcessInfo processes_;
    bench::KeyPolicyApprovals approvals_;
    UnavailableSSHKeyPassphraseProvider passphrases_;
    std::unique_ptr<SSHAgentService> listener_;
    std::string problem_;
};

Login& shared() {
    static Login login;
    return login;
}

// Times `step` on the shared login set-up, each run by itself.
void timed(benchmark::State& state, bool (Login::*step)() const, const char* label) {
    auto& login = shared();
    if (!login.problem().empty()) {
        state.SkipWithError(login.problem().c_str());
        return;
    }
    bench::TimedRuns runs(state, "ms");
    if (!runs.timeEach([&] { return (login.*step)(); }, "the run failed")) {
        return;
    }
    runs.report();
    state.SetLabel(label);
}

void SSHLogin(benchmark::State& state) {
    if (state.range(0) == 1) {
        timed(state, &Login::loginThroughQuorvel, "quorvel");
    } else {
        timed(state, &Login::loginThroughStockAgent, "stock ssh-agent");
    }
}

// One part of a Quorvel signature alone: 0 the nested agent's signature,
// 1 the known-host check.
void SignaturePart(benchmark::State& state) {
    if (state.range(0) == 0) {
        timed(state, &Login::signAlone, "nested agent signature");
    } else {
        timed(state, &Login::trustAlone, "known-host check");
    }
}

// The login through Quorvel within 1.15 times the stock agent's.
const bool compared = bench::besideBaseline("SSHLogin/1", "SSHLogin/0", {}, 1.15);

BENCHMARK(SSHLogin)->Arg(0)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(SSHLogin)->Arg(1)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(SignaturePart)->Arg(0)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(SignaturePart)->Arg(1)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorvel
