/*
 * Decides which environment tags a new secret may carry for the workspace that stores it, and
 * words the request for display. Tags and the workspace's environment both go through the same
 * normalization before they are compared.
 */
#include "KeysteadBridge/TemporarySecrets/TemporarySecretPrompt.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

namespace quorvel {

bool temporarySecretEnvironmentsAdmitted(const std::vector<std::string>& tags,
                                         const std::optional<std::string>& workspaceEnvironment,
                                         bool filtersEnvironments) {
    if (!filtersEnvironments) {
        return true;
    }
    const auto normalized = VaultEnvironmentTags::normalized(tags);
    if (VaultEnvironmentTags::containsAll(normalized)) {
        return true;
    }
    // Normalizing may leave nothing of an environment that is set; the workspace then counts as
    // one without an environment and takes untagged items.
    const auto environment = workspaceEnvironment ? VaultEnvironmentTags::normalized({*workspaceEnvironment})
                                                  : std::vector<std::string>{};
    if (!environment.empty()) {
        return VaultEnvironmentTags::contains(environment.front(), normalized);
    }
    return normalized.empty();
}

std::vector<std::string> TemporarySecretPromptRequest::defaultEnvironments() const {
    if (!savesToWorkspace || !workspaceEnvironment) {
        return {};
    }
    return VaultEnvironmentTags::normalized({*workspaceEnvironment});
}

bool TemporarySecretPromptRequest::acceptsEnvironments(const std::vector<std::string>& tags) const {
    return !savesToWorkspace ||
           temporarySecretEnvironmentsAdmitted(tags, workspaceEnvironment, workspaceFiltersEnvironments);
}

std::string TemporarySecretPromptRequest::secretsLabel() const {
    // Zero rows take this branch too and read "0 secrets", so front() below has a row to return.
    if (rows.size() != 1) {
        return std::to_string(rows.size()) + " secrets";
    }
    const auto& row = rows.front();
    return row.usernameEnvName ? *row.usernameEnvName + " and " + row.envName : row.envName;
}

} // namespace quorvel
