// What reading one password costs a script, from start to end of the whole
// `quorvel get password` process: its start, its connection to the bridge
// (accepted, its caller identified from /proc), the read under the CLI
// session an earlier approval opened, the metadata and keychain reads, the
// audit record and the printed secret. Beside it, on the same machine in
// the same run, the whole `ssh-add -L` process against a stock ssh-agent
// holding one key: the floor of a small client that asks a local agent for
// something.
//
// Each run is timed by itself; p50_ms and p99_ms report the median and the
// 99th percentile in milliseconds beside the mean.

#include "QuorvelBridgeHost/Audit/BridgeAuditRecording.hpp"
#include "QuorvelBridgeHost/CLISessions/BridgeSessionManager.hpp"
#include "QuorvelBridgeHost/Caller/CallerIdentityExtractor.hpp"
#include "QuorvelBridgeHost/Caller/CurrentCaller.hpp"
#include "QuorvelBridgeHost/Decisions/BridgeRequestDecisions.hpp"
#include "QuorvelBridgeHost/Handler/XPCRequestHandler.hpp"
#include "QuorvelBridgeHost/Listener/XPCListenerManager.hpp"
#include "QuorvelBridgeHost/Reads/SecretReadRequests.hpp"
#include "QuorvelBridgeHost/VaultAccess/RepositoryBridgeVault.hpp"

#include "KeysteadBridge/AccessCenter/AccessCenterActivityNotifier.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadBridge/Status/BridgeSessionStatusStore.hpp"

#include "KeysteadData/Services/DataServices.hpp"

#include "Platform/CodeSigning/RecordedCodeSigning.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include "BenchMain.hpp"
#include "ScratchFolder.hpp"
#include "TimedRuns.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef QUORVEL_CLI_PATH
#error "QUORVEL_CLI_PATH names the command-line tool this benchmark runs"
#endif

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

constexpr benchmark::IterationCount kRuns = 300;

// Approves every prompt: only the first read of the run asks.
class ApprovingApprover final : public BridgeApproving {
public:
    RemoteJITApprovalOutcome approve(const std::string&, BridgeRequestType, const std::optional<std::string>&,
                                     const std::optional<std::string>&) override {
        return RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macPanel());
    }
};

// A bridge in this process with a vault holding one password, and the
// person path of the read decision: a valid session reads at once,
// anything else asks.
class ReadingBridge {
public:
    ReadingBridge() {
        ::setenv("HOME", folder_.path().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (folder_.path() / "run").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder_.path() / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1);
        ::setenv("QUORVEL_TEST_HOST", "1", 1);
        shared_.emplace(std::string(platform::UserDefaults::kSharedSuiteName));
        (void)shared_->set(BridgeSettings::cliAccessEnabledKey, true);
        (void)shared_->set(BridgeSettings::cliSessionTTLKey, 86400.0);
        standard_.emplace("bench.standard");
        keychain_.emplace(std::make_shared<platform::EmbeddedKeychainBackend>(folder_.path() / "keychain"),
                          platform::systemClock());
        distributed_.emplace(folder_.path() / "notifications");
        data_.emplace(*keychain_, executor_, notifications_, *distributed_, *standard_,
                      platform::systemClock(), logger_);
        const auto id = platform::Uuid::random();
        data_->vaultMetadataStore().savePasswords(
            {PasswordMetadata(id, {.name = "GitHub",
                                   .username = "dev",
                                   .website = "https://github.com",
                                   .common = {.createdAt = platform::systemClock().now(),
                                              .modifiedAt = platform::systemClock().now()}})});
        const std::string secret = "correct horse battery staple";
        data_->vaultKeychainStore().savePassword(
            {reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()}, id);

        notifier_.emplace(*distributed_);
        statusStore_.emplace(*notifier_, platform::systemClock());
        sessions_.emplace(BridgeSessionManager::Collaborators{*statusStore_, *shared_,
                                                              platform::systemClock(),
                                                              platform::crypto::systemRandom()},
                          BridgeSessionStatusStore::defaultFileURL(), ::getpid());
        vault_.emplace(RepositoryBridgeVault::Stores{data_->vaultRepository(), data_->metadataStore(),
                                                     data_->vaultMetadataStore(), data_->vaultKeychainStore(),
                                                     data_->cliMetadataSnapshotStore(),
                                                     data_->keychainStore()},
                       executor_);
        reads_.emplace(SecretReadRequests::Dependencies{
            .vault = *vault_,
            .sessions = *sessions_,
            .sharedDefaults = *shared_,
            .clock = platform::systemClock(),
            .automationCredentialValidationProvider = {},
            .machineID = {},
            .kindDecision =
                [](const BridgeRequest&, std::string_view, const SecretReadRequests::Caller&) {
                    return SecretReadRequests::Decision::allowed("session", false);
                },
            .itemDecision =
                [this](const SecretReadRequests::ItemReference&, const BridgeRequest& request,
                       const AutomationAuthorizationDecision&, const SecretReadRequests::Caller& caller) {
                    const auto& token = request.sessionToken;
                    if (token &&
                        sessions_->validate(token->view(), request.id, request.context.sessionScope,
                                            BridgeRequestDecisions::sessionOrigin(&request, caller))) {
                        return SecretReadRequests::Decision::allowed("session", false);
                    }
                    return SecretReadRequests::Decision::allowed("biometric", true);
                },
            .requireTerminalPairing = {},
            .terminalPairing = {},
            .isHumanTerminalCaller = [](const SecretReadRequests::Caller&) { return true; },
            .isPairedTerminalCaller = {},
            .isNativeHostRequest = {},
            .environmentScopeOfGrant = {},
            .approver = &approver_,
            .appBundlePath = folder_.path().string(),
            .currentSigningTeamIdentifier = {},
            .audit = [this](const BridgeAuditRecord&, bool) { ++audited_; },
            .auditFailureOutput = std::cerr});
        XPCRequestHandler::Dependencies dependencies{[this] { return currentCallerIdentity(callers_); },
                                                     *sessions_,
                                                     {},
                                                     *shared_,
                                                     audit_,
                                                     folder_.path().string(),
                                                     "bench"};
        dependencies.secretReads = &*reads_;
        handler_.emplace(std::move(dependencies));
        manager_.emplace(runtime_, *handler_, signing_, processes_,
                         XPCListenerManager::Configuration{QUORVEL_CLI_PATH, std::nullopt, {}});
        manager_->start();
    }

    bool isListening() const { return manager_->state() == platform::XPCListenerState::listening; }

private:
    bench::ScratchFolder folder_;
    platform::XPCRuntime runtime_;
    platform::RecordedCodeSigning signing_;
    platform::ProcessInfo processes_;
    CallerIdentityExtractor callers_{processes_, signing_};
    platform::MainExecutor executor_;
    platform::NotificationCenter notifications_;
    std::ostringstream log_;
    CoreLogger logger_{log_, platform::systemClock()};
    std::optional<platform::UserDefaults> shared_;
    std::optional<platform::UserDefaults> standard_;
    std::optional<platform::Keychain> keychain_;
    std::optional<platform::DistributedNotificationCenter> distributed_;
    std::optional<DataServices> data_;
    std::optional<AccessCenterActivityNotifier> notifier_;
    std::optional<BridgeSessionStatusStore> statusStore_;
    std::optional<BridgeSessionManager> sessions_;
    std::optional<RepositoryBridgeVault> vault_;
    ApprovingApprover approver_;
    int audited_ = 0;
    std::optional<SecretReadRequests> reads_;
    NoAuditRecording audit_;
    std::optional<XPCRequestHandler> handler_;
    std::optional<XPCListenerManager> manager_;
};

// Runs a program to its end; false when it cannot be started or fails.
bool runToEnd(const platform::ProcessLaunch& launch, std::string* output = nullptr) {
    std::error_code error;
    const auto result = platform::runProcess(launch, {}, error);
    if (!result || !result->termination.succeeded()) {
        return false;
    }
    if (output) {
        *output = result->standardOutput;
    }
    return true;
}

void QuorvelGetPasswordProcess(benchmark::State& state) {
    ReadingBridge bridge;
    if (!bridge.isListening()) {
        state.SkipWithError("the bridge's listener did not start");
        return;
    }
    const platform::ProcessLaunch get{.executable = QUORVEL_CLI_PATH,
                                      .arguments = {"get", "password", "GitHub"}};
    // The first read asks, and the approval opens the session the others
    // reuse.
    std::string printed;
    if (!runToEnd(get, &printed) || printed != "correct horse battery staple\n") {
        state.SkipWithError("the first read did not print the password");
        return;
    }
    bench::TimedRuns runs(state, "ms");
    for (auto _ : state) {
        const auto started = Clock::now();
        const bool ok = runToEnd(get);
        runs.add(Clock::now() - started);
        if (!ok) {
            state.SkipWithError("a read failed");
            break;
        }
    }
    runs.report();
}
BENCHMARK(QuorvelGetPasswordProcess)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

void SSHAddListProcess(benchmark::State& state) {
    const auto agent = platform::findExecutable("ssh-agent");
    const auto add = platform::findExecutable("ssh-add");
    const auto keygen = platform::findExecutable("ssh-keygen");
    if (!agent || !add || !keygen) {
        state.SkipWithError("OpenSSH's ssh-agent, ssh-add and ssh-keygen are needed");
        return;
    }
    bench::ScratchFolder folder;
    const auto socket = (folder.path() / "agent.sock").string();
    const auto key = (folder.path() / "key").string();
    std::error_code error;
    auto running = platform::Process::launch({.executable = *agent,
                                              .arguments = {"-D", "-a", socket},
                                              .standardInput = platform::StandardStream::null,
                                              .standardOutput = platform::StandardStream::null,
                                              .standardError = platform::StandardStream::null},
                                             error);
    if (!running) {
        state.SkipWithError("ssh-agent did not start");
        return;
    }
    std::vector<std::string> environment{"SSH_AUTH_SOCK=" + socket, "PATH=/usr/bin:/bin"};
    const bool ready =
        runToEnd({.executable = *keygen, .arguments = {"-q", "-t", "ed25519", "-N", "", "-f", key}}) && [&] {
            // The agent's socket appears once it listens.
            for (int attempt = 0; attempt < 200; ++attempt) {
                if (runToEnd({.executable = *add, .arguments = {"-q", key}, .environment = environment})) {
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return false;
        }();
    if (!ready) {
        state.SkipWithError("the key could not be added to ssh-agent");
    } else {
        const platform::ProcessLaunch list{
            .executable = *add, .arguments = {"-L"}, .environment = environment};
        bench::TimedRuns runs(state, "ms");
        for (auto _ : state) {
            const auto started = Clock::now();
            const bool ok = runToEnd(list);
            runs.add(Clock::now() - started);
            if (!ok) {
                state.SkipWithError("ssh-add -L failed");
                break;
            }
        }
        runs.report();
    }
    running->terminate();
    running->waitUntilExit();
}

BENCHMARK(SSHAddListProcess)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

// A start and nothing else: the whole `quorvel --version` process, beside
// the whole `ssh-add --help` (which prints its usage and ends without an
// agent) and `true`.
void startOnly(benchmark::State& state, const std::optional<std::filesystem::path>& executable,
               const std::string& argument, bool mustSucceed) {
    if (!executable) {
        state.SkipWithError("the program is not installed");
        return;
    }
    const platform::ProcessLaunch launch{.executable = *executable,
                                         .arguments = {argument},
                                         .environment = std::vector<std::string>{"PATH=/usr/bin:/bin"},
                                         .standardInput = platform::StandardStream::null};
    bench::TimedRuns runs(state, "ms");
    for (auto _ : state) {
        const auto started = Clock::now();
        std::error_code error;
        const auto result = platform::runProcess(launch, {}, error);
        runs.add(Clock::now() - started);
        if (!result || (mustSucceed && !result->termination.succeeded())) {
            state.SkipWithError("the program did not run to its end");
            break;
        }
    }
    runs.report();
}

void QuorvelVersionProcess(benchmark::State& state) {
    startOnly(state, std::filesystem::path(QUORVEL_CLI_PATH), "--version", true);
}

void SSHAddHelpProcess(benchmark::State& state) {
    startOnly(state, platform::findExecutable("ssh-add"), "--help", false);
}

void TrueProcess(benchmark::State& state) {
    startOnly(state, platform::findExecutable("true"), "--", true);
}

const bool getCompared = quorvel::bench::besideBaseline("QuorvelGetPasswordProcess", "SSHAddListProcess");
const bool versionCompared = quorvel::bench::besideBaseline("QuorvelVersionProcess", "SSHAddHelpProcess");

BENCHMARK(QuorvelVersionProcess)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SSHAddHelpProcess)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TrueProcess)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
