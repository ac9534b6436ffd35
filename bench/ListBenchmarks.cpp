// What one `quorvel list` costs on a connection that is already open and
// accepted, for a person whose CLI session is live, so no approval is asked:
// the request frame out, the session check (with its status-file check), the
// payload built from the vault's metadata with one existence answer per
// password and API key, the encoding, and the reply frame back. Vaults of
// 100 and 10,000 items, a quarter of each kind but certificates and notes.
//
// `hasSecret` is answered by the vault keychain over the embedded backend, as
// in the bridge, with every other password and API key holding its secret;
// those answers are also timed on their own (ListPayloadFromKeychain). Left
// out on purpose: the audit record goes nowhere (AuditLogBenchmarks measures
// appends).
//
// Beside it, in the same run: a stock OpenSSH ssh-agent holding three keys,
// answering the request ssh-add -l sends (SSH2_AGENTC_REQUEST_IDENTITIES)
// over its socket. A missing ssh-agent skips that benchmark.
//
// BridgeListBesideSSHAgent times the two in turn, run by run.
//
// Each benchmark times every round trip by itself and reports the median
// (p50_us) and the 99th percentile (p99_us) in microseconds.

#include "TestSupport/BridgeHost/HandlerContextSupport.hpp"
#include "TestSupport/BridgeHost/WiredBridge.hpp"
#include "TestSupport/Vault/StubVaultRepository.hpp"

#include "QuorvelCLI/ListCommand.hpp"

#include "QuorvelBridgeHost/Audit/BridgeAuditRecording.hpp"
#include "QuorvelBridgeHost/CLISessions/BridgeSessionManager.hpp"
#include "QuorvelBridgeHost/CLISessions/BridgeSessionOrigins.hpp"
#include "QuorvelBridgeHost/Decisions/BridgeRequestDecisions.hpp"
#include "QuorvelBridgeHost/Handler/XPCRequestHandler.hpp"
#include "QuorvelBridgeHost/List/BridgeListPayloadFactory.hpp"
#include "QuorvelBridgeHost/List/ListRequests.hpp"
#include "QuorvelBridgeHost/Listener/XPCListenerManager.hpp"

#include "KeysteadBridge/AccessCenter/AccessCenterActivityNotifier.hpp"
#include "KeysteadBridge/Approval/BridgeApproving.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadBridge/Status/BridgeSessionStatusStore.hpp"
#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"
#include "KeysteadWire/Records/BridgeListPayload.hpp"

#include "KeysteadData/Keychain/LegacyICloudSyncReconciler.hpp"
#include "KeysteadData/Vault/VaultKeychainStore.hpp"

#include "Platform/CodeSigning/RecordedCodeSigning.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include "BenchMain.hpp"
#include "BridgeUnderTest.hpp"
#include "RoundTrips.hpp"
#include "ScratchFolder.hpp"

#include <benchmark/benchmark.h>

#ifndef QUORVEL_CLI_PATH
#error "QUORVEL_CLI_PATH names the command-line tool this benchmark runs"
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace quorvel;
using bench::Clock;
using bench::readExactly;
using bench::RoundTrips;
using bench::writeExactly;
namespace fs = std::filesystem;

testing_support::StubVaultRepository vaultOf(std::int64_t items) {
    testing_support::StubVaultRepository vault;
    for (std::int64_t index = 0; index < items; ++index) {
        const testing_support::ListItemShape shape{"item " + std::to_string(index),
                                                   "Work/Team " + std::to_string(index % 20)};
        switch (index % 4) {
        case 0:
            vault.passwordList.push_back(testing_support::listPassword(shape));
            break;
        case 1:
            vault.apiKeyList.push_back(testing_support::listAPIKey(shape));
            break;
        case 2:
            vault.noteList.push_back(testing_support::listNote(shape));
            break;
        default:
            vault.sshKeyList.push_back(testing_support::listSSHKey(shape));
            break;
        }
    }
    return vault;
}

// Every other password and API key of `vault` gets a secret.
void storeSecretsOfHalf(VaultKeychainStore& secrets, const testing_support::StubVaultRepository& vault) {
    const std::array<std::uint8_t, 8> secret{'s', 'e', 'c', 'r', 'e', 't', '-', '1'};
    for (std::size_t index = 0; index < vault.passwordList.size(); index += 2) {
        secrets.savePassword(secret, vault.passwordList[index].id());
    }
    for (std::size_t index = 0; index < vault.apiKeyList.size(); index += 2) {
        secrets.saveAPIKey(secret, vault.apiKeyList[index].id());
    }
}

// The stub repository's items with the keychain's answers, reloaded for
// every list as the bridge's own vault does; nothing else is listed.
class ListedVault final : public BridgeVault {
public:
    ListedVault(testing_support::StubVaultRepository& repository, VaultKeychainStore& secrets)
        : repository_(repository), secrets_(secrets) {}
    BridgeListPayload listPayload() override {
        repository_.reload();
        return BridgeListPayloadFactory::makeListPayload(
            {}, repository_, BridgeListPayloadFactory::SecretExistenceTests::of(secrets_));
    }
    BridgeListPayload workspaceMetadataPayload(const BridgeRequest&) override { return {}; }
    bool passwordSecretExists(const platform::Uuid&) override { return false; }
    bool apiKeySecretExists(const platform::Uuid&) override { return false; }
    std::shared_ptr<const ChromeAutofillMatcher::PreparedPasswords> autofillPasswords() override {
        return std::make_shared<const ChromeAutofillMatcher::PreparedPasswords>(
            std::vector<ChromeAutofillPasswordMetadata>{});
    }
    std::vector<BridgeAccount> accounts() override { return {}; }

private:
    testing_support::StubVaultRepository& repository_;
    VaultKeychainStore& secrets_;
};

// The bridge's listener and handler with the list requests as the bridge
// builds them, serving a folder and settings of their own, for a caller with
// a live CLI session.
// Approves every prompt: only the tool's first list of a run asks.
class ApprovingEveryList final : public BridgeApproving {
public:
    RemoteJITApprovalOutcome approve(const std::string&, BridgeRequestType, const std::optional<std::string>&,
                                     const std::optional<std::string>&) override {
        return RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macPanel());
    }
};

class ListingBridge {
public:
    // With `tool`, the bridge takes the calls of that program, run as a
    // person at a terminal whose first list is approved and opens the
    // session the tool keeps.
    explicit ListingBridge(std::int64_t items, std::optional<std::string> tool = std::nullopt)
        : vault_(vaultOf(items)) {
        storeSecretsOfHalf(secrets_, vault_);
        ::setenv("HOME", folder_.path().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (folder_.path() / "run").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder_.path() / "config").c_str(), 1);
        defaults_.emplace(std::string(platform::UserDefaults::kSharedSuiteName));
        (void)defaults_->set(BridgeSettings::cliAccessEnabledKey, true);
        // The session outlives the run, as a person's long one would.
        (void)defaults_->set(BridgeSettings::cliSessionTTLKey, 86400);
        sessions_.emplace(
            BridgeSessionManager::Collaborators{statusStore_, *defaults_, platform::systemClock(), random_},
            folder_.path() / "cli-session-status.json", ::getpid(), [](std::string_view) { return true; });
        caller_.pid = ::getpid();
        caller_.processName = "quorvel";
        if (tool) {
            standIns_.callers.humanTerminal = [](const auto&) { return true; };
        }
        requests_.emplace(standIns_.context({.sharedDefaults = &*defaults_,
                                             .auditFailureOutput = &std::cerr,
                                             .sessions = &*sessions_,
                                             .approver = tool ? &approver_ : nullptr}),
                          ListRequests::Dependencies{.vault = &listed_});
        bridge_.emplace(
            testing::WiredBridge::Parts{
                .callerIdentity = [this] { return std::optional(caller_); },
                .status = {*sessions_, {}, *defaults_, audit_, folder_.path().string(), "bench"}},
            [this](BridgeRequestHandlers& handlers) { addListHandlers(handlers, *requests_); });
        listening_.start(bridge_->handler(), tool);

        BridgeSessionManager::SessionDetails details;
        const auto request = listRequest();
        details.origin = sessionOriginOf(&request, caller_, false);
        token_ = sessions_->createSession(std::string(scope), 3600, details).sessionToken();
        // A person lists a while after opening the session, not within the
        // second after: the session check reads a status file written that
        // recently again every time, as its timestamps may not yet tell
        // one write from the next.
        std::this_thread::sleep_for(statusFileSettling);
    }
    ~ListingBridge() {
        listening_.stop();
        bridge_.reset();
    }
    ListingBridge(const ListingBridge&) = delete;
    ListingBridge& operator=(const ListingBridge&) = delete;

    bool isListening() const { return listening_.isListening(); }
    std::shared_ptr<platform::XPCConnection> connect() { return listening_.connect(); }

    platform::XPCResult call(platform::XPCConnection& connection, const std::string& selector,
                             platform::SecretBytes request) {
        return bench::callAndWait(listening_.clientRuntime(), connection, selector, std::move(request));
    }

    // A new request each time: a session answers each identifier once.
    platform::SecretBytes encodedRequest() const {
        auto request = listRequest();
        request.sessionToken = token_;
        return platform::SecretBytes(BridgeCoder::encode(request));
    }

    static constexpr std::string_view scope = "bench";
    static constexpr std::chrono::milliseconds statusFileSettling{1100};

private:
    static BridgeRequest listRequest() {
        BridgeRequest request;
        request.id = platform::Uuid::random();
        request.context.securityProtocolVersion = BridgeContext::currentSecurityProtocolVersion;
        request.context.timestamp = platform::systemClock().now();
        request.context.requestedCommand = "list";
        request.context.sessionScope = std::string(scope);
        return BridgeRequestContract<BridgeRequestType::list>::withoutBody(std::move(request));
    }

    bench::ScratchFolder folder_;
    testing_support::StubVaultRepository vault_;
    platform::Keychain keychain_{
        std::make_shared<platform::EmbeddedKeychainBackend>(folder_.path() / "keychain"),
        platform::systemClock()};
    platform::UserDefaults reconcilerDefaults_{"reconciliation", folder_.path() / "reconciliation"};
    LegacyICloudSyncReconciler reconciler_{reconcilerDefaults_, LegacyICloudSyncReconciler::StoreRole::other,
                                           folder_.path() / "legacy.lock", false};
    VaultKeychainStore secrets_{keychain_, reconciler_};
    ListedVault listed_{vault_, secrets_};
    platform::DistributedNotificationCenter center_{folder_.path() / "notifications"};
    AccessCenterActivityNotifier notifier_{center_};
    BridgeSessionStatusStore statusStore_{notifier_, platform::systemClock()};
    platform::crypto::SystemRandom random_;
    NoAuditRecording audit_;
    ApprovingEveryList approver_;
    CallerIdentity caller_;
    std::optional<platform::UserDefaults> defaults_;
    std::optional<BridgeSessionManager> sessions_;
    testing::HandlerContextStandIns standIns_;
    std::optional<ListRequests> requests_;
    std::optional<testing::WiredBridge> bridge_;
    bench::BridgeListening listening_;
    platform::SecretBytes token_;
};

void BridgeListRoundTrip(benchmark::State& state) {
    ListingBridge bridge(state.range(0));
    if (!bridge.isListening()) {
        state.SkipWithError("the bridge's listener did not start");
        return;
    }
    const std::string selector(BridgeXPCProtocol::describe(BridgeXPCMethod::list).selector);
    auto connection = bridge.connect();
    const auto check = [](const platform::XPCResult& result) {
        if (!result.data) {
            return std::string("no answer");
        }
        const auto reply = BridgeRequestContract<BridgeRequestType::list>::decodeReply(result.data->view());
        if (!reply || !reply.value().payload) {
            return reply && reply.value().error ? reply.value().error->message : std::string("no list");
        }
        return std::string();
    };
    // Warm: the greeting exchanged, the peer accepted, the session used once.
    const auto warm = bridge.call(*connection, selector, bridge.encodedRequest());
    if (const auto problem = check(warm); !problem.empty()) {
        state.SkipWithError(("the first list failed: " + problem).c_str());
        return;
    }
    std::size_t replyBytes = warm.data->size();
    RoundTrips roundTrips(state);
    for (auto _ : state) {
        auto request = bridge.encodedRequest();
        const auto started = Clock::now();
        auto result = bridge.call(*connection, selector, std::move(request));
        roundTrips.add(Clock::now() - started);
        if (!result.data) {
            state.SkipWithError("a list got no answer");
            break;
        }
        replyBytes = result.data->size();
        // A list this size is never this short: the bridge refused it.
        if (replyBytes < 1024) {
            state.SkipWithError(("a list failed: " + check(result)).c_str());
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    connection->invalidate();
    roundTrips.report();
    state.counters["items"] = static_cast<double>(state.range(0));
    state.counters["reply_bytes"] = static_cast<double>(replyBytes);
}

// Runs a program to its end, its output kept; false when it cannot be
// started or fails.
bool ranToEnd(const platform::ProcessLaunch& launch, std::string* output = nullptr) {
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

// The whole `quorvel list` process at 10,000 items, from its start to its
// end, the table printed into a pipe; beside it, in turn in every run (which
// goes first alternates), the whole `quorvel --version`, the start and end
// of the same program doing nothing. The target: a median of at most 25 ms.
void ToolListWholeProcess(benchmark::State& state) {
    ListingBridge bridge(state.range(0), QUORVEL_CLI_PATH);
    if (!bridge.isListening()) {
        state.SkipWithError("the bridge's listener did not start");
        return;
    }
    const platform::ProcessLaunch list{.executable = QUORVEL_CLI_PATH, .arguments = {"list"}};
    const platform::ProcessLaunch version{.executable = QUORVEL_CLI_PATH, .arguments = {"--version"}};
    // The first list asks, and the approval opens the session the others use.
    std::string printed;
    if (!ranToEnd(list, &printed) || printed.find("password") == std::string::npos) {
        state.SkipWithError("the first list did not print the vault");
        return;
    }
    RoundTrips lists(state);
    std::vector<double> starts;
    starts.reserve(static_cast<std::size_t>(state.max_iterations));
    bool startFirst = false;
    for (auto _ : state) {
        const auto timeStart = [&] {
            const auto started = Clock::now();
            const bool ran = ranToEnd(version);
            starts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
            return ran;
        };
        bool started = !startFirst || timeStart();
        const auto begun = Clock::now();
        const bool listed = ranToEnd(list, &printed);
        lists.add(Clock::now() - begun);
        if (!startFirst) {
            started = timeStart();
        }
        startFirst = !startFirst;
        if (!listed || !started) {
            state.SkipWithError(listed ? "quorvel --version failed" : "a list failed");
            break;
        }
    }
    lists.report();
    if (starts.empty()) {
        return;
    }
    std::sort(starts.begin(), starts.end());
    state.counters["items"] = static_cast<double>(state.range(0));
    state.counters["printed_bytes"] = static_cast<double>(printed.size());
    state.counters["p50_ms"] = state.counters["p50_us"].value / 1000;
    state.counters["version_p50_ms"] = starts[starts.size() / 2];
    state.counters["target_p50_ms"] = 25;
}

// The payload of one list with `hasSecret` answered by the vault keychain
// over the embedded backend, as the bridge builds it: half of the items are
// passwords and API keys, and every other one of those holds its secret.
void ListPayloadFromKeychain(benchmark::State& state) {
    bench::ScratchFolder folder;
    platform::Keychain keychain{
        std::make_shared<platform::EmbeddedKeychainBackend>(folder.path() / "keychain"),
        platform::systemClock()};
    platform::UserDefaults reconcilerDefaults{"reconciliation", folder.path() / "reconciliation"};
    LegacyICloudSyncReconciler reconciler{reconcilerDefaults, LegacyICloudSyncReconciler::StoreRole::other,
                                          folder.path() / "legacy.lock", false};
    VaultKeychainStore secrets{keychain, reconciler};
    const auto vault = vaultOf(state.range(0));
    storeSecretsOfHalf(secrets, vault);
    RoundTrips roundTrips(state);
    for (auto _ : state) {
        const auto started = Clock::now();
        auto payload = BridgeListPayloadFactory::makeListPayload(
            {}, vault, BridgeListPayloadFactory::SecretExistenceTests::of(secrets));
        roundTrips.add(Clock::now() - started);
        if (payload.passwords.empty() || payload.passwords.front().hasSecret != true) {
            state.SkipWithError("the keychain did not answer");
            break;
        }
        benchmark::DoNotOptimize(payload);
    }
    roundTrips.report();
    state.counters["items"] = static_cast<double>(state.range(0));
}

// The text of a list reply of the bench vault, as the bridge writes it
// into the buffer it sends.
void ListReplyText(benchmark::State& state) {
    const auto vault = vaultOf(state.range(0));
    BridgeResponse<BridgeListPayload> response;
    response.id = platform::Uuid::random();
    response.payload = BridgeListPayloadFactory::makeListPayload(
        {}, vault, {[](const platform::Uuid&) { return true; }, [](const platform::Uuid&) { return true; }});
    std::size_t bytes = 0;
    RoundTrips roundTrips(state);
    for (auto _ : state) {
        const auto started = Clock::now();
        auto text = encodeListReply(response);
        roundTrips.add(Clock::now() - started);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    roundTrips.report();
    state.counters["items"] = static_cast<double>(state.range(0));
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}

// The tool's own work once a list reply is in: decoding it, keeping what
// the arguments ask for and printing the table, as `quorvel list` does.
// Beside it, run by run in turn (which goes first alternates): the same work
// with the reply decoded through the generic value tree. The target at
// 10,000 items: at most 8 ms.
void ToolListOutput(benchmark::State& state) {
    const auto vault = vaultOf(state.range(0));
    BridgeResponse<BridgeListPayload> response;
    response.id = platform::Uuid::random();
    response.payload = BridgeListPayloadFactory::makeListPayload(
        {}, vault, {[](const platform::Uuid&) { return true; }, [](const platform::Uuid&) { return false; }});
    const auto text = encodeListReply(response);
    using Reply = BridgeResponse<BridgeListPayload>;
    // The tool writes the table to its output at once; here into a stream
    // that is kept, so its buffer is not grown again in every run.
    std::ostringstream out;
    const auto printed = [&](Reply reply) {
        const auto payload = cli::narrowedForListing(std::move(*reply.payload), {}, std::nullopt);
        out.seekp(0);
        cli::printListTable(payload, out);
        return static_cast<std::size_t>(out.tellp());
    };
    const auto ours = [&] {
        auto reply = BridgeRequestContract<BridgeRequestType::list>::decodeReply(text.view());
        return reply && reply.value().payload ? printed(std::move(reply).value()) : std::size_t{0};
    };
    const auto generic = [&] { return printed(BridgeCoder::decode<Reply>(text.view())); };
    const auto table = [&](std::size_t size) { return std::string(out.view().substr(0, size)); };
    const auto first = table(ours());
    if (first.empty() || first != table(generic())) {
        state.SkipWithError("the two decoders printed different tables");
        return;
    }
    RoundTrips roundTrips(state);
    std::vector<double> baseline;
    baseline.reserve(static_cast<std::size_t>(state.max_iterations));
    std::size_t bytes = 0;
    bool genericFirst = false;
    for (auto _ : state) {
        const auto timeGeneric = [&] {
            const auto started = Clock::now();
            benchmark::DoNotOptimize(generic());
            baseline.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
        };
        if (genericFirst) {
            timeGeneric();
        }
        const auto started = Clock::now();
        bytes = ours();
        roundTrips.add(Clock::now() - started);
        if (!genericFirst) {
            timeGeneric();
        }
        genericFirst = !genericFirst;
    }
    roundTrips.report();
    std::sort(baseline.begin(), baseline.end());
    const double baselineMedian = baseline[baseline.size() / 2];
    state.counters["items"] = static_cast<double>(state.range(0));
    state.counters["reply_bytes"] = static_cast<double>(text.size());
    state.counters["printed_bytes"] = static_cast<double>(bytes);
    state.counters["value_tree_p50_us"] = baselineMedian;
    state.counters["ratio_p50"] = state.counters["p50_us"].value / baselineMedian;
    if (state.range(0) >= 10'000) {
        state.counters["target_p50_us"] = 8'000;
    }
}

std::optional<fs::path> onPath(const std::string& name) {
    return platform::findExecutable(name);
}

bool ran(const fs::path& program, std::vector<std::string> arguments,
         std::vector<std::string> environment = {}) {
    platform::ProcessLaunch launch{.executable = program, .arguments = std::move(arguments)};
    launch.standardOutput = platform::StandardStream::null;
    launch.standardError = platform::StandardStream::null;
    launch.standardInput = platform::StandardStream::null;
    if (!environment.empty()) {
        launch.environment = std::move(environment);
    }
    std::error_code error;
    auto process = platform::Process::launch(launch, error);
    if (!process) {
        return false;
    }
    const auto ended = process->waitUntilExit(std::chrono::seconds(30));
    return ended && ended->succeeded();
}

// A stock ssh-agent in the foreground on a socket of its own, holding
// three fresh Ed25519 keys.
class StockAgent {
public:
    StockAgent() {
        const auto agent = onPath("ssh-agent");
        const auto add = onPath("ssh-add");
        const auto keygen = onPath("ssh-keygen");
        if (!agent || !add || !keygen) {
            problem_ = "ssh-agent, ssh-add or ssh-keygen is not installed";
            return;
        }
        socket_ = folder_.path() / "agent.sock";
        std::error_code error;
        agent_ = platform::Process::launch({.executable = *agent,
                                            .arguments = {"-D", "-a", socket_.string()},
                                            .standardInput = platform::StandardStream::null,
                                            .standardOutput = platform::StandardStream::null,
                                            .standardError = platform::StandardStream::null},
                                           error);
        if (!agent_) {
            problem_ = "ssh-agent did not start";
            return;
        }
        for (int wait = 0; wait < 200 && !fs::exists(socket_); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (int index = 0; index < 3; ++index) {
            const auto key = folder_.path() / ("key" + std::to_string(index));
            if (!ran(*keygen, {"-q", "-t", "ed25519", "-N", "", "-C", "bench", "-f", key.string()}) ||
                !ran(*add, {"-q", key.string()}, {"SSH_AUTH_SOCK=" + socket_.string()})) {
                problem_ = "the three keys could not be made and added";
                return;
            }
        }
    }
    ~StockAgent() {
        if (agent_) {
            agent_->terminate();
            (void)agent_->waitUntilExit(std::chrono::seconds(10));
        }
    }
    StockAgent(const StockAgent&) = delete;
    StockAgent& operator=(const StockAgent&) = delete;

    const std::string& problem() const { return problem_; }
    const fs::path& socket() const { return socket_; }

private:
    bench::ScratchFolder folder_;
    fs::path socket_;
    std::unique_ptr<platform::Process> agent_;
    std::string problem_;
};

void StockSSHAgentIdentitiesRoundTrip(benchmark::State& state) {
    StockAgent agent;
    if (!agent.problem().empty()) {
        state.SkipWithError(agent.problem().c_str());
        return;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = agent.socket().string();
    std::copy(path.begin(), path.end(), address.sun_path);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("cannot connect to ssh-agent");
        if (fd >= 0) {
            ::close(fd);
        }
        return;
    }
    // SSH2_AGENTC_REQUEST_IDENTITIES: a length of 1 and the type 11.
    const std::array<std::uint8_t, 5> request{0, 0, 0, 1, 11};
    std::vector<std::uint8_t> answer;
    std::uint32_t keys = 0;
    const auto exchange = [&] {
        std::array<std::uint8_t, 4> length{};
        if (!writeExactly(fd, request.data(), request.size()) ||
            !readExactly(fd, length.data(), length.size())) {
            return false;
        }
        const std::uint32_t size = (std::uint32_t{length[0]} << 24) | (std::uint32_t{length[1]} << 16) |
                                   (std::uint32_t{length[2]} << 8) | std::uint32_t{length[3]};
        answer.resize(size);
        if (size < 5 || !readExactly(fd, answer.data(), size) || answer[0] != 12) {
            return false;
        }
        keys = (std::uint32_t{answer[1]} << 24) | (std::uint32_t{answer[2]} << 16) |
               (std::uint32_t{answer[3]} << 8) | std::uint32_t{answer[4]};
        return true;
    };
    if (!exchange() || keys != 3) {
        state.SkipWithError("ssh-agent did not list its three keys");
        ::close(fd);
        return;
    }
    RoundTrips roundTrips(state);
    for (auto _ : state) {
        const auto started = Clock::now();
        const bool answered = exchange();
        roundTrips.add(Clock::now() - started);
        if (!answered) {
            state.SkipWithError("ssh-agent stopped answering");
            break;
        }
        benchmark::DoNotOptimize(answer.data());
    }
    ::close(fd);
    roundTrips.report();
    state.counters["reply_bytes"] = static_cast<double>(answer.size() + 4);
}

// The bridge's list of 100 items and the stock ssh-agent's answer to the
// request ssh-add -l sends, in turn in every run (which goes first
// alternates), each round trip timed by itself. The target: the list's
// median at most 2 times the agent's, its 99th percentile at most 3 times.
void BridgeListBesideSSHAgent(benchmark::State& state) {
    ListingBridge bridge(state.range(0));
    StockAgent agent;
    if (!bridge.isListening() || !agent.problem().empty()) {
        state.SkipWithError(bridge.isListening() ? agent.problem().c_str()
                                                 : "the bridge's listener did not start");
        return;
    }
    const std::string selector(BridgeXPCProtocol::describe(BridgeXPCMethod::list).selector);
    auto connection = bridge.connect();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = agent.socket().string();
    std::copy(path.begin(), path.end(), address.sun_path);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("cannot connect to ssh-agent");
        if (fd >= 0) {
            ::close(fd);
        }
        return;
    }
    // SSH2_AGENTC_REQUEST_IDENTITIES, answered by SSH2_AGENT_IDENTITIES_ANSWER.
    const std::array<std::uint8_t, 5> request{0, 0, 0, 1, 11};
    std::vector<std::uint8_t> answer;
    const auto askAgent = [&] {
        std::array<std::uint8_t, 4> length{};
        if (!writeExactly(fd, request.data(), request.size()) ||
            !readExactly(fd, length.data(), length.size())) {
            return false;
        }
        const std::uint32_t size = (std::uint32_t{length[0]} << 24) | (std::uint32_t{length[1]} << 16) |
                                   (std::uint32_t{length[2]} << 8) | std::uint32_t{length[3]};
        answer.resize(size);
        return size >= 5 && readExactly(fd, answer.data(), size) && answer[0] == 12;
    };
    const auto list = [&] {
        const auto result = bridge.call(*connection, selector, bridge.encodedRequest());
        // A list of 100 items is never this short: the bridge refused it.
        return result.data && result.data->size() >= 1024;
    };
    if (!list() || !askAgent()) {
        state.SkipWithError("the first list or the agent's first answer failed");
        ::close(fd);
        return;
    }
    RoundTrips lists(state);
    std::vector<double> agentMicroseconds;
    agentMicroseconds.reserve(static_cast<std::size_t>(state.max_iterations));
    bool agentFirst = false;
    for (auto _ : state) {
        const auto timeAgent = [&] {
            const auto started = Clock::now();
            const bool answered = askAgent();
            agentMicroseconds.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - started).count());
            return answered;
        };
        bool answered = !agentFirst || timeAgent();
        const auto started = Clock::now();
        const bool listed = list();
        lists.add(Clock::now() - started);
        if (!agentFirst) {
            answered = timeAgent();
        }
        agentFirst = !agentFirst;
        if (!listed || !answered) {
            state.SkipWithError(listed ? "ssh-agent stopped answering" : "a list failed");
            break;
        }
    }
    ::close(fd);
    connection->invalidate();
    lists.report();
    if (agentMicroseconds.empty()) {
        return;
    }
    std::sort(agentMicroseconds.begin(), agentMicroseconds.end());
    const double agentMedian = agentMicroseconds[agentMicroseconds.size() / 2];
    const double agentP99 =
        agentMicroseconds[std::min(agentMicroseconds.size() - 1, agentMicroseconds.size() * 99 / 100)];
    state.counters["items"] = static_cast<double>(state.range(0));
    state.counters["agent_p50_us"] = agentMedian;
    state.counters["agent_p99_us"] = agentP99;
    state.counters["ratio_p50"] = state.counters["p50_us"].value / agentMedian;
    state.counters["ratio_p99"] = state.counters["p99_us"].value / agentP99;
    state.counters["target_ratio_p50"] = 2.0;
    state.counters["target_ratio_p99"] = 3.0;
}

const bool compared =
    quorvel::bench::besideBaseline("BridgeListRoundTrip/", "StockSSHAgentIdentitiesRoundTrip");
// The tool's own work on a list of 10,000 items, and the bridge's list of 100
// against the agent's answer.
const bool processLimited = quorvel::bench::limitedTo("ToolListWholeProcess/10000", 25, "p50_ms");
const bool toolLimited = quorvel::bench::limitedTo("ToolListOutput/10000", 8'000, "p50_us");
const bool medianLimited = quorvel::bench::limitedTo("BridgeListBesideSSHAgent", 2.0, "ratio_p50");
const bool tailLimited = quorvel::bench::limitedTo("BridgeListBesideSSHAgent", 3.0, "ratio_p99");

BENCHMARK(StockSSHAgentIdentitiesRoundTrip)
    ->UseManualTime()
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BridgeListBesideSSHAgent)
    ->Arg(100)
    ->UseManualTime()
    ->Iterations(5000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BridgeListRoundTrip)->Arg(100)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BridgeListRoundTrip)->Arg(10000)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(ListReplyText)->Arg(100)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ToolListWholeProcess)->Arg(10'000)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(ToolListOutput)->Arg(100)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ToolListOutput)->Arg(10000)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(ListPayloadFromKeychain)->Arg(100)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(ListPayloadFromKeychain)->Arg(1000)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

} // namespace
