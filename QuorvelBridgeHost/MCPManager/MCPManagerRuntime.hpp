#pragma once

#include "KeysteadBridge/MCP/Management/MCPManagerControlPayloads.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"
#include "Platform/Files/Uuid.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPManagerRuntimeDependencies.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace quorvel {

class MCPManagerPortalServer;

// A start that found one of its ports held by another socket; says which
// port and, as far as the system tells, who holds it.
class MCPManagerPortInUse : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class MCPHTTPProxyServer;

// The owner of the app's two loopback servers, the management portal and
// the MCP HTTP proxy. Start, stop and restart take one lifecycle turn each,
// handed to waiting callers in the order they came; status and the
// revocations never wait for it. Safe from any thread; the calls that take
// the turn block the caller until it is theirs.
class MCPManagerRuntime {
public:
    static constexpr const char* host = "127.0.0.1";
    static constexpr std::uint16_t portalPort = 8787;
    static constexpr const char* portalURL = "http://127.0.0.1:8787";

    // Ports other than the standard ones, for tests that cannot take them.
    struct Ports {
        std::uint16_t portal = portalPort;
        std::uint16_t proxy = 8788;
    };

    explicit MCPManagerRuntime(MCPManagerRuntimeDependencies dependencies);
    MCPManagerRuntime(MCPManagerRuntimeDependencies dependencies, Ports ports);
    ~MCPManagerRuntime();
    MCPManagerRuntime(const MCPManagerRuntime&) = delete;
    MCPManagerRuntime& operator=(const MCPManagerRuntime&) = delete;

    // The bootstrap URL of a started (or already running) manager. Throws
    // MCPManagementError (mcpAccessDisabled), MCPManagerPortInUse, the
    // servers' other start failures and MCPPortalSessionStore::Failure.
    std::string start();
    // Never throws.
    void stop();
    std::string restart();
    MCPManagerStatusPayload status() const;
    // How many start, stop and restart calls wait behind the one that holds
    // the lifecycle turn.
    // Test hook: a test sees calls queue behind the lifecycle turn.
    std::size_t waitingForTurn() const;
    // While the manager does not run: which of its ports another program
    // holds, who holds it and what to do, as a failed start would say;
    // none when both are free or it runs.
    std::optional<std::string> portHeldElsewhere() const;

    // Through the running proxy, which ends the grant's sessions first;
    // otherwise straight to the HTTP authority. Throw what the authority
    // throws.
    void revokeGrant(const platform::Uuid& grantID);
    void revokeBinding(const MCPHTTPAssociationBinding& binding);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quorvel
