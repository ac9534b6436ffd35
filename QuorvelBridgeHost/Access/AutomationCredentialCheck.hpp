#pragma once

#include "QuorvelBridgeHost/Automation/AutomationCredentialValidationProvider.hpp"

#include "KeysteadBridge/Automation/AutomationAuthorizationPolicy.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"

#include "Platform/Files/Date.hpp"

#include <optional>

namespace quorvel {

// The automation credential's say on a secret read or a list request,
// judged before any other way of access.
struct AutomationCredentialCheck {
    AutomationAuthorizationDecision decision;
    // For a denial: the whole reply, policyDenied with the decision's text.
    std::optional<Json> denial;
};

// Reads this machine's identifier and the time afresh for each request. A
// denied request has used no credential use; an allowed one exactly one.
AutomationCredentialCheck
evaluateAutomationCredential(const BridgeRequest& request, const AutomationAuthorizationPolicy::Item& item,
                             const AutomationAuthorizationPolicy::TokenLookup& tokenLookup,
                             const MachineIDProvider& machineID, const platform::Clock& clock);

} // namespace quorvel
