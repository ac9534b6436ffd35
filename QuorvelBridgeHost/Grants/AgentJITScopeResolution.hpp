#pragma once

#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/Agent/AgentJITGrantItemReference.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include <string>
#include <vector>

namespace quorvel {

// The resolved items of one folder scope of a request, with the environment
// tags of the items named one by one.
struct AgentJITScopeResolution {
    AgentJITFolderScope scope;
    std::vector<AgentJITGrantItemReference> requestedItems;
    std::vector<std::string> itemEnvironments;

    // Keeps the environment tags normalised.
    static AgentJITScopeResolution make(AgentJITFolderScope scope,
                                        std::vector<AgentJITGrantItemReference> items,
                                        const std::vector<std::string>& itemEnvironments) {
        return {std::move(scope), std::move(items), VaultEnvironmentTags::normalized(itemEnvironments)};
    }

    friend bool operator==(const AgentJITScopeResolution&, const AgentJITScopeResolution&) = default;
};

} // namespace quorvel
