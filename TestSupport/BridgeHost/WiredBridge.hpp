#pragma once

#include "QuorvelBridgeHost/Handler/BridgeStatusRequests.hpp"
#include "QuorvelBridgeHost/Handler/XPCRequestHandler.hpp"
#include "QuorvelBridgeHost/MCP/MCPMethodRequests.hpp"
#include "QuorvelBridgeHost/Registry/BridgeRequestHandlers.hpp"

#include <functional>
#include <optional>
#include <utility>

namespace quorvel::testing {

// A bridge's dispatcher wired the way its composition root wires it: the
// status requests and the MCP methods every bridge answers, and the request
// families a test registers with `wire`.
class WiredBridge {
public:
    using Wire = std::function<void(BridgeRequestHandlers&)>;

    struct Parts {
        XPCRequestHandler::CallerIdentityProvider callerIdentity;
        BridgeStatusRequests::Dependencies status;
        // What the MCP methods build their HTTP authority from; none: every
        // authority command fails as `unavailable`.
        std::optional<MCPHTTPAuthoritySources> mcpHTTPAuthority = std::nullopt;
        MCPManagerEndpointRegistry::Clients mcpManagerClients = {};
    };

    explicit WiredBridge(Parts parts, const Wire& wire = {})
        : status_(parts.status),
          mcpMethods_({parts.status.auditLogger, parts.status.sharedDefaults,
                       std::move(parts.mcpHTTPAuthority), std::move(parts.mcpManagerClients)}),
          handlers_(registered(wire)), handler_(handlers_, std::move(parts.callerIdentity)) {}
    WiredBridge(const WiredBridge&) = delete;
    WiredBridge& operator=(const WiredBridge&) = delete;

    XPCRequestHandler& handler() noexcept { return handler_; }
    // Further handlers a test adds before the bridge serves take the place
    // of those of their types.
    BridgeRequestHandlers& handlers() noexcept { return handlers_; }

private:
    BridgeRequestHandlers registered(const Wire& wire) {
        BridgeRequestHandlers handlers;
        addStatusHandlers(handlers, status_);
        if (wire) {
            wire(handlers);
        }
        addMCPMethodHandlers(handlers, mcpMethods_);
        return handlers;
    }

    BridgeStatusRequests status_;
    MCPMethodRequests mcpMethods_;
    BridgeRequestHandlers handlers_;
    XPCRequestHandler handler_;
};

} // namespace quorvel::testing
