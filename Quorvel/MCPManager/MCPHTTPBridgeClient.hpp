#pragma once

#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPAuthorityCommand.hpp"
#include "KeysteadBridge/MCP/Management/MCPManagementAuditStore.hpp"
#include "KeysteadBridge/MCP/Management/MCPRegistrySnapshot.hpp"

#include "KeysteadBridgeIPC/Client/BridgeCaller.hpp"

#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvel {

// The app's calls of the bridge's MCP requests: commands to the HTTP
// authority, the proxy's activity and the management journal's events.
// Failures throw: a reply's failure as its MCPManagementError, anything that
// keeps the bridge from answering as `unavailable`, a refused event as
// `auditUnavailable`. Safe from any thread.
//
// A proxied tool call makes several of these calls in a row, and a new
// connection costs the bridge a look at this process and its ancestry
// before it can answer; so a connection whose call came back is kept for
// the next call, one per call in flight, and never shared by two calls at
// once, so that one waiting for an approval holds up no other.
class MCPHTTPBridgeClient final : public MCPManagementAuditing {
public:
    static constexpr std::chrono::seconds authorityTimeout{180};
    static constexpr std::chrono::seconds recordTimeout{30};

    explicit MCPHTTPBridgeClient(platform::XPCRuntime& runtime);

    MCPHTTPAuthorityReply request(const MCPHTTPAuthorityCommand& command);
    void recordActivity(const platform::SecretBytes& encodedEvent);
    void record(const MCPManagementAuditEvent& event) override;

    // A connection to the bridge, where this install's bridge serves.
    static std::shared_ptr<platform::XPCConnection> connectToBridge(platform::XPCRuntime& runtime);

    // At most this many are kept, each for at most `keptIdle`: the bridge
    // closes a connection idle for ten minutes.
    static constexpr std::size_t keptConnections = 8;
    static constexpr std::chrono::seconds keptIdle{60};

private:
    BridgeCallOutcome callOnce(BridgeXPCMethod method, platform::SecretBytes data,
                               std::chrono::milliseconds timeout);
    std::shared_ptr<platform::XPCConnection> keptConnection();
    void keep(std::shared_ptr<platform::XPCConnection> connection);

    platform::XPCRuntime& runtime_;
    std::mutex keptLock_;
    std::vector<std::shared_ptr<platform::XPCConnection>> kept_;
};

} // namespace quorvel
