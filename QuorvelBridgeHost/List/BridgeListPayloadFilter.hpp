#pragma once

#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/Automation/AutomationAuthorizationPolicy.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Records/BridgeListPayload.hpp"
#include "KeysteadWire/Records/EnvironmentAccessScope.hpp"

#include <optional>
#include <vector>

namespace quorvel {

// Cuts a list payload down to what the caller may see: an agent to what its
// grants cover, an automation credential to its folders and environments.
// Each kind keeps the payload's order. Never fails.
namespace BridgeListPayloadFilter {

struct Scope {
    // The request comes from a coding agent.
    bool callerIsAgent = false;
    // The folder scopes of the caller's active folder-scoped list grants.
    std::vector<AgentJITFolderScope> grantFolderScopes{};
    AutomationAuthorizationDecision automation{};
    std::optional<EnvironmentAccessScope> automationEnvironmentScope{};
    // The caller's active grants that include listing.
    std::vector<AgentJITGrant> agentGrants{};
};

// Grants decide first (named grants over folder scopes), then an allowed
// automation credential; a denied credential sees nothing. Otherwise a
// person sees the payload unchanged, and an agent only when it asked for
// exactly "list". Takes the payload, so a list shown whole is not copied.
BridgeListPayload filter(BridgeListPayload payload, const BridgeRequest& request, const Scope& scope);

} // namespace BridgeListPayloadFilter

} // namespace quorvel
