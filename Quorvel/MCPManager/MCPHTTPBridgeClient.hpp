#pragma once

#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPAuthorityCommand.hpp"
#include "KeysteadBridge/MCP/Management/MCPManagementAuditStore.hpp"
#include "KeysteadBridge/MCP/Management/MCPRegistrySnapshot.hpp"

#include "KeysteadBridgeIPC/Client/BridgeCaller.hpp"

#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <chrono>
#include <memory>

namespace quorvel {

// The app's calls of the bridge's MCP requests, each over a connection of
// its own: commands to the HTTP authority, the proxy's activity and the
// management journal's events. Failures throw: a reply's failure as its
// MCPManagementError, anything that keeps the bridge from answering as
// `unavailable`, a refused event as `auditUnavailable`. Safe from any thread.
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

private:
    BridgeCallOutcome callOnce(BridgeXPCMethod method, platform::SecretBytes data,
                               std::chrono::milliseconds timeout);

    platform::XPCRuntime& runtime_;
};

} // namespace quorvel
