#pragma once

#include "KeysteadBridge/Agent/AgentJITGrantStoring.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// Asks the grant store whether a grant already lets a caller do what it
// asks; owns no rule of its own. Each call is one fresh, locked read of the
// store, and the store's failures pass through unchanged.
class AgentJITGrantAuthorizer {
public:
    explicit AgentJITGrantAuthorizer(AgentJITGrantStoring& store) : store_(store) {}

    // With an upstream command the grant must have been made for it; without
    // one the command is not looked at.
    std::optional<AgentJITGrant>
    authorizedGrant(const AgentJITGrantUse& use,
                    const std::optional<std::string>& mcpUpstreamCommand = std::nullopt);
    std::vector<AgentJITFolderScope>
    authorizedFolderScopes(AgentJITCapability capability, const AgentJITCallerFingerprint& callerFingerprint,
                           const std::optional<AgentRuntimeContext>& runtimeContext, platform::Date at);
    // The caller's active grants holding the capability, in stored order;
    // nothing is stamped, swept or written.
    std::vector<AgentJITGrant> activeGrants(AgentJITCapability capability,
                                            const AgentJITCallerFingerprint& callerFingerprint,
                                            const std::optional<AgentRuntimeContext>& runtimeContext,
                                            platform::Date at);
    std::optional<AgentJITAuthorityViolation> violation(const AgentJITGrantUse& use);

private:
    AgentJITGrantStoring& store_;
};

} // namespace quorvel
