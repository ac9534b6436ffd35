#pragma once

#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"
#include "Platform/Files/Uuid.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPMessages.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace quorvel {

// What the proxy's connections hand every whole request to. One router
// serves every connection of a server and keeps its own serial order.
class MCPHTTPRouting {
public:
    virtual ~MCPHTTPRouting() = default;

    // Never fails: refusals are answers built with MCPHTTPResponse::rejection.
    // Calls `reply` exactly once, from any thread, cancelled or not: the
    // server's stop waits for every answer. `cancellation` is set when the
    // connection goes away; work may stop early then, and a stream stops at
    // its next send.
    virtual void handle(MCPHTTPRequest request, std::shared_ptr<MCPHTTPCancellation> cancellation,
                        std::function<void(MCPHTTPResponse)> reply) = 0;

    // Marks the router stopped and closes every session; later requests are
    // refused.
    virtual void stop() = 0;
    // Returns once the activity of every call answered so far is stored or
    // refused; the server calls it last as it stops.
    virtual void flushActivity() {}

    // Close every session under the grant (or whose principal has the
    // binding), then revoke it at the authority. Throw what the authority
    // throws.
    virtual void revokeGrant(const platform::Uuid& grantID) = 0;
    virtual void revokeBinding(const MCPHTTPAssociationBinding& binding) = 0;

    // The port clients must name in "Host": the server tells its router the
    // one it bound before the first request.
    virtual void listenOn(std::uint16_t port) = 0;
};

} // namespace quorvel
