#pragma once

#include "QuorvelBridgeHost/MCP/MCPManagerRuntimeDependencies.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRouting.hpp"

#include <atomic>

namespace quorvel {

// The proxy's router over the app's services: admission, the local methods,
// tool calls under the HTTP authority's grants, forwarding to the upstream
// and relaying its answers, and the sessions with their sweeps.
class MCPHTTPRouter final : public MCPHTTPRouting {
public:
    explicit MCPHTTPRouter(MCPManagerRuntimeDependencies dependencies);

    void handle(MCPHTTPRequest request, std::shared_ptr<MCPHTTPCancellation> cancellation,
                std::function<void(MCPHTTPResponse)> reply) override;
    void stop() override;
    void revokeGrant(const platform::Uuid& grantID) override;
    void revokeBinding(const MCPHTTPAssociationBinding& binding) override;

private:
    MCPManagerRuntimeDependencies dependencies_;
    std::atomic<bool> stopped_{false};
};

} // namespace quorvel
