#include "KeysteadBridge/Agent/AgentJITGrant.hpp"

#include "KeysteadCore/Vault/VaultFolderPath.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>

namespace quorvel {

AgentJITItemIdentity::AgentJITItemIdentity(std::string_view kindName, platform::Uuid identifier)
    : id(identifier) {
    std::string name = platform::text::lowercased(platform::text::trimWhitespace(kindName));
    if (name == "apikey" || name == "api-key") {
        type = "api-key";
    } else if (name == "cert" || name == "certificate") {
        type = "certificate";
    } else if (name == "ssh" || name == "sshkey" || name == "ssh-key") {
        type = "ssh";
    } else {
        type = std::move(name);
    }
}

bool isFolderPathWithin(const std::optional<std::string>& folderPath, const AgentJITFolderScope& scope) {
    const auto item = VaultFolderPath::normalized(folderPath);
    if (!scope.path) {
        return !item;
    }
    const auto folder = VaultFolderPath::normalized(*scope.path);
    return folder && item && VaultFolderPath::isAtOrUnder(*item, *folder);
}

bool AgentJITResourceScope::covers(const std::optional<AgentJITItemIdentity>& item,
                                   const std::optional<std::string>& folderPath) const {
    if (const auto* items = std::get_if<std::vector<AgentJITItemIdentity>>(&scope)) {
        return item && std::find(items->begin(), items->end(), *item) != items->end();
    }
    return isFolderPathWithin(folderPath, std::get<AgentJITFolderScope>(scope));
}

AgentJITGrant::Status AgentJITGrant::status(platform::Date now) const {
    if (revokedAt) {
        return Status::revoked;
    }
    return expiresAt > now ? Status::active : Status::expired;
}

bool AgentJITGrant::hasCapability(AgentJITCapability capability) const {
    return std::find(capabilities.begin(), capabilities.end(), capability) != capabilities.end();
}

} // namespace quorvel
