// The loopback MCP HTTP proxy as the app runs it, for bench/mcp-proxy-latency.sh:
// MCPHTTPProxyServer over the runtime's dependencies, whose HTTP authority is
// the real one, in this process, on a keychain of its own in a scratch
// folder, approving at once. One workspace declares the benchmark's upstream
// with its tools allowed, and one client is enrolled for it.
//
//   quorvel-bench-mcp-proxy UPSTREAM_URL PORT
//
// Before serving it times, on this machine and in this run, the bridge's
// ping round trip (its listener and handler in this process, as
// BridgeBenchmarks runs them), which the budget of the proxy's added latency
// allows once, and beside it a small write made durable with fsync, which no
// call under an existing grant may cost. Then it starts the proxy and
// prints one JSON line: "url" (the clients' endpoint), "authorizations"
// (the header values of the enrolled clients, four sessions each), "pingP50Microseconds",
// "fsyncP50Microseconds"; or, when it cannot listen, the two figures and
// "error", and exits. It serves until its standard input ends.

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"
#include "QuorvelBridgeHost/MCP/MCPHTTPAuthority.hpp"
#include "QuorvelBridgeHost/MCP/MCPHTTPAuthorityBlob.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPProxyServer.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPManagerRuntimeDependencies.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"

#include "BridgeUnderTest.hpp"
#include "ScratchFolder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

using namespace quorvel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPings = 2000;
constexpr int kSyncs = 200;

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

int run(const std::string& upstreamURL, std::uint16_t port) {
    bench::ScratchFolder folder;
    const double ping = pingMedian();
    const double sync = fsyncMedian(folder.path());

    const fs::path workspace = folder.path() / "workspace";
    writeWorkspace(workspace, upstreamURL);
    const MCPServerIdentity identity{MCPWorkspaceStore::resolvedRoot(workspace).string(), "bench"};
    const MCPServerDefinition definition =
        MCPWorkspaceStore::definition(identity.workspacePath, identity.upstreamName);

    platform::Keychain keychain(
        std::make_shared<platform::EmbeddedKeychainBackend>(folder.path() / "keychain"),
        platform::systemClock());
    MCPHTTPAuthority::Dependencies authorityParts;
    authorityParts.storage = std::make_unique<MCPHTTPAuthorityBlob>(keychain);
    authorityParts.lockFile = folder.path() / std::string(MCPHTTPAuthority::lockFileName);
    authorityParts.definition = [](const std::string& path, const std::string& name) {
        return MCPWorkspaceStore::definition(path, name);
    };
    authorityParts.items = [](const std::vector<MCPUpstreamCredentialHeader>&) {
        return std::vector<MCPHTTPResolvedItem>{};
    };
    authorityParts.secret = [](const MCPHTTPResolvedItem&) -> std::string {
        throw std::runtime_error("the benchmark's upstream has no credentials");
    };
    // The user who approves at once.
    authorityParts.approve = [](const MCPServerDefinition&, const MCPHTTPPrincipal&, const std::string&,
                                const std::vector<MCPHTTPResolvedItem>&) { return true; };
    authorityParts.recordAdmission = [](const MCPHTTPGrantSummary&) {};
    authorityParts.recordLifecycle = [](const MCPHTTPGrantAuditEvent&) {};
    authorityParts.enabled = [] { return true; };
    authorityParts.clock = [] { return platform::systemClock().now(); };
    authorityParts.ttl = [](bool) { return 1800.0; };
    auto authority = std::make_shared<MCPHTTPAuthority>(std::move(authorityParts));

    // The proxy keeps at most four sessions per enrolled client: one
    // enrolment per client kind gives the benchmark's 16 sessions room.
    const std::string serverID = MCPWorkspaceStore::serverID(identity);
    platform::json::Json authorizations = platform::json::Json::array();
    // Kinds the authority does not enrol over HTTP are passed over.
    for (const MCPClientConfigSource client : allMCPClientConfigSources) {
        if (authorizations.size() == 4) {
            break;
        }
        try {
            const MCPHTTPAssociationBinding binding{serverID, identity, client};
            const auto ticket =
                authority->apply({MCPHTTPAuthorityCommand::PrepareEnrollment{binding}}).enrollment.value();
            authority->apply({MCPHTTPAuthorityCommand::CommitEnrollment{ticket.id}});
            authorizations.push_back("Bearer " + ticket.token);
        } catch (const MCPManagementError&) {
        }
    }
    if (authorizations.empty()) {
        throw std::runtime_error("no client could be enrolled");
    }

    MCPRegistrySnapshot snapshot;
    snapshot.revision = "bench";
    snapshot.servers = {serverRow(definition)};
    MCPManagerRuntimeDependencies dependencies;
    dependencies.registrySnapshot = [snapshot] { return snapshot; };
    dependencies.mcpAccessEnabled = [] { return true; };
    dependencies.httpAuthority = [authority](const MCPHTTPAuthorityCommand& command) {
        return authority->apply(command);
    };
    dependencies.recordHTTPActivity = [](const MCPHTTPActivityEvent&) {};

    MCPHTTPProxyServer proxy(dependencies);
    platform::json::Json ready = {{"pingP50Microseconds", ping}, {"fsyncP50Microseconds", sync}};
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

    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    proxy.stop();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: quorvel-bench-mcp-proxy UPSTREAM_URL PORT\n";
        return 2;
    }
    try {
        return run(argv[1], static_cast<std::uint16_t>(std::stoul(argv[2])));
    } catch (const std::exception& error) {
        std::cerr << "quorvel-bench-mcp-proxy: " << error.what() << "\n";
        return 1;
    }
}
