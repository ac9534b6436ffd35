// What reading one password costs a script, from start to end of the whole
// `quorvel get password` process: its start, its connection to the bridge
// (accepted, its caller identified from /proc), the read under the CLI
// session an earlier approval opened, the metadata and keychain reads, the
// audit line appended to a real log and the printed secret. The vault holds
// 100 or 10,000 passwords, each with its secret, and the command line's
// metadata snapshot of all of them, as a bridge that has served for a while
// finds it. Beside it, alternating run by run with it, the whole `ssh-add -L`
// process against a stock ssh-agent holding one key: the floor of a small
// client that asks a local agent for something. The target: the median read
// at most the median `ssh-add -L` at either size.
//
// Each run is timed by itself; p50_ms and p99_ms report the median and the
// 99th percentile in milliseconds beside the mean.

#include "TestSupport/BridgeHost/HandlerContextSupport.hpp"
#include "TestSupport/BridgeHost/WiredBridge.hpp"

#include "QuorvelBridgeHost/Audit/BridgeAuditRecording.hpp"
#include "QuorvelBridgeHost/CLISessions/BridgeSessionManager.hpp"
#include "QuorvelBridgeHost/CLISessions/BridgeSessionOrigins.hpp"
#include "QuorvelBridgeHost/Caller/CallerIdentityExtractor.hpp"
#include "QuorvelBridgeHost/Caller/CurrentCaller.hpp"
#include "QuorvelBridgeHost/Decisions/BridgeRequestDecisions.hpp"
#include "QuorvelBridgeHost/Handler/XPCRequestHandler.hpp"
#include "QuorvelBridgeHost/Listener/XPCListenerManager.hpp"
#include "QuorvelBridgeHost/Reads/SecretReadRequests.hpp"
#include "QuorvelBridgeHost/VaultAccess/RepositoryBridgeVault.hpp"

#include "KeysteadBridge/AccessCenter/AccessCenterActivityNotifier.hpp"
#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"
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

// A bridge in this process with a vault holding `items` passwords, one of
// them "GitHub", and the person path of the read decision: a valid session
// reads at once, anything else asks.
class ReadingBridge {
public:
    explicit ReadingBridge(std::int64_t items) {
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
        fill(items);
        auditLog_.emplace(
            folder_.path() / "audit" / "audit.log",
            [] { return platform::SecretBytes(std::string_view("0123456789abcdef0123456789abcdef")); },
            nullptr, nullptr);
        std::filesystem::create_directories(folder_.path() / "audit");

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
        // The reader is a person at a terminal.
        standIns_.callers.humanTerminal = [](const SecretReadRequests::Caller&) { return true; };
        reads_.emplace(
            standIns_.context({
                .sharedDefaults = &*shared_,
                .audit = [this](const BridgeAuditRecord& record,
                                bool synchronize) { auditLog_->append(record, synchronize); },
                .auditFailureOutput = &std::cerr,
                .sessions = &*sessions_,
                .approver = &approver_,
            }),
            SecretReadRequests::Dependencies{
                .vault = *vault_,
                .automationCredentialValidationProvider = {},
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
                                                sessionOriginOf(&request, caller, false))) {
                            return SecretReadRequests::Decision::allowed("session", false);
                        }
                        return SecretReadRequests::Decision::allowed("biometric", true);
                    },
                .requireTerminalPairing = {},
                .terminalPairing = {},
                .environmentScopeOfGrant = {},
                .appBundlePath = folder_.path().string(),
                .currentSigningTeamIdentifier = {}});
        bridge_.emplace(
            testing::WiredBridge::Parts{
                .callerIdentity = [this] { return currentCallerIdentity(callers_); },
                .status = {*sessions_, {}, *shared_, audit_, folder_.path().string(), "bench"}},
            [this](BridgeRequestHandlers& handlers) { addSecretReadHandlers(handlers, *reads_); });
        manager_.emplace(runtime_, bridge_->handler(), signing_, processes_,
                         XPCListenerManager::Configuration{QUORVEL_CLI_PATH, std::nullopt, {}});
        manager_->start();
    }

    bool isListening() const { return manager_->state() == platform::XPCListenerState::listening; }

private:
    // The passwords, their secrets and the snapshot the command line's
    // writes leave of them.
    void fill(std::int64_t items) {
        const auto now = platform::systemClock().now();
        std::vector<PasswordMetadata> passwords;
        passwords.reserve(static_cast<std::size_t>(items));
        for (std::int64_t n = 0; n < items; ++n) {
            const bool named = n == items / 2;
            passwords.emplace_back(
                platform::Uuid::random(),
                PasswordMetadata::Aggregate{
                    .name = named ? "GitHub" : "service " + std::to_string(n),
                    .username = named ? "dev" : "user" + std::to_string(n) + "@example.com",
                    .website =
                        named ? "https://github.com" : "https://service" + std::to_string(n) + ".example",
                    .common = {.folderPath = "Team/" + std::to_string(n % 20),
                               .createdAt = now,
                               .modifiedAt = now}});
        }
        data_->vaultMetadataStore().savePasswords(passwords);
        for (const auto& password : passwords) {
            const std::string secret =
                password.name == "GitHub" ? "correct horse battery staple" : "secret of " + password.name;
            data_->vaultKeychainStore().savePassword(
                {reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()}, password.id());
        }
        data_->cliMetadataSnapshotStore().save(
            VaultCLIMetadataSnapshot::make(now, passwords, {}, {}, {}, {}, {}));
        // A person reads a while after the vault was last written, not within
        // the seconds after: a snapshot written that recently is read again
        // by every read, as its times may not yet tell it from the next one.
        std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    }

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
    std::optional<BridgeAuditLogger> auditLog_;
    testing::HandlerContextStandIns standIns_;
    std::optional<SecretReadRequests> reads_;
    NoAuditRecording audit_;
    std::optional<testing::WiredBridge> bridge_;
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

// A stock ssh-agent holding one key, and the `ssh-add -L` that lists it.
class StockAgent {
public:
    StockAgent() {
        const auto agent = platform::findExecutable("ssh-agent");
        const auto add = platform::findExecutable("ssh-add");
        const auto keygen = platform::findExecutable("ssh-keygen");
        if (!agent || !add || !keygen) {
            failure_ = "OpenSSH's ssh-agent, ssh-add and ssh-keygen are needed";
            return;
        }
        const auto socket = (folder_.path() / "agent.sock").string();
        const auto key = (folder_.path() / "key").string();
        std::error_code error;
        running_ = platform::Process::launch({.executable = *agent,
                                              .arguments = {"-D", "-a", socket},
                                              .standardInput = platform::StandardStream::null,
                                              .standardOutput = platform::StandardStream::null,
                                              .standardError = platform::StandardStream::null},
                                             error);
        if (!running_) {
            failure_ = "ssh-agent did not start";
            return;
        }
        std::vector<std::string> environment{"SSH_AUTH_SOCK=" + socket, "PATH=/usr/bin:/bin"};
        const bool ready =
            runToEnd({.executable = *keygen, .arguments = {"-q", "-t", "ed25519", "-N", "", "-f", key}}) &&
            [&] {
                // The agent's socket appears once it listens.
                for (int attempt = 0; attempt < 200; ++attempt) {
                    if (runToEnd(
                            {.executable = *add, .arguments = {"-q", key}, .environment = environment})) {
                        return true;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                return false;
            }();
        if (!ready) {
            failure_ = "the key could not be added to ssh-agent";
            return;
        }
        list_ = platform::ProcessLaunch{.executable = *add, .arguments = {"-L"}, .environment = environment};
    }
    ~StockAgent() {
        if (running_) {
            running_->terminate();
            running_->waitUntilExit();
        }
    }
    StockAgent(const StockAgent&) = delete;
    StockAgent& operator=(const StockAgent&) = delete;

    const char* failure() const { return failure_; }
    const platform::ProcessLaunch& list() const { return *list_; }

private:
    bench::ScratchFolder folder_;
    std::unique_ptr<platform::Process> running_;
    std::optional<platform::ProcessLaunch> list_;
    const char* failure_ = nullptr;
};

// One `quorvel get password` and one `ssh-add -L` per iteration, in turn,
// each timed by itself; the real time is the read's.
void GetPasswordBesideSSHAddList(benchmark::State& state) {
    ReadingBridge bridge(state.range(0));
    if (!bridge.isListening()) {
        state.SkipWithError("the bridge's listener did not start");
        return;
    }
    StockAgent agent;
    if (agent.failure()) {
        state.SkipWithError(agent.failure());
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
    bench::TimedRuns reads(state, "ms");
    std::vector<double> lists;
    lists.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        auto started = Clock::now();
        const bool read = runToEnd(get);
        reads.add(Clock::now() - started);
        started = Clock::now();
        const bool listed = runToEnd(agent.list());
        lists.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        if (!read || !listed) {
            state.SkipWithError(read ? "ssh-add -L failed" : "a read failed");
            break;
        }
    }
    reads.report();
    if (lists.empty()) {
        return;
    }
    std::sort(lists.begin(), lists.end());
    const double listMedian = lists[lists.size() / 2];
    const double listP99 = lists[std::min(lists.size() - 1, lists.size() * 99 / 100)];
    state.counters["ssh_add_p50_ms"] = listMedian;
    state.counters["ssh_add_p99_ms"] = listP99;
    state.counters["ratio_p50"] = state.counters["p50_ms"].value / listMedian;
    state.counters["target_p50"] = 1.0;
}
BENCHMARK(GetPasswordBesideSSHAddList)
    ->Arg(100)
    ->Arg(10'000)
    ->Iterations(kRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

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

const bool versionCompared = quorvel::bench::besideBaseline("QuorvelVersionProcess", "SSHAddHelpProcess");

BENCHMARK(QuorvelVersionProcess)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SSHAddHelpProcess)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TrueProcess)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
