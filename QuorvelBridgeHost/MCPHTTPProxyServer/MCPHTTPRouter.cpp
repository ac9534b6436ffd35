#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPRouter.hpp"

#include <stdexcept>

namespace quorvel {

MCPHTTPRouter::MCPHTTPRouter(MCPManagerRuntimeDependencies dependencies)
    : dependencies_(std::move(dependencies)) {}

void MCPHTTPRouter::handle(MCPHTTPRequest, std::shared_ptr<MCPHTTPCancellation>,
                           std::function<void(MCPHTTPResponse)> reply) {
    // Until sessions are served every request is refused as unavailable.
    reply(MCPHTTPResponse::rejection(-32020, std::nullopt, 503));
}

void MCPHTTPRouter::stop() {
    stopped_ = true;
}

void MCPHTTPRouter::revokeGrant(const platform::Uuid& grantID) {
    if (!dependencies_.httpAuthority) {
        throw std::logic_error("the MCP proxy has no HTTP authority");
    }
    dependencies_.httpAuthority(MCPHTTPAuthorityCommand{MCPHTTPAuthorityCommand::Revoke{grantID}});
}

void MCPHTTPRouter::revokeBinding(const MCPHTTPAssociationBinding& binding) {
    if (!dependencies_.httpAuthority) {
        throw std::logic_error("the MCP proxy has no HTTP authority");
    }
    dependencies_.httpAuthority(MCPHTTPAuthorityCommand{MCPHTTPAuthorityCommand::RevokeBinding{binding}});
}

} // namespace quorvel
