/*
 * Decides by a chain of early returns in which the first match wins, so a denial for SSH or CI
 * stands even when an automation credential or an active session is present.
 */
#include "KeysteadBridge/Sessions/BridgePolicy.hpp"

namespace quorvel::BridgePolicy {

BridgePolicyDecision evaluate(BridgeRequestType type, const BridgeContext& context,
                              const std::optional<BridgeSession>& session, bool requiresApproval,
                              platform::Date now) {
    if (context.isSSH) {
        return BridgePolicyDecision::deny("ssh");
    }
    if (context.isCI) {
        return BridgePolicyDecision::deny("ci");
    }
    if (context.hasAutomationCredential()) {
        return BridgePolicyDecision::allow();
    }
    // Comes before the session test, so a list request with an unexpired session still asks for
    // approval when this flag is set.
    if (requiresApproval) {
        return BridgePolicyDecision::requireApproval();
    }
    const bool ridesOnSession = type == BridgeRequestType::list || type == BridgeRequestType::getOTP;
    if (ridesOnSession && session && session->isActive(now)) {
        return BridgePolicyDecision::allow();
    }
    return BridgePolicyDecision::requireApproval();
}

} // namespace quorvel::BridgePolicy
