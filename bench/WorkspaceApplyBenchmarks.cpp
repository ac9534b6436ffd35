// Applying the setup of a project of 20 env files and 500 secrets as the
// wizard has the tool apply it: the whole `quorvel workspace init
// --apply-json` process in the project, its scan of the files, its one
// workspaceMigrate request through a real listener into a bridge's
// workspace requests over a real vault (the
// approval given at once, the 500 items stored and read back, an audit line
// each, the 20 files' backups), then the files rewritten with references
// and the project file written. Beside it, alternating run by run, the bare
// vault import of the same 500 items through the same bridge (the app's
// import helper's one vaultImport request, no backups, no file touched):
// the floor, since the apply has to store every value. Every run starts
// from a vault of its own, holding what a vault of a while holds.
//
// Targets: the apply's median at most 2 s, and at most 1.5x the import's.

#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/VaultImportSession.hpp"
#include "QuorvelCLI/WorkspaceCommands.hpp"

#include "TestSupport/BridgeHost/HandlerContextSupport.hpp"
#include "TestSupport/BridgeHost/WiredBridge.hpp"

#include "KeysteadWorkspace/Plans/WorkspaceSetupPlanPayload.hpp"

#include "QuorvelBridgeHost/Audit/BridgeAuditRecording.hpp"
#include "QuorvelBridgeHost/CLISessions/BridgeSessionLookup.hpp"
#include "QuorvelBridgeHost/Caller/CallerIdentityExtractor.hpp"
#include "QuorvelBridgeHost/Caller/CurrentCaller.hpp"
#include "QuorvelBridgeHost/Workspace/WorkspaceVaultRequests.hpp"
#include "QuorvelBridgeHost/Writes/ItemMethodRequests.hpp"

#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Process/Process.hpp"

#include "BenchMain.hpp"
#include "BridgeUnderTest.hpp"
#include "ScratchFolder.hpp"
#include "VaultStack.hpp"
#include "WorkspaceProjectFiles.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(QUORVEL_CLI_PATH) || !defined(QUORVEL_CLI_HELPER_PATH)
#error "QUORVEL_CLI_PATH names the command-line tool this benchmark runs, QUORVEL_CLI_HELPER_PATH its helper"
#endif

namespace quorvel::workspace_apply_benchmarks {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int fileCount = 20;
constexpr int secretsPerFile = 25;
constexpr int otherItems = 1000;
constexpr benchmark::IterationCount kRuns = 7;
constexpr const char* kFolder = "Workspaces/shop";

class Approving final : public BridgeApproving {
public:
    RemoteJITApprovalOutcome approve(const std::string&, BridgeRequestType, const std::optional<std::string>&,
                                     const std::optional<std::string>&) override {
        return RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macPanel());
    }
};

// A bridge of its own in this process, over a vault of its own: the
// workspace requests and the item writes behind the addItem checks, as the
// bridge wires them, and an audit log appended for every stored item.
class World {
public:
    // `client`: the program whose calls the listener takes, this one unless
    // named.
    explicit World(std::optional<std::string> client = std::nullopt) {
        ::setenv("HOME", folder_.path().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (folder_.path() / "run").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder_.path() / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1);
        fs::create_directories(folder_.path() / "run");
        fs::create_directories(folder_.path() / "audit");
        shared_.emplace(std::string(platform::UserDefaults::kSharedSuiteName));
        (void)shared_->set(BridgeSettings::cliAccessEnabledKey, true);
        vault_.emplace(folder_.path() / "vault");
        fill();
        auditLog_.emplace(
            folder_.path() / "audit" / "audit.log",
            [] { return platform::SecretBytes(std::string_view("0123456789abcdef0123456789abcdef")); },
            nullptr, nullptr);
        const BridgeHandlerContext context = standIns_.context({
            .sharedDefaults = &*shared_,
            .audit = [this](const BridgeAuditRecord& record,
                            bool synchronize) { auditLog_->append(record, synchronize); },
            .auditFailureOutput = &auditFailures_,
            .repository = &vault_->repository,
            .mainExecutor = &vault_->executor,
            .approver = &approver_,
        });
        workspaces_.emplace(context,
                            WorkspaceVaultRequests::Dependencies{
                                .appImportCallerValidator = [](const CallerIdentity&) { return true; }});
        writes_.emplace(context, ItemMethodRequests::Dependencies{
                                     .approveWrite = {}, .saveSSHPassphrase = {}, .createAccess = {}});
        bridge_.emplace(
            testing::WiredBridge::Parts{
                .callerIdentity = [this] { return currentCallerIdentity(callers_); },
                .status = {sessions_, {}, *shared_, audit_, folder_.path().string(), "bench"}},
            [this](BridgeRequestHandlers& handlers) {
                addItemMethodHandlers(handlers, *writes_);
                addWorkspaceHandlers(handlers, *writes_, *workspaces_);
            });
        listening_.start(bridge_->handler(), std::move(client));
        project_ = fs::canonical(folder_.path()) / "shop";
        fs::create_directories(project_);
        for (const auto& [name, text] : bench::workspaceProjectFiles(fileCount, secretsPerFile)) {
            std::ofstream(project_ / name, std::ios::binary) << text;
        }
    }
    ~World() {
        listening_.stop();
        bridge_.reset();
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    bool isListening() const { return listening_.isListening(); }
    const fs::path& project() const { return project_; }
    const fs::path& home() const { return folder_.path(); }
    std::size_t itemCount() {
        vault_->repository.reload();
        return vault_->repository.apiKeys().size();
    }
    std::size_t backupCount() const {
        return static_cast<std::size_t>(
            std::ranges::count_if(vault_->repository.notes(), [](const auto& note) {
                return note.title.starts_with("quorvel_backup_");
            }));
    }

    // `work` on a thread of its own while this thread serves the bridge's
    // main thread; its result.
    template <class Work>
    auto onWorker(Work work) {
        std::optional<decltype(work())> result;
        std::thread worker([&] {
            result = work();
            vault_->executor.stop();
        });
        vault_->executor.run();
        worker.join();
        return std::move(*result);
    }
    // The same with a connection of this process's, as the tool makes one.
    template <class Work>
    auto serving(Work work) {
        return onWorker([&] {
            cli::BridgeClient bridge(listening_.clientRuntime());
            return work(bridge);
        });
    }

private:
    // A vault in use for a while: items of other projects and folders.
    void fill() {
        const auto now = platform::systemClock().now();
        std::vector<APIKeyMetadata> keys;
        for (int n = 0; n < otherItems; ++n) {
            keys.push_back(APIKeyMetadata(
                platform::Uuid::random(),
                APIKeyMetadata::Aggregate{.name = "Key " + std::to_string(n),
                                          .common = {.folderPath = "Other/" + std::to_string(n % 40),
                                                     .createdAt = now,
                                                     .modifiedAt = now}}));
        }
        vault_->metadata.saveAPIKeys(keys);
        for (const auto& key : keys) {
            const std::string secret = "value of " + key.name;
            vault_->secrets.saveAPIKey({reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()},
                                       key.id());
        }
        vault_->repository.reload();
    }

    bench::ScratchFolder folder_;
    std::optional<platform::UserDefaults> shared_;
    std::optional<bench::VaultStack> vault_;
    std::optional<BridgeAuditLogger> auditLog_;
    std::ostringstream auditFailures_;
    Approving approver_;
    testing::HandlerContextStandIns standIns_;
    std::optional<WorkspaceVaultRequests> workspaces_;
    std::optional<ItemMethodRequests> writes_;
    platform::RecordedCodeSigning signing_;
    platform::ProcessInfo processes_;
    CallerIdentityExtractor callers_{processes_, signing_};
    NoBridgeSessions sessions_;
    NoAuditRecording audit_;
    std::optional<testing::WiredBridge> bridge_;
    bench::BridgeListening listening_;
    fs::path project_;
};

cli::ClientFacts factsIn(const fs::path& folder) {
    cli::ClientFacts facts;
    facts.workingDirectory = folder.string();
    facts.now = platform::systemClock().now();
    return facts;
}

// The wizard's part before the run: the plan and the selection file it
// writes from it.
fs::path writeSelection(const World& world) {
    const auto plan = cli::planWorkspaceSetup(world.project(), WorkspaceSetupWizardMode::initWorkspace,
                                              std::string(kFolder));
    const WorkspaceSetupSelectionPayload selection(plan, WorkspaceSetupWizardMode::initWorkspace);
    const fs::path file = world.home() / "selection.json";
    std::ofstream(file, std::ios::binary) << platform::json::dump(selection.toJson());
    return file;
}

// The tool's apply, the whole process as the wizard runs it; true when it
// succeeded and every value now is a reference.
bool apply(World& world, const fs::path& selection, std::chrono::duration<double>& elapsed) {
    const platform::ProcessLaunch launch{
        .executable = QUORVEL_CLI_PATH,
        .arguments = {"workspace", "init", "--apply-json", selection.string()},
        .workingDirectory = world.project(),
        .standardInput = platform::StandardStream::null};
    const auto started = Clock::now();
    const auto result = world.onWorker([&] {
        std::error_code error;
        return platform::runProcess(launch, {}, error);
    });
    elapsed = Clock::now() - started;
    if (!result || !result->termination.succeeded()) {
        std::cerr << (result ? result->standardError : std::string("the tool did not start")) << "\n";
        return false;
    }
    std::ifstream env(world.project() / ".env");
    const std::string text{std::istreambuf_iterator<char>(env), std::istreambuf_iterator<char>()};
    return text.find("sk_live_") == std::string::npos && world.itemCount() == otherItems + 500 &&
           world.backupCount() >= fileCount;
}

// The same 500 values as the import helper hands them to the bridge.
VaultImportPayload importPayload(const World& world) {
    VaultImportPayload payload;
    payload.folder = kFolder;
    payload.machineName = "Bench";
    payload.machineID = "bench-machine";
    payload.hostname = "bench";
    for (int file = 0; file < fileCount; ++file) {
        const std::string name = file == 0 ? ".env" : ".env.part" + std::to_string(file);
        for (int key = 0; key < secretsPerFile; ++key) {
            VaultImportPayload::Item item;
            item.id = platform::Uuid::random();
            item.kind = VaultImportPayload::Kind::apiKey;
            item.name = "SERVICE_" + std::to_string(file) + "_" + std::to_string(key) + "_API_KEY";
            item.value =
                platform::SecretBytes("sk_live_" + std::to_string(file * 1000 + key) + "abcdefghijklmnop");
            item.source = (world.project() / name).string();
            payload.items.push_back(std::move(item));
        }
    }
    return payload;
}

bool import(World& world, const VaultImportPayload& payload, std::chrono::duration<double>& elapsed) {
    const auto started = Clock::now();
    const auto saved = world.serving([&](cli::BridgeClient& bridge) {
        return cli::bridgeImportSaver(bridge, factsIn(world.project()))(payload);
    });
    elapsed = Clock::now() - started;
    if (const auto* refusal = std::get_if<std::string>(&saved)) {
        std::cerr << *refusal << "\n";
        return false;
    }
    return std::get<VaultImportResult>(saved).items.size() == 500 && world.itemCount() == otherItems + 500;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void WorkspaceApplyBesideVaultImport(benchmark::State& state) {
    std::vector<double> applies;
    std::vector<double> imports;
    bool applyFirst = true;
    for (auto _ : state) {
        // One world at a time: each takes the process's home and runtime
        // folders while it serves.
        std::chrono::duration<double> applied{};
        std::chrono::duration<double> imported{};
        const auto applyRun = [&] {
            // The tool runs the command in its helper, which is what
            // connects to the bridge.
            World world(QUORVEL_CLI_HELPER_PATH);
            return world.isListening() && apply(world, writeSelection(world), applied);
        };
        const auto importRun = [&] {
            World world;
            return world.isListening() && import(world, importPayload(world), imported);
        };
        const bool ok = applyFirst ? applyRun() && importRun() : importRun() && applyRun();
        if (!ok) {
            state.SkipWithError("an apply or an import did not store every value");
            return;
        }
        state.SetIterationTime(applied.count());
        applies.push_back(applied.count() * 1e3);
        imports.push_back(imported.count() * 1e3);
        applyFirst = !applyFirst;
    }
    const double applyMedian = median(applies);
    const double importMedian = median(imports);
    state.counters["apply_p50_ms"] = applyMedian;
    state.counters["import_floor_p50_ms"] = importMedian;
    state.counters["ratio_p50"] = applyMedian / importMedian;
    state.counters["target_ms"] = 2000;
    state.counters["target_ratio"] = 1.5;
}

const bool limitedInTime = bench::limitedTo("WorkspaceApplyBesideVaultImport", 2000, "apply_p50_ms");
const bool limitedInRatio = bench::limitedTo("WorkspaceApplyBesideVaultImport", 1.5, "ratio_p50");

BENCHMARK(WorkspaceApplyBesideVaultImport)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace quorvel::workspace_apply_benchmarks
