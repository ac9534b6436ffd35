/*
 * Decides whether an item's environment tags admit a request; the overload for a scope unwraps it
 * to an optional name and uses the same test.
 */
#include "KeysteadBridge/Environment/ItemEnvironments.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

namespace quorvel {

bool itemEnvironmentsMatch(const std::vector<std::string>& itemEnvironments,
                           const std::optional<std::string>& requested) {
    if (requested && VaultEnvironmentTags::contains(*requested, itemEnvironments)) {
        return true;
    }
    // An untagged item belongs to the default environment, so a named request does not pass here.
    if (!requested && itemEnvironments.empty()) {
        return true;
    }
    return VaultEnvironmentTags::containsAll(itemEnvironments);
}

bool itemEnvironmentsMatch(const std::vector<std::string>& itemEnvironments,
                           const EnvironmentAccessScope& scope) {
    return itemEnvironmentsMatch(itemEnvironments, scope.requestedEnvironment());
}

} // namespace quorvel
