// One Access Center refresh at size: 1,000 and 10,000 live agent grants
// held by a bridge served on a real socket, with ten journal events a grant
// (10,000 and 100,000: a twentieth of them commands, the command journal's
// limit of 5,000 at the larger size, the rest file accesses), from the
// refresh's request to the model holding the snapshot; the loader is new
// each time, so every journal is read and decoded as when the section first
// opens. Beside it, in alternating rounds of one run, the floor: the
// bridge's answers to the same two grant requests (agent and SSH
// snapshots), taken as bytes over new connections, plus a bare read of the
// same journal files. Targets, at 10,000 grants: at most 150 ms and at most
// 1.5 times the floor; the growth from the smaller size to the larger is
// printed as an exponent (1 for a refresh that grows as the grants do).
// Apart, the heap the section's model and the kept snapshot hold at 10,000
// grants (at most 40 MB over the heap before them, the bridge already warm).
#include "BenchMain.hpp"
#include "KeychainFoundation.hpp"
#include "ScratchFolder.hpp"

#include "Quorvel/AccessCenter/AccessCenterLiveSources.hpp"
#include "Quorvel/AccessCenter/JITGrantBridgeClients.hpp"
#include "Quorvel/MCPManager/MCPHTTPBridgeClient.hpp"

#include "KeysteadUI/AccessCenter/Models/AccessCenterGrantModel.hpp"

#include "TestSupport/BridgeHost/HandlerContextSupport.hpp"
#include "TestSupport/BridgeHost/WiredBridge.hpp"

#include "QuorvelBridgeHost/Audit/BridgeAuditRecording.hpp"
#include "QuorvelBridgeHost/Grants/AgentJITGrantControlRequests.hpp"
#include "QuorvelBridgeHost/Grants/AgentJITGrantStore.hpp"
#include "QuorvelBridgeHost/Listener/XPCListenerManager.hpp"

#include "KeysteadBridge/Activity/AgentActivityJournal.hpp"
#include "KeysteadBridge/Authority/KeychainAuthorityStore.hpp"
#include "KeysteadBridgeIPC/Client/BridgeCaller.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"

#include "Platform/CodeSigning/RecordedCodeSigning.hpp"
#include "Platform/Files/Uptime.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace quorvel::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The sizes the refresh is timed at: live grants, and ten journal events a
// grant, a twentieth of them commands.
struct Size {
    explicit Size(int grants)
        : liveGrants(grants), commandEvents(static_cast<std::size_t>(grants) / 2),
          fileEvents(static_cast<std::size_t>(grants) * 10 - commandEvents) {}

    int liveGrants;
    std::size_t commandEvents;
    std::size_t fileEvents;
};

constexpr int smallerSize = 1'000;
constexpr int largerSize = 10'000;

class NoSessions final : public BridgeSessionLookup {
public:
    std::optional<BridgeSession> currentSession() override { return std::nullopt; }
    std::optional<BridgeSession> session(const std::optional<std::string>&) override { return std::nullopt; }
};

AgentJITGrant liveGrant(platform::Date now, int index) {
    AgentJITCallerFingerprint caller;
    caller.processName = "claude";
    caller.workingDirectory = "/home/dev/project-" + std::to_string(index % 50);
    return AgentJITGrant::make(
        {.id = platform::Uuid::random(),
         .agentName = "Claude",
         .callerFingerprint = caller,
         .folderScope = AgentJITFolderScope::folder("team"),
         .capabilities = {AgentJITCapability::exec},
         .createdAt = now - 1min,
         .expiresAt = now + 12h,
         .requestedItems = {{"password", platform::Uuid::random().uppercaseString(), "db", "team"}},
         .approvedBy = "mac-panel"});
}

// The bridge of the app, served on a socket of its own folder, holding the
// grants; the journals beside it.
struct Installation {
    explicit Installation(Size of)
        : size(of), foundation(scratch.path()),
          authority(KeychainAuthorityStore::makeDefault(foundation.keychain, scratch.path() / "locks")),
          sshStore(KeychainAuthorityStore::makeSSHJIT(foundation.keychain, scratch.path() / "locks")),
          store(*authority, scratch.path() / "agent-jit-grants.json") {
        const auto now = std::chrono::system_clock::now();
        std::vector<AuthorityRecord> records;
        grantIDs.reserve(static_cast<std::size_t>(size.liveGrants));
        for (int n = 0; n < size.liveGrants; ++n) {
            const auto grant = liveGrant(now, n);
            grantIDs.push_back(grant.id);
            records.push_back(AgentJITGrantStore::record(grant));
        }
        authority->upsertAll(records);
        files = {scratch.path() / "journals/agent-command-history.jsonl",
                 scratch.path() / "journals/agent-file-activity.jsonl",
                 scratch.path() / "journals/injected-process-trees.jsonl",
                 scratch.path() / "journals/agent-network-activity.jsonl",
                 scratch.path() / "journals/agent-network-active.json",
                 scratch.path() / "journals/agent-lineage.jsonl",
                 scratch.path() / "journals/audit.log",
                 scratch.path() / "journals/ssh-agent-session.json"};
        fs::create_directories(files.commandEvents.parent_path());
        writeJournals(now);
        fs::create_directories(socketFolder);
        requests = std::make_unique<AgentJITGrantControlRequests>(
            standIns.context({.clock = &clock, .sharedDefaults = &shared, .grants = &store}),
            AgentJITGrantControlRequests::Dependencies{
                .grantsChanged = [] {},
                .childRegistryFile = scratch.path() / "mcp-proxy-children.json",
                .sshJITStore = sshStore.get(),
                .leaseStore = authority.get(),
                .sshGrantsChanged = [] {},
                .uptime = platform::systemUptime,
                .sshRuntimeProbes = {[](platform::ProcessID) { return std::optional<std::uint64_t>(); },
                                     [](platform::ProcessID) {
                                         return std::optional<platform::CodeIdentity>();
                                     },
                                     [](platform::ProcessID) { return std::optional<std::string>(); },
                                     [] { return std::optional<std::string>("TEAM"); }},
                .isSSHCallerAlive = [](const SSHJITCallerBinding&) { return true; },
                .processStartTime = [](std::int32_t) { return std::optional<std::uint64_t>(); },
                .sshSessionStatusFile = files.sshSessionStatus});
        bridge = std::make_unique<testing::WiredBridge>(
            testing::WiredBridge::Parts{
                .callerIdentity =
                    [] {
                        CallerIdentity caller;
                        caller.pid = ::getpid();
                        caller.processName = "Quorvel";
                        caller.bundleIdentifier = "app.quorvel";
                        return std::optional(caller);
                    },
                .status = {sessions, {}, defaults, noAudit, scratch.path().string(), "1.0"}},
            [this](BridgeRequestHandlers& handlers) { addGrantControlHandlers(handlers, *requests); });
        manager = std::make_unique<XPCListenerManager>(
            runtime, bridge->handler(), signing, processes,
            XPCListenerManager::Configuration{
                fs::read_symlink("/proc/self/exe").string(), std::nullopt, {}, socketFolder});
        manager->start();
    }

    void writeJournals(platform::Date now) {
        std::ofstream commands(files.commandEvents, std::ios::binary);
        for (std::size_t n = 0; n < size.commandEvents; ++n) {
            AgentCommandEvent event;
            event.id = platform::Uuid::random();
            event.recordedAt = now - std::chrono::seconds(size.commandEvents - n);
            event.agentPlatform = "claude-code";
            event.sessionID = "session-" + std::to_string(n % 40);
            event.agentJITGrantID = grantIDs[n % grantIDs.size()];
            event.workingDirectory = "/home/dev/project";
            event.executable = "/usr/bin/git";
            event.arguments = {"git", "log", "--oneline", "-n", std::to_string(n % 100)};
            event.command = "git log --oneline -n " + std::to_string(n % 100);
            commands << agent_journal::lineOf(AgentCommandEvent::sanitized(std::move(event)).toJson());
        }
        std::ofstream fileActivity(files.fileActivity, std::ios::binary);
        for (std::size_t n = 0; n < size.fileEvents; ++n) {
            AgentFileActivityEvent event;
            event.id = platform::Uuid::random();
            event.recordedAt = now - std::chrono::seconds(size.fileEvents - n);
            event.agentPlatform = "claude-code";
            event.agentJITGrantID = grantIDs[n % grantIDs.size()];
            event.workingDirectory = "/home/dev/project";
            event.workspaceRoot = "/home/dev/project";
            event.path = "/home/dev/project/src/file-" + std::to_string(n % 500) + ".cpp";
            fileActivity << agent_journal::lineOf(
                AgentFileActivityEvent::sanitized(std::move(event)).toJson());
        }
    }

    platform::Uuid anyGrant() const { return grantIDs.front(); }

    platform::ProtectionBoundary boundary() const {
        return platform::ProtectionBoundary("quorvel", ::getgid(), scratch.path(), socketFolder);
    }

    Size size;
    ScratchFolder scratch;
    KeychainFoundation foundation;
    std::unique_ptr<KeychainAuthorityStore> authority;
    std::unique_ptr<KeychainAuthorityStore> sshStore;
    AgentJITGrantStore store;
    std::vector<platform::Uuid> grantIDs;
    AccessCenterJournalFiles files;
    fs::path socketFolder = scratch.path() / "run";
    platform::SystemClock clock;
    platform::UserDefaults shared{"shared", scratch.path() / "shared"};
    platform::UserDefaults defaults{"defaults", scratch.path() / "defaults"};
    NoSessions sessions;
    NoAuditRecording noAudit;
    testing::HandlerContextStandIns standIns;
    std::unique_ptr<AgentJITGrantControlRequests> requests;
    std::unique_ptr<testing::WiredBridge> bridge;
    platform::ProcessInfo processes;
    platform::RecordedCodeSigning signing;
    platform::XPCRuntime runtime{2};
    std::unique_ptr<XPCListenerManager> manager;
};

// The app's side: clients that reach the installation's bridge.
struct AppSide {
    explicit AppSide(Installation& installation)
        : boundary(installation.boundary()), connector([&runtime = runtime, this] {
              return MCPHTTPBridgeClient::connectToBridge(runtime, boundary);
          }),
          agents(JITGrantBridgeTransport(runtime, connector)),
          ssh(JITGrantBridgeTransport(runtime, connector)) {}

    AccessCenterSnapshotLoader::Dependencies dependencies(Installation& installation) {
        return accessCenterLiveDependencies(
            {agents, ssh, installation.files, {}, {}, [](const std::vector<AgentJITGrant>&, platform::Date) {
                 // The machine's own processes are left out: they differ
                 // from one machine and one moment to the next.
                 return std::vector<AgentCommandEvent>{};
             }});
    }

    platform::XPCRuntime runtime{2};
    platform::ProtectionBoundary boundary;
    JITGrantBridgeTransport::Connector connector;
    AgentJITGrantBridgeClient agents;
    SSHJITGrantBridgeClient ssh;
};

// The heap in use, the blocks taken straight from the system (a list of a
// hundred thousand events is one of them) with the rest.
std::size_t heapInUse() {
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// One refresh of a newly shown section, from the request to the model
// holding the snapshot. False when the snapshot is not the installation's.
bool refresh(Installation& installation, AppSide& app, platform::MainExecutor& executor,
             AccessCenterLastSnapshot& last, std::size_t* heapHeld = nullptr,
             std::string* timingLine = nullptr) {
    // Only when asked for: a walk of the heap's bins takes milliseconds.
    const auto heapBefore = heapHeld ? heapInUse() : 0;
    auto loader = std::make_unique<AccessCenterSnapshotLoader>(app.dependencies(installation));
    auto model = std::make_unique<AccessCenterGrantModel>(
        AccessCenterGrantModel::Sources{*loader,
                                        app.agents,
                                        app.ssh,
                                        last,
                                        executor,
                                        [] { return std::chrono::system_clock::now(); },
                                        [] { return std::vector<MCPHTTPGrantSummary>{}; },
                                        {},
                                        {},
                                        {},
                                        {}},
        // The main thread waits in its loop, as the app's does, until the
        // refresh ends either way.
        AccessCenterGrantModel::Hooks{.changed = {},
                                      .snapshotApplied = {},
                                      .grantsChanged = {},
                                      .refreshSucceeded = [&executor] { executor.stop(); },
                                      .refreshFailed = [&executor] { executor.stop(); }});
    model->refresh(true);
    executor.run();
    const auto& state = model->state();
    const Size& size = installation.size;
    const bool complete = state.snapshot.grants.size() == static_cast<std::size_t>(size.liveGrants) &&
                          state.snapshot.commandEvents.size() == size.commandEvents &&
                          state.snapshot.fileActivityEvents.size() >= size.fileEvents && !state.loadError;
    if (heapHeld) {
        *heapHeld = heapInUse() - heapBefore;
    }
    if (timingLine) {
        *timingLine = loader->lastTimingLine();
    }
    return complete;
}

// The floor: the bridge's answers to the two snapshot requests as bytes,
// and the journal files read whole.
bool floorOnce(Installation& installation, AppSide& app) {
    const auto answer = [&](std::optional<std::string> body, std::string command) {
        BridgeRequest request;
        request.id = platform::Uuid::random();
        request.type = BridgeRequestType::agentJITSnapshot;
        request.context.timestamp = std::chrono::system_clock::now();
        request.context.requestedCommand = std::move(command);
        request.context.securityProtocolVersion = BridgeContext::currentSecurityProtocolVersion;
        if (body) {
            request.body = platform::SecretBytes(*body);
        }
        auto connection = app.connector();
        connection->resume();
        auto outcome = callAndWait(app.runtime, *connection, BridgeXPCMethod::agentJITSnapshot,
                                   platform::SecretBytes(BridgeCoder::encode(request)), 3s);
        connection->invalidate();
        return outcome.result.data ? outcome.result.data->size() : 0;
    };
    const auto grantBytes = answer(std::nullopt, "agentJITSnapshot");
    const auto sshBytes = answer(R"({"grantType":"ssh"})", "sshJITSnapshot");
    std::size_t read = 0;
    std::vector<char> buffer(1 << 20);
    for (const auto& file : {installation.files.commandEvents, installation.files.fileActivity}) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        ssize_t got = 0;
        while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) {
            read += static_cast<std::size_t>(got);
        }
        ::close(fd);
    }
    benchmark::DoNotOptimize(read);
    // A hundred bytes a grant at the least: the answer holds every grant.
    return grantBytes > 100 * static_cast<std::size_t>(installation.size.liveGrants) && sshBytes > 0 &&
           read > 0;
}

// Held at the larger size, where the targets were set; the smaller one
// shows how the refresh grows.
const bool refreshLimited =
    limitedTo("BM_AccessCenterRefreshBesideFloor/10000", 150, "refresh_ms") &&
    ratioLimitedTo("BM_AccessCenterRefreshBesideFloor/10000", 1.5, "ratio", "refresh_ms", "floor_ms") &&
    growthBetween("BM_AccessCenterRefreshBesideFloor/1000/iterations:3",
                  "BM_AccessCenterRefreshBesideFloor/10000/iterations:3", 10, "refresh_ms") &&
    growthBetween("BM_AccessCenterRefreshBesideFloor/1000/iterations:3",
                  "BM_AccessCenterRefreshBesideFloor/10000/iterations:3", 10, "floor_ms");

void BM_AccessCenterRefreshBesideFloor(benchmark::State& state) {
    Installation installation(Size(static_cast<int>(state.range(0))));
    AppSide app(installation);
    platform::MainExecutor executor;
    AccessCenterLastSnapshot last;
    if (!refresh(installation, app, executor, last) || !floorOnce(installation, app)) {
        state.SkipWithError("the refresh or the floor did not read the installation");
        return;
    }
    Clock::duration ours{}, floor{};
    std::size_t steps = 0;
    bool oursFirst = true;
    std::string timingLine;
    for (auto _ : state) {
        const auto timeRefresh = [&] {
            const auto started = Clock::now();
            const bool ok = refresh(installation, app, executor, last, nullptr, &timingLine);
            ours += Clock::now() - started;
            return ok;
        };
        const auto timeFloor = [&] {
            const auto started = Clock::now();
            const bool ok = floorOnce(installation, app);
            floor += Clock::now() - started;
            return ok;
        };
        const bool ok = oursFirst ? timeRefresh() && timeFloor() : timeFloor() && timeRefresh();
        if (!ok) {
            state.SkipWithError("a refresh or the floor failed");
            return;
        }
        ++steps;
        oursFirst = !oursFirst;
    }
    const double oursMs =
        std::chrono::duration<double, std::milli>(ours).count() / static_cast<double>(steps);
    const double floorMs =
        std::chrono::duration<double, std::milli>(floor).count() / static_cast<double>(steps);
    state.counters["refresh_ms"] = oursMs;
    state.counters["floor_ms"] = floorMs;
    state.counters["ratio"] = oursMs / floorMs;
    std::printf("Access Center refresh at %d grants: floor %.1f ms, figure %.1f ms, ratio %.2f%s\n",
                installation.size.liveGrants, floorMs, oursMs, oursMs / floorMs,
                installation.size.liveGrants == largerSize ? " (targets 150 ms, 1.5)" : "");
    // Where the last refresh's time went, step by step.
    std::printf("%s\n", timingLine.c_str());
}
BENCHMARK(BM_AccessCenterRefreshBesideFloor)
    ->Arg(smallerSize)
    ->Arg(largerSize)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

const bool memoryLimited = limitedTo("BM_AccessCenterSnapshotMemory", 40, "held_MB");

void BM_AccessCenterSnapshotMemory(benchmark::State& state) {
    Installation installation{Size(largerSize)};
    AppSide app(installation);
    platform::MainExecutor executor;
    double heldMB = 0;
    for (auto _ : state) {
        AccessCenterLastSnapshot last;
        // The bridge is another process in the product; here it shares
        // the heap, so it answers once first and what it keeps after
        // answering (its index of the grants) is not counted as the app's.
        if (!floorOnce(installation, app)) {
            state.SkipWithError("the bridge did not answer");
            return;
        }
        // What one screen holds while it shows the snapshot, with the
        // loader's caches and the process's last snapshot beside it.
        std::size_t held = 0;
        if (!refresh(installation, app, executor, last, &held)) {
            state.SkipWithError("the refresh did not read the installation");
            return;
        }
        heldMB = static_cast<double>(held) / (1024.0 * 1024.0);
    }
    state.counters["held_MB"] = heldMB;
    std::printf("Access Center snapshot memory at %d grants: %.1f MB held over idle (target 40 MB)\n",
                largerSize, heldMB);
}
BENCHMARK(BM_AccessCenterSnapshotMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace quorvel::bench
