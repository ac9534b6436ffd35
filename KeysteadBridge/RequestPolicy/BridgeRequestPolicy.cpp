#include "KeysteadBridge/RequestPolicy/BridgeRequestPolicy.hpp"

#include <string>

namespace quorvel::BridgeRequestPolicy {

namespace {

BridgeErrorPayload denied(std::string_view message) {
    return {BridgeErrorCode::policyDenied, std::string(message), std::nullopt};
}

} // namespace

std::optional<BridgeErrorPayload> validate(const BridgeRequest& request) {
    const BridgeContext& context = request.context;
    if (requiresCurrentSecurityProtocol(request.type) &&
        context.securityProtocolVersion != BridgeContext::currentSecurityProtocolVersion) {
        return denied(protocolMismatchMessage);
    }
    if (context.isSSH) {
        return denied(sshDeniedMessage);
    }
    if (context.isCI) {
        return denied(ciDeniedMessage);
    }
    return std::nullopt;
}

} // namespace quorvel::BridgeRequestPolicy
