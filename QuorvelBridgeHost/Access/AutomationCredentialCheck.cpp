/*
 * Puts one request to the automation policy with the current time and machine identifier, and
 * turns a refusal into a reply carrying the request's own id.
 */
#include "QuorvelBridgeHost/Access/AutomationCredentialCheck.hpp"

#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"

namespace quorvel {

AutomationCredentialCheck
evaluateAutomationCredential(const BridgeRequest& request, const AutomationAuthorizationPolicy::Item& item,
                             const AutomationAuthorizationPolicy::TokenLookup& tokenLookup,
                             const MachineIDProvider& machineID, const platform::Clock& clock) {
    // An empty provider is not called, since calling an empty std::function throws; the policy
    // then gets no machine identifier.
    const std::optional<std::string> machine = machineID ? machineID() : std::nullopt;
    AutomationCredentialCheck check{
        AutomationAuthorizationPolicy::evaluate(request, item, tokenLookup, clock.now(), machine),
        std::nullopt};
    // Any other kind of decision leaves denial empty, so a filled denial always means Kind::deny.
    if (check.decision.kind == AutomationAuthorizationDecision::Kind::deny) {
        check.denial =
            BridgeResponseBuilder::failure(request.id, BridgeErrorCode::policyDenied, check.decision.message)
                .toJson();
    }
    return check;
}

} // namespace quorvel
