// The loopback MCP HTTP proxy for bench/mcp-proxy-latency.sh, on two roads
// served side by side by this one process, each an MCPHTTPProxyServer over
// one workspace that declares the benchmark's upstream with its tools
// allowed, with clients enrolled for it:
//
//   as the app runs it (with PREFIX): the dependencies the app's own
//   MCPManagerService supplies its runtime, so every step of the HTTP
//   authority and every activity record of a call is a round trip to the
//   bridge running for the install under PREFIX, over its socket and
//   protocol, as the app's are; the bridge must take this program for the
//   install's app (the benchmarks' bridge does, given "app" and this
//   program). That bridge's authority, on its keychain, admits the calls
//   (it approves at once) and its audit log takes each record. Only the
//   registry is the benchmark's: this build's app keeps no workspace list.
//
//   with the authority in process: the real HTTP authority in this
//   process, on a keychain of its own in a scratch folder, approving at
//   once, and the activity records dropped: what the proxy costs without
//   the bridge.
//
//   quorvel-bench-mcp-proxy UPSTREAM_URL PORT [PREFIX]
//
// Before serving it times, on this machine and in this run, the bridge's
// ping round trip (its listener and handler in this process, as
// BridgeBenchmarks runs them), which the budget of the proxy's added latency
// allows once, and beside it a small write made durable with fsync, which no
// call under an existing grant may cost; with PREFIX also the running
// bridge's ping, over one connection kept as the app keeps its own. Then
// it starts the proxies and prints one JSON line: "url" and
// "authorizations" (the header values of the enrolled clients, four
// sessions each) of the road with the authority in
// process, "pingP50Microseconds", "fsyncP50Microseconds", and with PREFIX
// "app" ("url", "authorizations", "bridgePingP50Microseconds") or, when
// that road could not be set up, "appError"; or, when it cannot listen on
// PORT, the figures taken and "error", and exits. The app's road listens on
// a port of the system's choice. It serves until its standard input ends.
// Meanwhile each line "floor" on its input has it time one round of the
// app's road's floor (ReplyPathFloor) and write "done" (or "failed") to the
// fifo QUORVEL_BENCH_FLOOR_FIFO names; once its input ends it stops both
// roads (the app's sending its last records) and prints a second JSON line:
// "floor" ("medianMicroseconds" of each command, "floorMicroseconds",
// "samples", and the same under "concurrent" with its "callers" for eight
// callers at once), or "floorError".

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"
#include "QuorvelBridgeHost/MCP/MCPHTTPAuthority.hpp"
#include "QuorvelBridgeHost/MCP/MCPHTTPAuthorityBlob.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPProxyServer.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPManagerRuntimeDependencies.hpp"

#include "Quorvel/MCPManager/MCPHTTPBridgeClient.hpp"
#include "Quorvel/MCPManager/MCPManagerService.hpp"

#include "KeysteadBridge/MCP/Management/MCPAccessSettings.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include "BridgeUnderTest.hpp"
#include "ScratchFolder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace quorvel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPings = 2000;
constexpr int kSyncs = 200;
constexpr int kBridgePings = 200;

using AuthorityCall = std::function<MCPHTTPAuthorityReply(const MCPHTTPAuthorityCommand&)>;

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                     values.end());
    return values[values.size() / 2];
}

double microsecondsSince(Clock::time_point started) {
    return std::chrono::duration<double, std::micro>(Clock::now() - started).count();
}

// The median round trip of the bridge's ping on a connection already open.
double pingMedian() {
    bench::BridgeUnderTest bridge;
    if (!bridge.isListening()) {
        throw std::runtime_error("the bridge's listener did not start");
    }
    auto connection = bridge.connect();
    if (!bridge.call(*connection, bench::pingSelector()).data) {
        throw std::runtime_error("the bridge did not answer its first ping");
    }
    std::vector<double> times;
    for (int n = 0; n < kPings; ++n) {
        const auto started = Clock::now();
        if (!bridge.call(*connection, bench::pingSelector()).data) {
            throw std::runtime_error("the bridge did not answer a ping");
        }
        times.push_back(microsecondsSince(started));
    }
    connection->invalidate();
    return median(std::move(times));
}

// The median of writing one small record and making it durable, as a
// journal append does.
double fsyncMedian(const fs::path& folder) {
    const fs::path file = folder / "journal";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot create the journal to time fsync");
    }
    const std::string record(512, 'r');
    std::vector<double> times;
    for (int n = 0; n < kSyncs; ++n) {
        const auto started = Clock::now();
        if (::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size()) ||
            ::fsync(fd) != 0) {
            ::close(fd);
            throw std::runtime_error("a journal write failed");
        }
        times.push_back(microsecondsSince(started));
    }
    ::close(fd);
    return median(std::move(times));
}

// The median ping of the bridge the app reaches, over one connection, as
// the app's bridge client keeps its connections from one request to the
// next.
double runningBridgePingMedian(platform::XPCRuntime& runtime) {
    std::vector<double> times;
    const auto connection = MCPHTTPBridgeClient::connectToBridge(runtime);
    connection->resume();
    // The first is not timed: it opens the connection and warms both ends.
    for (int n = 0; n <= kBridgePings; ++n) {
        const auto started = Clock::now();
        const auto outcome =
            callAndWait(runtime, *connection, BridgeXPCMethod::ping, std::nullopt, std::chrono::seconds(5));
        if (outcome.timedOut || outcome.result.error) {
            connection->invalidate();
            throw std::runtime_error("the running bridge did not answer a ping");
        }
        if (n > 0) {
            times.push_back(microsecondsSince(started));
        }
    }
    connection->invalidate();
    return median(std::move(times));
}

// The floor of a call through the app's road: the bridge round trips left
// on its reply's path, each timed bare as one request on a kept connection
// to the running bridge, with the same commands the proxy sends: its
// token's authentication, the admission under the session's grant, and
// two grant validations (before the call, before its one relayed message).
// The connection is read by the waiting thread, as the app's bridge client
// reads its own.
class ReplyPathFloor {
public:
    static constexpr int kPerRound = 25;

    ReplyPathFloor(const AuthorityCall& authority, const std::string& serverID,
                   const std::string& authorization, const std::string& revision)
        : connection_(MCPHTTPBridgeClient::connectToBridge(runtime_)) {
        connection_->resume();
        const std::string token = authorization.substr(std::string_view("Bearer ").size());
        const MCPHTTPAuthorityCommand authenticate{MCPHTTPAuthorityCommand::Authenticate{serverID, token}};
        const auto principal = authority(authenticate).principal.value();
        const MCPHTTPAuthorityCommand::ToolCall call{principal, platform::Uuid::random().uppercaseString(),
                                                     revision, "echo"};
        const auto lease = authority({MCPHTTPAuthorityCommand::Authorize{call}}).lease.value();
        commands_ = {
            {"authenticate", encoded(authenticate)},
            {"authorizeExisting", encoded({MCPHTTPAuthorityCommand::AuthorizeExisting{call}})},
            {"validate", encoded({MCPHTTPAuthorityCommand::Validate{lease.grant.id, principal, call.sessionID,
                                                                    revision}})},
        };
        times_.resize(commands_.size());
        round();
        for (auto& times : times_) {
            times.clear();
        }
        for (const auto& caller : callers_) {
            for (auto& times : caller->times) {
                times.clear();
            }
        }
    }
    ~ReplyPathFloor() { connection_->invalidate(); }
    ReplyPathFloor(const ReplyPathFloor&) = delete;
    ReplyPathFloor& operator=(const ReplyPathFloor&) = delete;

    // One round: each command kPerRound times, in turn; then the same from
    // `kCallers` callers at once, each on a kept connection of its own as
    // the app's bridge client spreads its commands, for the floor at that
    // concurrency (shown, not judged).
    void round() {
        roundOn(runtime_, *connection_, times_);
        if (callers_.empty()) {
            for (std::size_t index = 0; index < kCallers; ++index) {
                auto caller = std::make_unique<Caller>();
                caller->connection = MCPHTTPBridgeClient::connectToBridge(caller->runtime);
                caller->connection->resume();
                caller->times.resize(commands_.size());
                callers_.push_back(std::move(caller));
            }
        }
        std::vector<std::thread> threads;
        std::vector<std::exception_ptr> failures(callers_.size());
        std::latch start(static_cast<std::ptrdiff_t>(callers_.size()));
        for (std::size_t index = 0; index < callers_.size(); ++index) {
            threads.emplace_back([&, index] {
                Caller& caller = *callers_[index];
                start.arrive_and_wait();
                try {
                    roundOn(caller.runtime, *caller.connection, caller.times);
                } catch (...) {
                    failures[index] = std::current_exception();
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        for (const auto& failure : failures) {
            if (failure) {
                std::rethrow_exception(failure);
            }
        }
    }

    // The medians, and the floor: one authentication, one admission and two
    // validations; under "concurrent" the same with `kCallers` callers at
    // once.
    platform::json::Json report() const {
        platform::json::Json result = figures(times_);
        std::vector<std::vector<double>> together(commands_.size());
        for (const auto& caller : callers_) {
            for (std::size_t index = 0; index < together.size(); ++index) {
                together[index].insert(together[index].end(), caller->times[index].begin(),
                                       caller->times[index].end());
            }
        }
        if (!callers_.empty()) {
            result["concurrent"] = figures(together);
            result["concurrent"]["callers"] = kCallers;
        }
        return result;
    }

private:
    static constexpr std::size_t kCallers = 8;

    struct Caller {
        platform::XPCRuntime runtime{platform::XPCRuntime::callerDriven};
        std::shared_ptr<platform::XPCConnection> connection;
        std::vector<std::vector<double>> times;
        ~Caller() {
            if (connection) {
                connection->invalidate();
            }
        }
    };

    static std::string encoded(const MCPHTTPAuthorityCommand& command) {
        return platform::json::dump(encodeMCPHTTPAuthorityCommand(command));
    }

    void roundOn(platform::XPCRuntime& runtime, platform::XPCConnection& connection,
                 std::vector<std::vector<double>>& times) const {
        for (int n = 0; n < kPerRound; ++n) {
            for (std::size_t index = 0; index < commands_.size(); ++index) {
                const auto started = Clock::now();
                const auto outcome =
                    callAndWait(runtime, connection, BridgeXPCMethod::mcpHTTPAuthority,
                                platform::SecretBytes(commands_[index].second), std::chrono::seconds(5));
                if (outcome.timedOut || outcome.result.error || !outcome.result.data) {
                    throw std::runtime_error("the running bridge did not answer " + commands_[index].first);
                }
                times[index].push_back(microsecondsSince(started));
            }
        }
    }

    platform::json::Json figures(const std::vector<std::vector<double>>& times) const {
        platform::json::Json medians = platform::json::Json::object();
        for (std::size_t index = 0; index < commands_.size(); ++index) {
            medians[commands_[index].first.c_str()] = median(times[index]);
        }
        const double floor = medians["authenticate"].get<double>() +
                             medians["authorizeExisting"].get<double>() +
                             2 * medians["validate"].get<double>();
        return {{"medianMicroseconds", medians},
                {"floorMicroseconds", floor},
                {"samples", times.empty() ? 0 : times.front().size()}};
    }

    platform::XPCRuntime runtime_{platform::XPCRuntime::callerDriven};
    std::shared_ptr<platform::XPCConnection> connection_;
    std::vector<std::pair<std::string, std::string>> commands_;
    std::vector<std::vector<double>> times_;
    std::vector<std::unique_ptr<Caller>> callers_;
};

void writeWorkspace(const fs::path& root, const std::string& upstreamURL) {
    fs::create_directories(root / ".quorvel");
    const platform::json::Json upstream = {{"name", "bench"},
                                           {"transport", "http"},
                                           {"url", upstreamURL},
                                           {"tools", {{"allow", {"echo", "events", "take"}}}}};
    const platform::json::Json file = {{"schemaVersion", 3},
                                       {"workspace", {{"name", "Bench"}, {"quorvelFolder", "Bench"}}},
                                       {"mcpUpstreams", {upstream}}};
    std::ofstream(root / ".quorvel" / "workspace.json") << platform::json::dump(file);
}

MCPServerSnapshot serverRow(const MCPServerDefinition& definition) {
    MCPServerSnapshot row;
    row.id = MCPWorkspaceStore::serverID(definition.identity);
    row.identity = definition.identity;
    row.displayName = definition.upstream.name;
    row.transport = definition.upstream.transport;
    row.endpointLabel = definition.upstream.url;
    row.policy = definition.upstream.tools;
    row.authorizationRevision = definition.revision;
    MCPClientAssociation association;
    association.id = "bench-client";
    association.source = MCPClientConfigSource::codex;
    association.status = MCPClientServerAdmissionStatus::admittedWrapped;
    association.canEnrollHTTP = true;
    row.clientAssociations = {association};
    return row;
}

// The proxy keeps at most four sessions per enrolled client: one enrolment
// per client kind gives the benchmark's 16 sessions room. Kinds the
// authority does not enrol over HTTP are passed over.
platform::json::Json enrolClients(const AuthorityCall& authority, const MCPServerIdentity& identity) {
    const std::string serverID = MCPWorkspaceStore::serverID(identity);
    platform::json::Json authorizations = platform::json::Json::array();
    std::string refusal = "no client kind is enrolled over HTTP";
    for (const MCPClientConfigSource client : allMCPClientConfigSources) {
        if (authorizations.size() == 4) {
            break;
        }
        try {
            const MCPHTTPAssociationBinding binding{serverID, identity, client};
            const auto ticket =
                authority({MCPHTTPAuthorityCommand::PrepareEnrollment{binding}}).enrollment.value();
            authority({MCPHTTPAuthorityCommand::CommitEnrollment{ticket.id}});
            authorizations.push_back("Bearer " + ticket.token);
        } catch (const MCPManagementError& error) {
            refusal = error.description();
        }
    }
    if (authorizations.empty()) {
        throw std::runtime_error("no client could be enrolled: " + refusal);
    }
    return authorizations;
}

std::shared_ptr<MCPHTTPAuthority> authorityInProcess(const fs::path& folder, platform::Keychain& keychain) {
    MCPHTTPAuthority::Dependencies authorityParts;
    authorityParts.storage = std::make_unique<MCPHTTPAuthorityBlob>(keychain);
    authorityParts.lockFile = folder / std::string(MCPHTTPAuthority::lockFileName);
    authorityParts.definition = [memo = std::make_shared<MCPWorkspaceDefinitionMemo>()](
                                    const std::string& path, const std::string& name) {
        return MCPWorkspaceStore::definition(path, name, *memo);
    };
    authorityParts.items = [](const std::vector<MCPUpstreamCredentialHeader>&) {
        return std::vector<MCPHTTPResolvedItem>{};
    };
    authorityParts.secret = [](const MCPHTTPResolvedItem&) -> std::string {
        throw std::runtime_error("the benchmark's upstream has no credentials");
    };
    // The user who approves at once.
    authorityParts.approve = [](const MCPServerDefinition&, const MCPHTTPPrincipal&, const std::string&,
                                const std::vector<MCPHTTPResolvedItem>&,
                                const MCPHTTPAdmissionAsker&) { return true; };
    authorityParts.recordAdmission = [](const MCPHTTPGrantSummary&) {};
    authorityParts.recordLifecycle = [](const MCPHTTPGrantAuditEvent&) {};
    authorityParts.enabled = [] { return true; };
    authorityParts.clock = [] { return platform::systemClock().now(); };
    authorityParts.ttl = [](bool) { return 1800.0; };
    return std::make_shared<MCPHTTPAuthority>(std::move(authorityParts));
}

// The app's road: what the app supplies its runtime, over the bridge the
// install runs, with the benchmark's registry. MCP integrations are switched
// on where the app and the bridge read the setting, as a person does in
// settings.
class AppRoad {
public:
    AppRoad(const fs::path& prefix, const MCPRegistrySnapshot& snapshot) {
        platform::UserDefaults settings(std::string(MCPAccessSettings::suiteName),
                                        platform::protectedDefaultsFolder());
        if (const auto error = MCPAccessSettings::setEnabled(true, settings)) {
            throw std::system_error(error, "cannot switch MCP integrations on");
        }
        service_ = std::make_unique<MCPManagerService>(
            MCPManagerService::Options{.runtime = runtime_, .executable = prefix / "bin/quorvel-app"});
        // As the app's program does: this build has no lock screen.
        service_->setUnlocked(true);
        dependencies_ = service_->dependencies();
        dependencies_.registrySnapshot = [snapshot] { return snapshot; };
    }
    ~AppRoad() { stop(); }
    AppRoad(const AppRoad&) = delete;
    AppRoad& operator=(const AppRoad&) = delete;

    double pingMedian() { return runningBridgePingMedian(runtime_); }
    platform::XPCRuntime& runtime() { return runtime_; }
    const MCPManagerRuntimeDependencies& dependencies() const { return dependencies_; }

    std::uint16_t start() {
        proxy_ = std::make_unique<MCPHTTPProxyServer>(dependencies_);
        proxy_->start("127.0.0.1", 0);
        return proxy_->port();
    }
    // Before the service its dependencies call goes.
    void stop() {
        if (proxy_) {
            proxy_->stop();
            proxy_.reset();
        }
    }

private:
    platform::XPCRuntime runtime_;
    std::unique_ptr<MCPManagerService> service_;
    MCPManagerRuntimeDependencies dependencies_;
    std::unique_ptr<MCPHTTPProxyServer> proxy_;
};

int run(const std::string& upstreamURL, std::uint16_t port, const std::optional<fs::path>& prefix) {
    bench::ScratchFolder folder;
    const double ping = pingMedian();
    const double sync = fsyncMedian(folder.path());

    const fs::path workspace = folder.path() / "workspace";
    writeWorkspace(workspace, upstreamURL);
    const MCPServerIdentity identity{MCPWorkspaceStore::resolvedRoot(workspace).string(), "bench"};
    const MCPServerDefinition definition =
        MCPWorkspaceStore::definition(identity.workspacePath, identity.upstreamName);
    const std::string serverID = MCPWorkspaceStore::serverID(identity);
    MCPRegistrySnapshot snapshot;
    snapshot.revision = "bench";
    snapshot.servers = {serverRow(definition)};

    platform::Keychain keychain(
        std::make_shared<platform::EmbeddedKeychainBackend>(folder.path() / "keychain"),
        platform::systemClock());
    const auto authority = authorityInProcess(folder.path(), keychain);
    MCPManagerRuntimeDependencies dependencies;
    dependencies.registrySnapshot = [snapshot] { return snapshot; };
    dependencies.mcpAccessEnabled = [] { return true; };
    dependencies.httpAuthority = [authority](const MCPHTTPAuthorityCommand& command) {
        return authority->apply(command);
    };
    dependencies.recordHTTPActivity = [](const MCPHTTPActivityEvent&) {};
    const platform::json::Json authorizations = enrolClients(dependencies.httpAuthority, identity);

    platform::json::Json ready = {{"pingP50Microseconds", ping}, {"fsyncP50Microseconds", sync}};
    std::unique_ptr<AppRoad> app;
    std::unique_ptr<ReplyPathFloor> floor;
    if (prefix) {
        try {
            app = std::make_unique<AppRoad>(*prefix, snapshot);
            const double bridgePing = app->pingMedian();
            platform::json::Json appAuthorizations =
                enrolClients(app->dependencies().httpAuthority, identity);
            floor = std::make_unique<ReplyPathFloor>(app->dependencies().httpAuthority, serverID,
                                                     appAuthorizations.front().get<std::string>(),
                                                     definition.revision);
            const std::uint16_t appPort = app->start();
            ready["app"] = {{"url", "http://127.0.0.1:" + std::to_string(appPort) + "/mcp/" + serverID},
                            {"authorizations", std::move(appAuthorizations)},
                            {"bridgePingP50Microseconds", bridgePing}};
        } catch (const std::exception& error) {
            ready["appError"] =
                std::string("the proxy as the app runs it could not be set up: ") + error.what();
            floor.reset();
            app.reset();
        }
    }

    MCPHTTPProxyServer proxy(dependencies);
    try {
        proxy.start("127.0.0.1", port);
    } catch (const std::system_error& error) {
        // The budget's figures still count for the other paths' report.
        ready["error"] = "the proxy cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error.what();
        std::cout << platform::json::dump(ready) << std::endl;
        return 1;
    }
    ready["url"] = "http://127.0.0.1:" + std::to_string(proxy.port()) + "/mcp/" + serverID;
    ready["authorizations"] = authorizations;
    std::cout << platform::json::dump(ready) << std::endl;

    // "floor" times one round of the app road's floor and says "done" on
    // FLOOR_FIFO; anything else is passed over.
    int floorAnswers = -1;
    if (const char* fifo = std::getenv("QUORVEL_BENCH_FLOOR_FIFO"); fifo != nullptr && *fifo != '\0') {
        // Read-write, so that opening it waits for no reader.
        floorAnswers = ::open(fifo, O_RDWR | O_CLOEXEC);
    }
    std::string line;
    std::string floorError;
    while (std::getline(std::cin, line)) {
        if (line != "floor") {
            continue;
        }
        std::string answer = "done\n";
        try {
            if (!floor) {
                throw std::runtime_error("the app's road has no floor to time");
            }
            floor->round();
        } catch (const std::exception& error) {
            floorError = error.what();
            answer = "failed\n";
        }
        if (floorAnswers >= 0) {
            (void)!::write(floorAnswers, answer.data(), answer.size());
        }
    }
    if (floorAnswers >= 0) {
        ::close(floorAnswers);
    }
    proxy.stop();
    // The app's proxy stops as the app's does: its last records sent.
    if (app) {
        app->stop();
    }
    platform::json::Json ended = platform::json::Json::object();
    if (floor) {
        ended["floor"] = floor->report();
    }
    if (!floorError.empty()) {
        ended["floorError"] = floorError;
    }
    std::cout << platform::json::dump(ended) << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: quorvel-bench-mcp-proxy UPSTREAM_URL PORT [PREFIX]\n";
        return 2;
    }
    try {
        return run(argv[1], static_cast<std::uint16_t>(std::stoul(argv[2])),
                   argc == 4 ? std::optional(fs::canonical(argv[3])) : std::nullopt);
    } catch (const std::exception& error) {
        std::cerr << "quorvel-bench-mcp-proxy: " << error.what() << "\n";
        return 1;
    }
}
