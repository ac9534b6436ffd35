#pragma once

#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRouting.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPManagerRuntimeDependencies.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace quorvel {

// The proxy's router over the app's services: admission, the local methods,
// tool calls under the HTTP authority's grants, forwarding to the upstream
// and relaying its answers, and the sessions with their sweeps.
//
// Every request is handled on the thread its handler gave it, which may
// wait for a person's approval, though not past a stop or the close of its
// session; the session table is kept under one lock that is never held
// across an authority call, an activity record or an upstream exchange. A
// thread of the router's own sends the revocations of closed sessions and
// closes sessions whose grant has expired.
class MCPHTTPRouter final : public MCPHTTPRouting {
public:
    // Where idle times are measured from; tests move it.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::uint16_t kDefaultPort = 8788;

    explicit MCPHTTPRouter(MCPManagerRuntimeDependencies dependencies);
    MCPHTTPRouter(MCPManagerRuntimeDependencies dependencies, Clock clock);
    ~MCPHTTPRouter() override;
    MCPHTTPRouter(const MCPHTTPRouter&) = delete;
    MCPHTTPRouter& operator=(const MCPHTTPRouter&) = delete;

    void handle(MCPHTTPRequest request, std::shared_ptr<MCPHTTPCancellation> cancellation,
                std::function<void(MCPHTTPResponse)> reply) override;
    void stop() override;
    void flushActivity() override;
    void revokeGrant(const platform::Uuid& grantID) override;
    void revokeBinding(const MCPHTTPAssociationBinding& binding) override;

    void listenOn(std::uint16_t port) override;

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

} // namespace quorvel
