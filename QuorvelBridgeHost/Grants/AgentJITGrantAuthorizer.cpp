/*
 * Passes authorization questions to the grant store and returns its answers. The one filter
 * applied here is in activeGrants, which narrows the grants the store calls active to one
 * capability, caller and runtime context.
 */
#include "QuorvelBridgeHost/Grants/AgentJITGrantAuthorizer.hpp"

namespace quorvel {

std::optional<AgentJITGrant>
AgentJITGrantAuthorizer::authorizedGrant(const AgentJITGrantUse& use,
                                         const std::optional<std::string>& command) {
    // An empty string is still a present command and takes the first branch; just an absent one
    // selects the overload that ignores commands.
    return command ? store_.authorizedGrant(use, command) : store_.authorizedGrant(use);
}

std::vector<AgentJITFolderScope> AgentJITGrantAuthorizer::authorizedFolderScopes(
    AgentJITCapability capability, const AgentJITCallerFingerprint& callerFingerprint,
    const std::optional<AgentRuntimeContext>& runtimeContext, platform::Date at) {
    return store_.authorizedFolderScopes(capability, callerFingerprint, runtimeContext, at);
}

std::vector<AgentJITGrant> AgentJITGrantAuthorizer::activeGrants(
    AgentJITCapability capability, const AgentJITCallerFingerprint& callerFingerprint,
    const std::optional<AgentRuntimeContext>& runtimeContext, platform::Date at) {
    std::vector<AgentJITGrant> active;
    for (auto& grant : store_.grantsActiveAt(at)) {
        // The store has filtered by time alone, so a grant must pass all three of these tests to
        // be kept.
        if (grant.hasCapability(capability) && grant.callerFingerprint.matches(callerFingerprint) &&
            grant.matchesRuntimeContext(runtimeContext)) {
            active.push_back(std::move(grant));
        }
    }
    return active;
}

std::optional<AgentJITAuthorityViolation> AgentJITGrantAuthorizer::violation(const AgentJITGrantUse& use) {
    return store_.violation(use);
}

} // namespace quorvel
